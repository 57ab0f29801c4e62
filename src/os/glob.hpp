#pragma once
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

// A glob pattern's syntax error; what() is the reason.
struct GlobError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct GlobSyntax {
  bool case_insensitive = false;
  bool backslash_escape = true;  // "\x" is a literal x
};

// Glob patterns over "/"-separated paths: "*", "?" and [classes] never match "/";
// "**" as a whole component matches any number of folders; {a,b} gives alternatives.
// Translates a glob into an equivalent regular expression body (no anchors, no flags).
// Throws GlobError.
std::string glob_to_regex(std::string_view glob, bool backslash_escape);

class Glob {
 public:
  // Throws GlobError.
  Glob(std::string_view pattern, GlobSyntax syntax);
  ~Glob();
  Glob(Glob&&) noexcept;
  Glob& operator=(Glob&&) noexcept;

  // True when the whole path matches.
  bool matches(std::string_view path) const;

 private:
  std::unique_ptr<re2::RE2> re_;
};
