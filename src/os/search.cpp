#include "os/search.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <cstring>

namespace {

RE2::Options options(bool case_insensitive, int64_t max_mem) {
  RE2::Options o;
  o.set_case_sensitive(!case_insensitive);
  o.set_max_mem(max_mem);
  o.set_log_errors(false);
  return o;
}

// True when the pattern is a plain string with nothing special to the engine.
bool is_literal(std::string_view p) {
  if (p.empty()) return false;
  for (char c : p) {
    if (std::strchr("\\.+*?()|[]{}^$", c)) return false;
    if (c == '\n' || c == '\r') return false;
  }
  return true;
}

// Patterns whose meaning depends on seeing one line as the whole text: text anchors, or
// flag groups that could switch multi-line mode off. Those are run line by line.
bool needs_line_mode(std::string_view p) {
  if (p.find("\\A") != std::string_view::npos || p.find("\\z") != std::string_view::npos) return true;
  for (size_t i = p.find("(?"); i != std::string_view::npos; i = p.find("(?", i + 2)) {
    size_t end = p.find_first_of(":)", i + 2);
    if (end != std::string_view::npos && p.substr(i + 2, end - i - 2).find('m') != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

LineSearcher::LineSearcher(std::string_view pattern, bool case_insensitive, int64_t max_mem) {
  re2::StringPiece piece(pattern.data(), pattern.size());
  line_re_ = std::make_unique<RE2>(piece, options(case_insensitive, max_mem));
  if (!line_re_->ok()) throw PatternError(line_re_->error());
  if (!case_insensitive && is_literal(pattern)) literal_ = std::string(pattern);
  if (!needs_line_mode(pattern)) {
    std::string multi = "(?m:" + std::string(pattern) + ")";
    buffer_re_ = std::make_unique<RE2>(multi, options(case_insensitive, max_mem));
    if (!buffer_re_->ok()) buffer_re_.reset();
  }
  uses_dollar_ = pattern.find('$') != std::string_view::npos;
}

LineSearcher::~LineSearcher() = default;

bool LineSearcher::line_matches(std::string_view line) const {
  return RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), *line_re_);
}

bool LineSearcher::search_lines(std::string_view text, size_t from, size_t line_no,
                                const std::function<bool(size_t, std::string_view)>& on_line) const {
  while (from < text.size()) {
    size_t nl = text.find('\n', from);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line_matches(line) && !on_line(line_no, line)) return false;
    if (nl == std::string_view::npos) break;
    from = nl + 1;
    ++line_no;
  }
  return true;
}

bool LineSearcher::search(std::string_view text, const std::function<bool(size_t, std::string_view)>& on_line) const {
  if (!buffer_re_ || (uses_dollar_ && std::memchr(text.data(), '\r', text.size()))) {
    return search_lines(text, 0, 1, on_line);
  }
  const char* base = text.data();
  const size_t n = text.size();
  re2::StringPiece whole(base, n);
  size_t pos = 0;      // where the next search begins: always a line start
  size_t line_no = 1;  // the number of the line that begins at pos
  while (pos < n) {
    size_t at;
    if (!literal_.empty()) {
      const void* hit = ::memmem(base + pos, n - pos, literal_.data(), literal_.size());
      if (!hit) return true;
      at = static_cast<const char*>(hit) - base;
    } else {
      re2::StringPiece m;
      if (!buffer_re_->Match(whole, pos, n, RE2::UNANCHORED, &m, 1)) return true;
      at = m.data() - base;
      if (at >= n && base[n - 1] == '\n') return true;  // an empty match after the last line ending
    }
    // The line holding the match.
    const void* prev = at > pos ? ::memrchr(base + pos, '\n', at - pos) : nullptr;
    size_t start = prev ? static_cast<const char*>(prev) - base + 1 : pos;
    line_no += std::count(base + pos, base + start, '\n');
    const void* next = std::memchr(base + at, '\n', n - at);
    size_t end = next ? static_cast<const char*>(next) - base : n;
    std::string_view line(base + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A match of the whole text may run over a line ending; the line alone decides.
    bool matched = !literal_.empty() || line_matches(line);
    if (matched && !on_line(line_no, line)) return false;
    if (!next) return true;
    pos = end + 1;
    ++line_no;
  }
  return true;
}
