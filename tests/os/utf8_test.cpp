/*
 * Tests the utf8 helpers. lossy replaces invalid input with U+FFFD and valid checks input, and the
 * two are tied together: a string is valid exactly when lossy returns it unchanged, and lossy's
 * output must itself pass valid. The other tests cover conversion from charset labels,
 * Unicode-aware white-space collapsing and trimming, and prefixes counted in scalar values.
 */
#include "os/utf8.hpp"

#include <gtest/gtest.h>

namespace {

// The replacement character as a UTF-8 literal; kFffd below holds the same bytes spelled out.
const std::string R = "\uFFFD";

TEST(Utf8, InvalidSequencesBecomeOneReplacementEach) {
  // A truncated but well-begun sequence becomes one replacement for its whole prefix. Each byte
  // that cannot belong to any valid sequence gets its own.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain ascii", "plain ascii"},
      {"\u00e9t\u00e9 \u20ac \U0001F600", "\u00e9t\u00e9 \u20ac \U0001F600"},
      {"caf\xe9", "caf" + R},               // Latin-1 byte
      {"\xe9t\xe9", R + "t" + R},           // lead byte followed by ASCII
      {"\xe2\x82", R},                      // truncated at the end: one for the prefix
      {"\xe2\x82x", R + "x"},               // truncated before ASCII
      {"\xf0\x9f\x98", R},                  // truncated 4-byte sequence
      {"\xc0\xaf", R + R},                  // overlong: both bytes invalid
      {"\xe0\x80\xaf", R + R + R},          // overlong 3-byte
      {"\xed\xa0\x80", R + R + R},          // surrogate
      {"\xf4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\x80\xbf", R + R},                  // lone continuation bytes
      {"\xff\xfe", R + R},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  // The embedded NUL case shows strings are handled by size and not cut at a zero byte.
  for (const auto& c : cases) EXPECT_EQ(utf8::lossy(c.in), c.out) << c.in;
}

TEST(Utf8, ValidMeansLossyChangesNothing) {
  for (const std::string& s : std::vector<std::string>{"", "abc", "caf\u00e9 \U0001F600", "\uFFFD", "\xf4\x8f\xbf\xbf",
                                                       std::string("a\0b", 3)}) {
    EXPECT_TRUE(utf8::valid(s)) << s;
  }
  // Truncated, overlong, surrogate and out-of-range forms each make a string invalid, as in the
  // lossy cases.
  for (const std::string s : {"\xc3", "a\xff", "\xed\xa0\x80", "\xc0\x80", "\xf4\x90\x80\x80", "\xe2\x82"}) {
    EXPECT_FALSE(utf8::valid(s)) << s;
  }
}

TEST(Utf8, CharsetsFromContentTypeLabels) {
  EXPECT_EQ(utf8::from_charset("caf\xe9", "ISO-8859-1"), "caf\u00e9");
  EXPECT_EQ(utf8::from_charset("\x80 caf\xe9", "windows-1252"), "\u20ac caf\u00e9");
  EXPECT_EQ(utf8::from_charset("\xa4", "iso-8859-15"), "\u20ac");
  // With an empty, UTF-8 or unknown label the bytes are read as UTF-8 and decoded lossily, so the
  // lone high byte becomes a replacement.
  EXPECT_EQ(utf8::from_charset("caf\xe9", ""), "caf" + R);
  EXPECT_EQ(utf8::from_charset("caf\xe9", "utf-8"), "caf" + R);
  EXPECT_EQ(utf8::from_charset("caf\xe9", "no-such-charset"), "caf" + R);
}

TEST(Utf8, WhiteSpaceIsUnicodeWhiteSpace) {
  const struct {
    std::string in;
    std::string collapsed;
    std::string trimmed_end;
  } cases[] = {
      {"  a \t\n b  ", "a b", "  a \t\n b"},
      {"a\u00a0\u00a0b", "a b", "a\u00a0\u00a0b"},
      {"\u3000x\u2003y\u202f", "x y", "\u3000x\u2003y"},
      {"\u200bzero-width\u200b", "\u200bzero-width\u200b", "\u200bzero-width\u200b"},  // not white space
      {"", "", ""},
      {" \u00a0\n", "", ""},
      {"  code\n    indented\n\n", "code indented", "  code\n    indented"},
  };
  // collapse trims both ends and turns each run of white space, no-break and ideographic spaces
  // included, into one ASCII space. trim_end removes only the trailing run.
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::collapse(c.in), c.collapsed) << c.in;
    EXPECT_EQ(std::string(utf8::trim_end(c.in)), c.trimmed_end) << c.in;
  }
  // trim_start skips the leading no-break space, space and newline together.
  EXPECT_EQ(std::string(utf8::trim_start("\u00a0 \n<html>")), "<html>");
}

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
    EXPECT_EQ(utf8::lossy(c.in), c.out) << c.in;
    EXPECT_EQ(utf8::valid(c.in), c.in == c.out) << c.in;
    EXPECT_TRUE(utf8::valid(utf8::lossy(c.in)));
  }
}

TEST(Utf8, PrefixCountsScalarValuesNotBytes) {
  std::string accented;
  for (int i = 0; i < 500; ++i) accented += "\xC3\xA9";
  // Each of these characters takes two bytes, so 400 of them make 800 bytes.
  EXPECT_EQ(utf8::prefix(accented, 400).size(), 800u);
  // A four-byte character counts as one, so a prefix of 1 keeps all four of its bytes.
  EXPECT_EQ(utf8::prefix("\xF0\x9F\x90\x9F"
                         "ab",
                         1),
            "\xF0\x9F\x90\x9F");
  // A count past the end returns the whole string, and zero returns an empty one.
  EXPECT_EQ(utf8::prefix("short", 400), "short");
  EXPECT_EQ(utf8::prefix("abc", 0), "");
}

}  // namespace
