/*
 * Translates a glob into an RE2 body one character at a time, handing classes to translate_class.
 * Glob compiles that body once and full-matches whole paths against it. Every wildcard and class
 * keeps "/" out. Malformed patterns are rejected with GlobError before RE2 sees them.
 */
#include "os/glob.hpp"

#include <re2/re2.h>

#include <vector>

namespace {

// Appends c to a regular expression as a literal.
void literal(std::string& out, char c) {
  // The characters RE2 treats specially outside a class; '-' and ',' need no escape there.
  static const std::string_view meta = "\\.+*?()|[]{}^$";
  if (meta.find(c) != std::string_view::npos) out += '\\';
  out += c;
}

// One member of a character class, written for a regex class.
void class_char(std::string& out, char c) {
  // Inside a class these could close it, negate it, form a range or start an escape; a member ']'
  // becomes "\]".
  if (c == '\\' || c == ']' || c == '[' || c == '^' || c == '-') out += '\\';
  out += c;
}

// One character (one byte, or a whole UTF-8 sequence) of a class.
void class_member(std::string& out, const std::string& ch) {
  // Multi-byte UTF-8 sequences go in unescaped; RE2 reads UTF-8 by default, so each stays one
  // class member.
  if (ch.size() == 1) {
    class_char(out, ch[0]);
  } else {
    out += ch;
  }
}

// Reads the class that begins at glob[i] == '[' and returns the index after its ']'.
size_t translate_class(std::string_view glob, size_t i, bool escape, std::string& out) {
  size_t j = i + 1;
  bool negated = false;
  // '!' or '^' right after '[' negates, as in "[!ab]".
  if (j < glob.size() && (glob[j] == '!' || glob[j] == '^')) {
    negated = true;
    ++j;
  }
  struct Range {
    std::string lo, hi;
  };
  std::vector<Range> items;
  // A ']' in first place (after any negation) is a member, so "[]a]" matches ']' or 'a'.
  bool first = true;
  // Reads one (possibly multi-byte) character at glob[k].
  auto take = [&](size_t& k) {
    size_t len = 1;
    unsigned char c = static_cast<unsigned char>(glob[k]);
    // The length comes from the lead byte; continuation bytes and ASCII count as one.
    if (c >= 0xF0)
      len = 4;
    else if (c >= 0xE0)
      len = 3;
    else if (c >= 0xC0)
      len = 2;
    std::string s(glob.substr(k, len));
    k += len;
    return s;
  };
  while (true) {
    if (j >= glob.size()) throw GlobError("unclosed character class; missing ']'");
    if (glob[j] == ']' && !first) break;
    first = false;
    if (escape && glob[j] == '\\' && j + 1 < glob.size()) ++j;
    std::string lo = take(j);
    // A '-' followed by anything but ']' forms a range; in "[a-]", '-' is a member.
    if (j + 1 < glob.size() && glob[j] == '-' && glob[j + 1] != ']') {
      ++j;
      if (escape && glob[j] == '\\' && j + 1 < glob.size()) ++j;
      std::string hi = take(j);
      // The comparison is bytewise, so "[z-a]" is refused.
      if (hi < lo) throw GlobError("invalid range; '" + lo + "' > '" + hi + "'");
      items.push_back({lo, hi});
    } else {
      items.push_back({lo, lo});
    }
  }
  // A negated class also excludes "/": "[!a]" becomes "[^/a]".
  out += negated ? "[^/" : "[";
  bool any = false;
  for (const auto& r : items) {
    // A class never matches the separator.
    if (!negated && r.lo == "/" && r.hi == "/") continue;
    any = true;
    class_member(out, r.lo);
    if (r.hi != r.lo) {
      out += '-';
      class_member(out, r.hi);
    }
  }
  // When only "/" was listed, as in "[/]", the opened '[' is removed and replaced by a class no
  // character falls into.
  if (!negated && !any) {
    out.pop_back();
    out += "[^\\x00-\\x{10FFFF}]";  // matches nothing
    return j + 1;
  }
  out += ']';
  return j + 1;
}

}  // namespace

std::string glob_to_regex(std::string_view glob, bool escape) {
  std::string out;
  int depth = 0;  // open brace groups
  size_t i = 0;
  const size_t n = glob.size();
  while (i < n) {
    char c = glob[i];
    if (c == '*') {
      size_t stars = 1;
      while (i + stars < n && glob[i + stars] == '*') ++stars;
      // A star run counts as "**" only as a whole component: at the start or after '/', and at the
      // end or before '/'.
      bool at_start = i == 0 || glob[i - 1] == '/';
      bool at_end = i + stars == n || glob[i + stars] == '/';
      if (stars == 2 && at_start && at_end) {
        if (i + 2 == n) {
          out += ".*";  // "**" alone or a trailing "/**": everything below
          i += 2;
        } else {
          out += "(?:.*/)?";  // "**/": any number of folders, none included
          i += 3;
        }
        continue;
      }
      // Any other run, such as "***" or "a**", stays within one component.
      out += "[^/]*";
      i += stars;
      continue;
    }
    if (c == '?') {
      out += "[^/]";
      ++i;
      continue;
    }
    if (c == '[') {
      i = translate_class(glob, i, escape, out);
      continue;
    }
    // Groups may nest; depth decides whether ',' means alternation or is a literal.
    if (c == '{') {
      ++depth;
      out += "(?:";
      ++i;
      continue;
    }
    if (c == '}') {
      if (depth == 0) throw GlobError("unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)");
      --depth;
      out += ')';
      ++i;
      continue;
    }
    if (c == ',' && depth > 0) {
      out += '|';
      ++i;
      continue;
    }
    // With escaping off, '\' falls through to literal and matches itself.
    if (c == '\\' && escape) {
      if (i + 1 >= n) throw GlobError("dangling '\\'");
      literal(out, glob[i + 1]);
      i += 2;
      continue;
    }
    literal(out, c);
    ++i;
  }
  if (depth > 0) throw GlobError("unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)");
  return out;
}

Glob::Glob(std::string_view pattern, GlobSyntax syntax) {
  RE2::Options opts;
  opts.set_case_sensitive(!syntax.case_insensitive);
  // Lets '.' from "**" match a newline inside a file name.
  opts.set_dot_nl(true);
  opts.set_log_errors(false);
  re_ = std::make_unique<RE2>(glob_to_regex(pattern, syntax.backslash_escape), opts);
  // With logging off, compile errors surface only through ok() and error().
  if (!re_->ok()) throw GlobError(re_->error());
}

// Defined here, where RE2 is complete, as unique_ptr's deleter requires.
Glob::~Glob() = default;
Glob::Glob(Glob&&) noexcept = default;
Glob& Glob::operator=(Glob&&) noexcept = default;

bool Glob::matches(std::string_view path) const {
  // FullMatch anchors both ends, so the unanchored body must cover the whole path.
  return RE2::FullMatch(re2::StringPiece(path.data(), path.size()), *re_);
}
