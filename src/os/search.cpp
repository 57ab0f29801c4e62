#include "os/search.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <cstring>
#include <vector>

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

bool is_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The index just past the class that begins at p[i] == '['; npos when it does not end.
size_t skip_class(std::string_view p, size_t i) {
  ++i;
  if (i < p.size() && p[i] == '^') ++i;
  if (i < p.size() && p[i] == ']') ++i;
  while (i < p.size()) {
    if (p[i] == '\\') {
      i += 2;
    } else if (p.compare(i, 2, "[:") == 0) {
      size_t end = p.find(":]", i + 2);
      if (end == std::string_view::npos) return std::string_view::npos;
      i = end + 2;
    } else if (p[i] == ']') {
      return i + 1;
    } else {
      ++i;
    }
  }
  return std::string_view::npos;
}

// The index just past the escape that begins at p[i] == '\\', or npos for one that is
// not understood here.
size_t skip_escape(std::string_view p, size_t i) {
  if (i + 1 >= p.size()) return std::string_view::npos;
  char c = p[i + 1];
  if (c == 'Q' || c == 'E') return std::string_view::npos;
  if ((c == 'p' || c == 'P' || c == 'x') && i + 2 < p.size() && p[i + 2] == '{') {
    size_t end = p.find('}', i + 3);
    return end == std::string_view::npos ? end : end + 1;
  }
  if (c == 'p' || c == 'P') return i + 3;
  if (c == 'x') return i + 4;
  return i + 2;
}

// The length of a counted repetition {n}, {n,}, {n,m} at p[i], or 0 when there is none.
size_t repetition_length(std::string_view p, size_t i) {
  size_t j = i + 1, digits = 0;
  while (j < p.size() && p[j] >= '0' && p[j] <= '9') ++j, ++digits;
  if (digits == 0) return 0;
  if (j < p.size() && p[j] == ',') {
    ++j;
    while (j < p.size() && p[j] >= '0' && p[j] <= '9') ++j;
  }
  if (j >= p.size() || p[j] != '}') return 0;
  return j + 1 - i;
}

}  // namespace

std::string required_literal(std::string_view p) {
  std::vector<std::string> run;  // the characters of the run being read
  std::string best;
  bool last_was_char = false;  // the previous item is the run's last character
  bool after_repeat = false;   // a "?" here makes the repetition lazy
  auto end_run = [&] {
    std::string s;
    for (const auto& c : run) s += c;
    if (s.size() > best.size()) best = s;
    run.clear();
    last_was_char = false;
  };
  size_t i = 0;
  while (i < p.size()) {
    char c = p[i];
    if (c == '?' && after_repeat) {
      after_repeat = false;
      ++i;
      continue;
    }
    after_repeat = false;
    if (c == '*' || c == '?' || c == '+' || c == '{') {
      size_t len = 1;
      if (c == '{') {
        len = repetition_length(p, i);
        if (len == 0) return {};
      }
      // The repeated character is required once only with "+".
      if (last_was_char && c != '+') run.pop_back();
      end_run();
      after_repeat = true;
      i += len;
      continue;
    }
    if (c == '|') return {};
    if (c == '(') {
      if (p.compare(i, 3, "(?:") != 0 && p.compare(i, 4, "(?P<") != 0 && p.compare(i, 2, "(?") == 0) return {};
      end_run();
      int depth = 0;
      while (i < p.size()) {
        if (p[i] == '\\') {
          i = skip_escape(p, i);
          if (i == std::string_view::npos) return {};
          continue;
        }
        if (p[i] == '[') {
          i = skip_class(p, i);
          if (i == std::string_view::npos) return {};
          continue;
        }
        if (p.compare(i, 2, "(?") == 0 && p.compare(i, 3, "(?:") != 0 && p.compare(i, 4, "(?P<") != 0) return {};
        if (p[i] == '(') ++depth;
        if (p[i] == ')' && --depth == 0) break;
        ++i;
      }
      if (i >= p.size()) return {};
      ++i;
      continue;
    }
    if (c == '[') {
      end_run();
      i = skip_class(p, i);
      if (i == std::string_view::npos) return {};
      continue;
    }
    if (c == '\\') {
      if (i + 1 < p.size() && !is_alnum(p[i + 1]) && static_cast<unsigned char>(p[i + 1]) < 0x80) {
        run.emplace_back(1, p[i + 1]);
        last_was_char = true;
        i += 2;
        continue;
      }
      end_run();
      i = skip_escape(p, i);
      if (i == std::string_view::npos) return {};
      continue;
    }
    if (c == '.' || c == '^' || c == '$' || c == ')') {
      end_run();
      ++i;
      continue;
    }
    // A plain character, with all the bytes of a UTF-8 sequence.
    size_t len = 1;
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0xF0)
      len = 4;
    else if (u >= 0xE0)
      len = 3;
    else if (u >= 0xC0)
      len = 2;
    run.emplace_back(p.substr(i, len));
    last_was_char = true;
    i += len;
  }
  end_run();
  return best;
}

LineSearcher::LineSearcher(std::string_view pattern, bool case_insensitive, int64_t max_mem) {
  re2::StringPiece piece(pattern.data(), pattern.size());
  line_re_ = std::make_unique<RE2>(piece, options(case_insensitive, max_mem));
  if (!line_re_->ok()) throw PatternError(line_re_->error());
  if (!case_insensitive && is_literal(pattern)) {
    required_ = std::string(pattern);
    whole_pattern_ = true;
  } else if (!case_insensitive) {
    // Short strings are too common to be worth looking for first.
    std::string required = required_literal(pattern);
    if (required.size() >= 3 && required.find('\n') == std::string::npos) required_ = required;
  }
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

namespace {

// The line that holds byte `at` of text, where `pos` is a line start at or before it and
// *line_no the number of the line at pos (advanced to the number of the found line).
struct Line {
  std::string_view text;  // without its ending
  size_t next;            // where the following line begins; npos after the last one
};

Line line_around(std::string_view text, size_t pos, size_t at, size_t* line_no) {
  const char* base = text.data();
  const void* prev = at > pos ? ::memrchr(base + pos, '\n', at - pos) : nullptr;
  size_t start = prev ? static_cast<const char*>(prev) - base + 1 : pos;
  *line_no += std::count(base + pos, base + start, '\n');
  const void* nl = at < text.size() ? std::memchr(base + at, '\n', text.size() - at) : nullptr;
  size_t end = nl ? static_cast<const char*>(nl) - base : text.size();
  std::string_view line = text.substr(start, end - start);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return {line, nl ? end + 1 : std::string_view::npos};
}

}  // namespace

bool LineSearcher::search(std::string_view text, const std::function<bool(size_t, std::string_view)>& on_line) const {
  if (!required_.empty()) return search_candidates(text, on_line);
  if (!buffer_re_ || (uses_dollar_ && std::memchr(text.data(), '\r', text.size()))) {
    return search_lines(text, 0, 1, on_line);
  }
  re2::StringPiece whole(text.data(), text.size());
  size_t pos = 0;      // where the next search begins: always a line start
  size_t line_no = 1;  // the number of the line that begins at pos
  while (pos < text.size()) {
    re2::StringPiece m;
    if (!buffer_re_->Match(whole, pos, text.size(), RE2::UNANCHORED, &m, 1)) return true;
    size_t at = m.data() - text.data();
    if (at == text.size() && text.back() == '\n') return true;  // an empty match after the last line
    Line line = line_around(text, pos, at, &line_no);
    // A match of the whole text may run over a line ending; the line alone decides.
    if (line_matches(line.text) && !on_line(line_no, line.text)) return false;
    if (line.next == std::string_view::npos) return true;
    pos = line.next;
    ++line_no;
  }
  return true;
}

// Only lines holding the required string can match: find them with memmem and let the
// expression decide on each (a plain-string pattern needs no second look).
bool LineSearcher::search_candidates(std::string_view text,
                                     const std::function<bool(size_t, std::string_view)>& on_line) const {
  size_t pos = 0, line_no = 1;
  while (pos < text.size()) {
    const void* hit = ::memmem(text.data() + pos, text.size() - pos, required_.data(), required_.size());
    if (!hit) return true;
    Line line = line_around(text, pos, static_cast<const char*>(hit) - text.data(), &line_no);
    if ((whole_pattern_ || line_matches(line.text)) && !on_line(line_no, line.text)) return false;
    if (line.next == std::string_view::npos) return true;
    pos = line.next;
    ++line_no;
  }
  return true;
}
