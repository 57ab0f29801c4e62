/*
 * Checks that encoding pads each partial final group with "=" and that decoding gives back the
 * same bytes, including empty input, NUL and high bytes.
 */
#include "os/base64.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Base64, EncodesWithPaddingAndDecodesBack) {
  const struct {
    std::string bytes, text;
  } cases[] = {
      {"", ""},           {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\0\xFF\x10", 3), "AP8Q"},
      {"é€", "w6nigqw="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64::encode(c.bytes), c.text);
    EXPECT_EQ(base64::decode(c.text), std::optional<std::string>(c.bytes)) << c.text;
  }
}

TEST(Base64, IgnoresLineBreaksAndRefusesOtherText) {
  EXPECT_EQ(base64::decode("Zm9v\r\nYmFy"), std::optional<std::string>("foobar"));
  // Unpadded "Zg", URL-safe "-_" and other non-alphabet characters all make decode return nullopt
  // rather than partial output.
  for (const char* bad : {"Zm9v!", "Zg", "Zm9v-_", "@@@@"}) EXPECT_EQ(base64::decode(bad), std::nullopt) << bad;
}

}  // namespace
