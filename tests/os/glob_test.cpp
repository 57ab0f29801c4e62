/*
 * Table-driven checks of the glob matcher: each pattern is compiled with a GlobSyntax and matched
 * against a whole relative path. The cases pin down how "*", "**", "?", classes, alternation and
 * escapes treat "/", then case folding on request, then the exact message a GlobError carries for
 * each kind of malformed pattern.
 */
#include "os/glob.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Glob, MatchesWholePathsWithSeparatorAwareWildcards) {
  const struct {
    const char* glob;
    const char* path;
    bool match;
  } cases[] = {
      {"*.rs", "main.rs", true},
      {"*.rs", "src/main.rs", false},  // "*" never crosses "/"
      {"**/*.rs", "main.rs", true},
      {"**/*.rs", "a/b/c/main.rs", true},
      {"src/**/*.rs", "src/main.rs", true},
      {"src/**/*.rs", "src/bin/x.rs", true},
      {"src/**/*.rs", "lib/src/x.rs", false},
      {"src/*.rs", "src/bin/x.rs", false},
      {"src/**", "src/a/b", true},
      {"src/**", "src", false},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a**b", "axxb", true},  // "**" inside a name is an ordinary star
      {"a**b", "ax/xb", false},
      {"?.txt", "a.txt", true},
      {"?.txt", "/.txt", false},
      {"file[0-9].txt", "file7.txt", true},
      {"file[!0-9].txt", "file7.txt", false},
      {"file[!0-9].txt", "filex.txt", true},
      {"a[!x]b", "a/b", false},  // a negated class never matches "/"
      {"a[/]b", "a/b", false},
      {"[]]", "]", true},
      {"[a-]", "-", true},
      {"*.{md,txt}", "notes.txt", true},
      {"*.{md,txt}", "notes.rs", false},
      {"{src/{a,b},lib}/*.c", "src/b/x.c", true},
      {"{src/{a,b},lib}/*.c", "lib/x.c", true},
      {"\\*.txt", "*.txt", true},
      {"\\*.txt", "a.txt", false},
      {"caf\xC3\xA9.md", "caf\xC3\xA9.md", true},
      {"[\xC3\xA9\xC3\xA8]", "\xC3\xA8", true},
      {"a+b(c).txt", "a+b(c).txt", true},
      {"line\nbreak*", "line\nbreak.txt", true},
  };
  for (const auto& c : cases) {
    // Default GlobSyntax is used for every case, so these results hold without case folding.
    EXPECT_EQ(Glob(c.glob, GlobSyntax{}).matches(c.path), c.match) << c.glob << " ~ " << c.path;
  }
}

TEST(Glob, CaseInsensitiveOnRequest) {
  EXPECT_TRUE(Glob("**/*.RS", GlobSyntax{.case_insensitive = true}).matches("src/main.rs"));
  EXPECT_FALSE(Glob("**/*.RS", GlobSyntax{.case_insensitive = false}).matches("src/main.rs"));
  // Folding applies to both sides: the pattern's literal part and the path's extension differ in
  // case here.
  EXPECT_TRUE(Glob("README.*", GlobSyntax{.case_insensitive = true}).matches("readme.MD"));
}

TEST(Glob, SyntaxErrorsGiveAReason) {
  const struct {
    const char* glob;
    const char* reason;
  } cases[] = {
      {"[", "unclosed character class; missing ']'"},
      {"a[bc", "unclosed character class; missing ']'"},
      {"{a,b", "unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)"},
      {"a}", "unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)"},
      {"[z-a]", "invalid range; 'z' > 'a'"},
      {"abc\\", "dangling '\\'"},
  };
  // Messages are compared as exact strings, so any change to their wording fails this test.
  for (const auto& c : cases) {
    try {
      // The constructor alone must throw; the temporary is never used.
      Glob(c.glob, GlobSyntax{});
      ADD_FAILURE() << "compiled: " << c.glob;
    } catch (const GlobError& e) {
      EXPECT_EQ(std::string(e.what()), c.reason) << c.glob;
    }
  }
}

}  // namespace
