#include "os/utf8.hpp"

#include <gtest/gtest.h>

namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidSubpart) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"plain ascii\r\n", "plain ascii\r\n"},
      {"d\xC3\xA9j\xC3\xA0 \xE2\x82\xAC \xF0\x9F\x90\x9F", "d\xC3\xA9j\xC3\xA0 \xE2\x82\xAC \xF0\x9F\x90\x9F"},
      {"\xEF\xBB\xBFwith bom", "\xEF\xBB\xBFwith bom"},             // the mark stays a character
      {"caf\xE9 cr\xE8me", "caf" + kFffd + " cr" + kFffd + "me"},   // Latin-1
      {"\xE2\x82", kFffd},                                          // cut short at the end
      {"\xE2\x82x", kFffd + "x"},                                   // cut short in the middle
      {"\xC0\xAF", kFffd + kFffd},                                  // overlong
      {"\xED\xA0\x80", kFffd + kFffd + kFffd},                      // surrogate
      {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},          // above U+10FFFF
      {"\x80\xBF", kFffd + kFffd},                                  // lone continuations
      {"\xF0\x9F\x90", kFffd},                                      // three of four
      {"abcdefgh\xFFijklmnopq", "abcdefgh" + kFffd + "ijklmnopq"},  // past the 8-byte fast path
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.in), c.out) << c.in;
    EXPECT_EQ(utf8_valid(c.in), c.in == c.out) << c.in;
    EXPECT_TRUE(utf8_valid(decode_utf8_lossy(c.in)));
  }
}

TEST(Utf8, PrefixCountsScalarValuesNotBytes) {
  std::string accented;
  for (int i = 0; i < 500; ++i) accented += "\xC3\xA9";
  EXPECT_EQ(utf8_prefix(accented, 400).size(), 800u);
  EXPECT_EQ(utf8_prefix("\xF0\x9F\x90\x9F"
                        "ab",
                        1),
            "\xF0\x9F\x90\x9F");
  EXPECT_EQ(utf8_prefix("short", 400), "short");
  EXPECT_EQ(utf8_prefix("abc", 0), "");
}

}  // namespace
