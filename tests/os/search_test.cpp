/*
 * Tests LineSearcher, which searches a whole text at once and reports each matching line with its
 * 1-based number through a callback that can stop the search. Results are compared with reference,
 * a plain RE2 run on each line with one trailing carriage return stripped. The comparisons cover
 * fixed cases, seeded random texts and patterns that are slow for backtracking engines.
 * required_literal is checked to return only a string every match must contain, and patterns with
 * such a string are compared the same way.
 */
#include "os/search.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>
#include <utility>
#include <vector>

namespace {

using Lines = std::vector<std::pair<size_t, std::string>>;

Lines found(const LineSearcher& s, std::string_view text, size_t cap = 1000000) {
  Lines out;
  // The callback returns false once cap lines are held, which asks the searcher to stop, so the
  // tests can expect exactly cap results.
  s.search(text, [&](size_t n, std::string_view line) {
    out.emplace_back(n, std::string(line));
    return out.size() < cap;
  });
  return out;
}

// The plain definition: every line on its own, the expression run on each.
Lines reference(std::string_view pattern, bool ci, std::string_view text) {
  RE2::Options o;
  o.set_case_sensitive(!ci);
  o.set_log_errors(false);
  RE2 re(re2::StringPiece(pattern.data(), pattern.size()), o);
  Lines out;
  size_t pos = 0, n = 1;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(pos, end - pos);
    // A CR LF ending counts as one line ending: the CR is dropped before matching and from the
    // reported line, so "end$" matches "the end\r".
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), re)) out.emplace_back(n, std::string(line));
    // A text that ends in a newline yields no empty last line, because the loop stops once pos
    // reaches the size; for example "a\nb\n" gives two lines.
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
    ++n;
  }
  return out;
}

TEST(LineSearcher, FindsMatchingLinesAsTheLineByLineDefinitionDoes) {
  const struct {
    const char* pattern;
    bool ci;
    const char* text;
    Lines expected;
  } cases[] = {
      {"foo", false, "a foo\nbar\nfoo", {{1, "a foo"}, {3, "foo"}}},
      {"FOO", true, "x\nFoo bar\n", {{2, "Foo bar"}}},
      {"end$", false, "the end\r\nnot end.\r\nend", {{1, "the end"}, {3, "end"}}},
      {"^$", false, "a\n\nb\n", {{2, ""}}},
      {"^", false, "a\nb\n", {{1, "a"}, {2, "b"}}},
      {"x*", false, "", {}},
      {"a\\s+b", false, "a\nb\na  b", {{3, "a  b"}}},  // never across a line ending
      {"a[^z]*c|q", false, "a q\nc", {{1, "a q"}}},    // the line alone decides
      {"\\Aab", false, "ab\nab\n", {{1, "ab"}, {2, "ab"}}},
      {"b\\z", false, "ab\nab", {{1, "ab"}, {2, "ab"}}},
      {"(?-m)^x", false, "x\nx", {{1, "x"}, {2, "x"}}},
      {"\\bword\\b", false, "word\nswordfish\n(word)", {{1, "word"}, {3, "(word)"}}},
      {"caf\xC3\xA9", false, "un caf\xC3\xA9\n", {{1, "un caf\xC3\xA9"}}},
      {"\\p{Greek}+", false, "abc\n\xCE\xB1\xCE\xB2\n", {{2, "\xCE\xB1\xCE\xB2"}}},
      {"CAF\xC3\x89", true, "caf\xC3\xA9\n", {{1, "caf\xC3\xA9"}}},
      {"$", false, "abc", {{1, "abc"}}},
      {"$", false, "abc\n", {{1, "abc"}}},
  };
  for (const auto& c : cases) {
    LineSearcher s(c.pattern, c.ci, 10'000'000);
    EXPECT_EQ(found(s, c.text), c.expected) << c.pattern << " in " << c.text;
    // The reference must also match the expected list, so these cases pin down the definition
    // itself and not only the searcher.
    EXPECT_EQ(reference(c.pattern, c.ci, c.text), c.expected) << c.pattern;
  }
}

// Random texts made of the characters that matter (line endings, spaces, letters)
// against patterns that touch every special case: whole-text search must give exactly
// the lines that searching line by line gives.
TEST(LineSearcher, AgreesWithLineByLineSearchOnRandomTexts) {
  const char* patterns[] = {"a",      "ab",   "a b",     "^a",       "a$",  "^$",  "^\\s*$", "b\\s+a",
                            "[^a]+",  "a.b",  "(?s)a.b", "\\bab\\b", "a*",  "\\r", "b$|^a",  "a\\nb",
                            "(?i)AB", "\\Ba", "[ab]{3}", "^ab$",     "\\s", "\\z", "a|$"};
  const char alphabet[] = {'a', 'b', ' ', '\n', '\r', 'A'};
  // A fixed seed makes every run produce the same texts, so a failure can be repeated.
  std::mt19937 rng(12345);
  for (const char* p : patterns) {
    LineSearcher s(p, false, 10'000'000);
    for (int round = 0; round < 300; ++round) {
      std::string text;
      // Lengths run from 0 to 39 over six characters that include CR, LF and space, so short texts
      // often hold empty lines, CR LF pairs and lines ending in spaces.
      size_t len = rng() % 40;
      for (size_t i = 0; i < len; ++i) text += alphabet[rng() % sizeof alphabet];
      ASSERT_EQ(found(s, text), reference(p, false, text)) << "pattern " << p << " text [" << text << "]";
    }
  }
}

TEST(LineSearcher, StopsWhenTheCallerHasEnough) {
  LineSearcher s("x", false, 10'000'000);
  // The plain pattern and the repetition pattern must each stop exactly at the cap.
  EXPECT_EQ(found(s, "x\nx\nx\nx\n", 2).size(), 2u);
  LineSearcher regex("x+", false, 10'000'000);
  EXPECT_EQ(found(regex, "x\nx\nx\nx\n", 3).size(), 3u);
}

TEST(LineSearcher, BadPatternsFailWithTheEnginesReason) {
  try {
    LineSearcher s("(", false, 10'000'000);
    ADD_FAILURE();
  } catch (const PatternError& e) {
    // The message is the engine's own text, passed on without change.
    EXPECT_EQ(std::string(e.what()), "missing ): (");
  }
  // A pattern whose program would pass the memory limit is refused, not built.
  EXPECT_THROW(LineSearcher("\\pL{1000}", false, 10'000'000), PatternError);
}

// Nested repetitions that make backtracking engines take exponential time: the search
// ends (the test has no clock; ctest's time limit is the bound).
TEST(LineSearcher, HostilePatternsFinishOnLongLines) {
  // Two lines of 200000 letters each; the second ends in "!", so most of these patterns fail only
  // after the whole line is tried.
  std::string line(200000, 'a');
  std::string text = line + "\n" + line + "!\n";
  for (const char* p : {"(a+)+$", "(a|aa)+b", "(a*)*c", "^(a|a?)+$", "(.*a){12}x"}) {
    LineSearcher s(p, false, 10'000'000);
    Lines got = found(s, text);
    Lines want = reference(p, false, text);
    // Only the number of lines is compared.
    EXPECT_EQ(got.size(), want.size()) << p;
  }
}

}  // namespace

namespace {

TEST(RequiredLiteral, OnlyWhatEveryMatchMustContain) {
  const struct {
    const char* pattern;
    const char* literal;
  } cases[] = {
      {"[A-Z]+_MAX_[A-Z]+LEN\\b", "_MAX_"},
      {"hello", "hello"},
      {"abc+d", "abc"},
      {"abcd*e", "abc"},
      {"abcd?", "abc"},
      {"abcd{2,3}xy", "abc"},
      {"ab+?cde", "cde"},
      {"foo|barbaz", ""},
      {"(foo|bar)bazz", "bazz"},
      {"(?i)hello", ""},
      {"x(?i:hello)", ""},
      {"(?:ab|cd)efg", "efg"},
      {"a\\.b\\(c", "a.b(c"},
      {"\\w+\\s*=\\s*\\d+", "="},
      {"\\Qa.b\\E", ""},
      {"[abc]{2}defg[^x]", "defg"},
      {"[]abc]xyz", "xyz"},
      {"\\p{Greek}+caf\xC3\xA9s?", "caf\xC3\xA9"},
      {"\\x{41}bcd", "bcd"},
      {"a{x", ""},
      {"^start.*end$", "start"},
      {"fn\\s+\\w+\\(", "fn"},
  };
  // An empty result means no required string. The cases give it for top-level alternatives,
  // case-insensitive parts and quoted text. Optional or repeated characters cut a literal short,
  // as in "abc+d" giving "abc".
  for (const auto& c : cases) EXPECT_EQ(required_literal(c.pattern), c.literal) << c.pattern;
}

// Patterns with a required string go through the memmem path: same lines as line by line.
TEST(LineSearcher, RequiredStringPathAgreesWithLineByLineSearch) {
  // Each pattern holds a required string but puts anchors, boundaries, optional parts or an
  // alternative around it, and the reference judges those on whole lines.
  const char* patterns[] = {"aab",   "ba{2}b", "x?aab",  "[ab]aba\\b", "(a|b)aab", "aab$",   "^aba",
                            "a+bab", "\\Aabb", "abb\\z", "ab ?ba",     "b\\saab",  "aab|$x", "(?:a|b)+aab"};
  const char alphabet[] = {'a', 'b', ' ', '\n', '\r', 'A'};
  std::mt19937 rng(777);
  for (const char* p : patterns) {
    LineSearcher s(p, false, 10'000'000);
    for (int round = 0; round < 400; ++round) {
      std::string text;
      size_t len = rng() % 60;
      for (size_t i = 0; i < len; ++i) text += alphabet[rng() % sizeof alphabet];
      ASSERT_EQ(found(s, text), reference(p, false, text)) << "pattern " << p << " text [" << text << "]";
    }
  }
}

}  // namespace
