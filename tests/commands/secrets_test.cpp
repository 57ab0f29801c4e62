#include "commands/secrets.hpp"

#include <gtest/gtest.h>

namespace {

TEST(SecretId, LengthInUtf8BytesFrom1To128) {
  std::string three_byte_43;
  for (int i = 0; i < 43; ++i) three_byte_43 += "€";  // 3 bytes each: 129
  std::string three_byte_42;
  for (int i = 0; i < 42; ++i) three_byte_42 += "€";  // 126
  const struct {
    std::string id;
    bool valid;
  } cases[] = {
      {"", false},
      {"k", true},
      {std::string(128, 'a'), true},
      {std::string(129, 'a'), false},
      {three_byte_43, false},
      {three_byte_42, true},
      {"key.key_lx2k3 with spaces/and\\slashes", true},
  };
  for (const auto& c : cases) EXPECT_EQ(secrets::valid_id(c.id), c.valid) << c.id.size() << " bytes";
}

}  // namespace
