#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

// A search expression's syntax error; what() is the engine's reason.
struct PatternError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The longest run of plain characters that every match of a case-sensitive pattern must
// contain, read conservatively from the pattern's text; "" when none can be told (an
// alternation at the top, flags, anything unusual).
std::string required_literal(std::string_view pattern);

// Finds the lines of a text that a regular expression matches anywhere in. Uses RE2
// (Perl-like syntax, UTF-8, linear time whatever the pattern), so a hostile pattern
// cannot hang the caller.
//
// Lines end at "\n", one "\r" before it is not part of the line, a final line without
// "\n" counts, and the expression sees one line at a time. The text is searched as a
// whole and lines are only cut out around matches.
class LineSearcher {
 public:
  // Throws PatternError. max_mem bounds the compiled program.
  LineSearcher(std::string_view pattern, bool case_insensitive, int64_t max_mem);
  ~LineSearcher();

  // Calls on_line(number, line) for each matching line, numbered from 1, until it
  // returns false. text must be valid UTF-8. Returns false when on_line stopped it.
  bool search(std::string_view text, const std::function<bool(size_t, std::string_view)>& on_line) const;

 private:
  bool search_lines(std::string_view text, size_t from, size_t line_no,
                    const std::function<bool(size_t, std::string_view)>& on_line) const;
  bool search_candidates(std::string_view text, const std::function<bool(size_t, std::string_view)>& on_line) const;
  bool line_matches(std::string_view line) const;

  std::unique_ptr<re2::RE2> line_re_;    // one line at a time
  std::unique_ptr<re2::RE2> buffer_re_;  // the whole text, "^" and "$" at line ends
  std::string required_;                 // a string every matching line contains
  bool whole_pattern_ = false;           // ... and that is the whole pattern
  bool uses_dollar_ = false;             // "$" can't see a line's "\r" in the whole text
};
