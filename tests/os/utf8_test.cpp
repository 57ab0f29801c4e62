#include "os/utf8.hpp"

#include <gtest/gtest.h>

namespace {

const std::string R = "\xEF\xBF\xBD";

TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidPart) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"café € 𝄞", "café € 𝄞"},
      {"\xC3", R},             // first half of "é"
      {"\xA9", R},             // second half of "é"
      {"a\xE2\x82", "a" + R},  // two thirds of "€": one replacement
      {"\xE2\x82x", R + "x"},
      {"\xF0\x9D\x84", R},  // three quarters of "𝄞"
      {"\xC0\xAF", R + R},  // overlong: no byte starts a valid sequence
      {"\xE0\x80\xAF", R + R + R},
      {"\xED\xA0\x80", R + R + R},          // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\xFF\xFE", R + R},
      {"x\xC3(y", "x" + R + "(y"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_utf8_lossy(c.in), c.out) << c.in;
}

TEST(Utf8, ValidityMatchesDecoding) {
  for (const std::string s : {"", "abc", "café", "\xF4\x8F\xBF\xBF"}) EXPECT_TRUE(is_valid_utf8(s)) << s;
  for (const std::string s : {"\xC3", "a\xFF", "\xED\xA0\x80", "\xC0\x80", "\xF4\x90\x80\x80"}) {
    EXPECT_FALSE(is_valid_utf8(s)) << s;
  }
}

}  // namespace
