/*
 * Checks how secret ids are validated and how the secret commands behave. `valid_id` accepts ids
 * of 1 to 128 UTF-8 bytes that contain no NUL. The commands, run through a `CommandHarness`
 * against the session keyring, refuse an id cut by a NUL with one error text, and they store and
 * return values byte for byte, NUL included.
 */
#include "commands/secrets.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "../support/call.hpp"

namespace {

using namespace std::string_literals;

TEST(SecretId, LengthInUtf8BytesFrom1To128) {
  std::string three_byte_43;
  // 43 × 3 = 129 bytes, one over the limit with only 43 characters, while 42 gives 126 and passes,
  // so the limit counts bytes, not characters.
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
      {"a\0x"s, false},
      {"\0"s, false},
  };
  for (const auto& c : cases) EXPECT_EQ(secrets::valid_id(c.id), c.valid) << c.id.size() << " bytes";
}

// Through the commands and the session keyring, as the page calls them.
TEST(SecretCommands, IdsWithNulAreRefusedAndValuesKeepTheirBytes) {
  // The keyring needs a session bus and a display, so without them the test is skipped rather than
  // failed.
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") || !std::getenv("DISPLAY")) {
    GTEST_SKIP() << "needs the test session (scripts/with-test-env)";
  }
  CommandHarness host([](HostServices& h) { secrets::register_commands(h); });
  // The process id keeps separate test processes from sharing one keyring entry.
  const std::string id = "key.nul_test_" + std::to_string(getpid());
  const std::string value = "sk-avant\0après"s;
  ASSERT_TRUE(host.call("secret_set", {{"id", id}, {"value", value}}).ok);

  // If anything stopped reading at the NUL, this id would name the entry just stored. The final
  // `secret_get` still returning `value`, not "other", shows the refused `secret_set` left that
  // entry alone.
  const std::string cut_id = id + "\0x"s;
  for (const char* command : {"secret_get", "secret_set", "secret_delete"}) {
    Outcome refused = host.call(command, {{"id", cut_id}, {"value", "other"}});
    EXPECT_FALSE(refused.ok) << command;
    EXPECT_EQ(refused.error, "identifiant de secret invalide") << command;
  }
  Outcome read = host.call("secret_get", {{"id", id}});
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_EQ(read.value, Json(value));
  ASSERT_TRUE(host.call("secret_delete", {{"id", id}}).ok);
  EXPECT_EQ(host.call("secret_get", {{"id", id}}).value, Json(nullptr));
}

}  // namespace
