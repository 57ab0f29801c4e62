/*
 * Turns gitignore-style rule text into RE2 patterns and matches relative paths against them, and
 * finds and reads the files those rules and git's settings live in. The constructor converts each
 * rule line through glob_to_regex into a Pattern that carries its negation and folder-only flags,
 * then compiles all the patterns into one RE2::Set as well. match uses that set to dismiss most
 * paths in one pass and otherwise scans the patterns from last to first. read_small_file is the
 * reader behind both load_ignore_file and excludes_file_setting, and global_excludes_path follows
 * git's order of global configuration files to find core.excludesFile.
 */
#include "os/ignore.hpp"

#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "os/glob.hpp"

namespace {

// An unset variable and an empty one both give "".
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Only spaces and tabs are trimmed; an all-blank string gives "".
std::string trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

// The value of core.excludesFile in one git configuration file, if it sets one.
std::optional<std::string> excludes_file_setting(const std::string& config_path) {
  // Links are followed: configuration files are named by the user, not found in a walked tree.
  std::optional<std::string> text = read_small_file(config_path, true);
  if (!text) return std::nullopt;
  std::optional<std::string> found;
  std::istringstream lines(*text);
  std::string line;
  bool in_core = false;
  // found is overwritten each time, so the last excludesFile in a core section wins.
  while (std::getline(lines, line)) {
    std::string t = trim(line);
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    // Section names are compared lower-cased, so "[Core]" counts, while a subsection such as [core
    // "x"] gives core "x", which does not.
    if (t[0] == '[') {
      size_t close = t.find(']');
      std::string section = trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      for (auto& ch : section) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      in_core = section == "core";
      // A header with no closing bracket takes the rest of the line as its name and sets nothing
      // else.
      if (close == std::string::npos) continue;
      t = trim(t.substr(close + 1));  // "[core] excludesFile = x" on one line
      if (t.empty()) continue;
    }
    if (!in_core) continue;
    size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trim(t.substr(0, eq));
    for (auto& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // Keys are compared lower-cased, so excludesFile and EXCLUDESFILE both match.
    if (key != "excludesfile") continue;
    // The value: quotes removed, backslash escapes undone, a comment cut off.
    std::string raw = trim(t.substr(eq + 1)), value;
    bool quoted = false;
    for (size_t i = 0; i < raw.size(); ++i) {
      char c = raw[i];
      if (c == '"') {
        // Quotes toggle and are dropped, and a "#" or ";" inside them is kept: "a#b" # note gives
        // a#b.
        quoted = !quoted;
      } else if (c == '\\' && i + 1 < raw.size()) {
        char e = raw[++i];
        value += e == 'n' ? '\n' : e == 't' ? '\t' : e;
      } else if ((c == '#' || c == ';') && !quoted) {
        break;
      } else {
        value += c;
      }
    }
    found = trim(value);
  }
  return found;
}

}  // namespace

IgnoreRules::IgnoreRules(std::string_view content) {
  size_t pos = 0;
  // Using <= also handles a last line with no newline: "a\nb" gives "a" then "b"; text ending in
  // "\n" adds one empty line, which is skipped.
  while (pos <= content.size()) {
    size_t nl = content.find('\n', pos);
    if (nl == std::string_view::npos) nl = content.size();
    std::string line(content.substr(pos, nl - pos));
    pos = nl + 1;
    // CRLF files lose the "\r" before any other test.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // Trailing spaces are dropped unless the last one is escaped.
    while (!line.empty() && line.back() == ' ') {
      if (line.size() >= 2 && line[line.size() - 2] == '\\') break;
      line.pop_back();
    }
    if (line.empty()) continue;
    Pattern p{nullptr, false, false};
    if (line[0] == '!') {
      p.negated = true;
      line.erase(0, 1);
    }
    // A trailing "/" marks a folder-only rule unless it is escaped; a lone "/" is not stripped
    // here and is dropped just below.
    if (line.size() > 1 && line.back() == '/' && line[line.size() - 2] != '\\') {
      p.dir_only = true;
      line.pop_back();
    }
    if (line.empty() || line == "/") continue;
    // A "/" at the start or in the middle anchors the pattern to this folder; without
    // one it matches a name at any depth.
    std::string glob;
    if (line[0] == '/') {
      glob = line.substr(1);
    } else if (line.find('/') == std::string::npos) {
      glob = "**/" + line;
    } else {
      glob = line;
    }
    RE2::Options opts;
    // dot_nl lets "." match a newline inside a file name.
    opts.set_dot_nl(true);
    opts.set_log_errors(false);
    try {
      p.re = std::make_unique<RE2>(glob_to_regex(glob, true), opts);
    } catch (const GlobError&) {
      continue;  // git ignores a pattern it cannot read
    }
    if (!p.re->ok()) continue;
    patterns_.push_back(std::move(p));
  }
  RE2::Options opts;
  opts.set_dot_nl(true);
  opts.set_log_errors(false);
  // ANCHOR_BOTH gives the set the same whole-path matching as FullMatch below.
  any_ = std::make_unique<RE2::Set>(opts, RE2::ANCHOR_BOTH);
  for (const auto& p : patterns_) {
    // If any pattern cannot join the set, the set is dropped and match tries each pattern alone.
    if (any_->Add(p.re->pattern(), nullptr) < 0) {
      any_.reset();
      break;
    }
  }
  if (any_ && !any_->Compile()) any_.reset();
}

IgnoreRules::~IgnoreRules() = default;

IgnoreRules::Verdict IgnoreRules::match(std::string_view path, bool is_dir) const {
  re2::StringPiece text(path.data(), path.size());
  if (any_) {
    RE2::Set::ErrorInfo info{};
    // Only a clean "no" counts: out of memory, the patterns are tried one by one.
    if (!any_->Match(text, nullptr, &info) && info.kind == RE2::Set::kNoError) return Verdict::None;
  }
  // Scanning from the end makes the first hit the last matching rule: with "*.log" then
  // "!keep.log", keep.log hits the negation first and is allowed.
  for (size_t i = patterns_.size(); i-- > 0;) {
    const Pattern& p = patterns_[i];
    if (p.dir_only && !is_dir) continue;
    if (RE2::FullMatch(text, *p.re)) return p.negated ? Verdict::Allow : Verdict::Ignore;
  }
  return Verdict::None;
}

std::optional<std::string> read_small_file(const std::string& path, bool follow_links) {
  if (path.empty()) return std::nullopt;
  // Non-blocking, so that opening a pipe returns at once; it is then refused as not regular.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW);
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> text;
  struct stat st;
  // The size is checked before reading and again as the bytes arrive, because the file may grow in
  // between.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kMaxRulesFileBytes) {
    text.emplace();
    char buf[65536];
    while (true) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      // An interrupted read is retried rather than taken as a failure.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || text->size() + static_cast<size_t>(n) > kMaxRulesFileBytes) {
        text.reset();  // unreadable, or grown past the cap since it was measured
        break;
      }
      if (n == 0) break;
      text->append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return text;
}

std::shared_ptr<const IgnoreRules> load_ignore_file(const std::string& path, bool follow_links) {
  std::optional<std::string> text = read_small_file(path, follow_links);
  if (!text) return nullptr;
  auto rules = std::make_shared<IgnoreRules>(*text);
  // A file with no usable pattern gives null, the same as a missing one.
  if (rules->empty()) return nullptr;
  return rules;
}

std::string global_excludes_path() {
  std::string home = env("HOME");
  std::string xdg = env("XDG_CONFIG_HOME");
  if (xdg.empty() && !home.empty()) xdg = home + "/.config";
  std::optional<std::string> setting;
  std::string global = env("GIT_CONFIG_GLOBAL");
  // GIT_CONFIG_GLOBAL replaces both default files.
  if (!global.empty()) {
    setting = excludes_file_setting(global);
  } else {
    // git reads the XDG file first; ~/.gitconfig wins where both set the value.
    if (!xdg.empty()) setting = excludes_file_setting(xdg + "/git/config");
    if (!home.empty()) {
      if (auto s = excludes_file_setting(home + "/.gitconfig")) setting = s;
    }
  }
  // An empty setting falls back to the default below. "~" gives home and "~/x" gives home plus
  // "/x", or "" with no home; other values, "~user" among them, are returned unchanged.
  if (setting && !setting->empty()) {
    std::string path = *setting;
    if (path == "~") return home;
    if (path.rfind("~/", 0) == 0) return home.empty() ? std::string() : home + path.substr(1);
    return path;
  }
  if (xdg.empty()) return {};
  return xdg + "/git/ignore";
}
