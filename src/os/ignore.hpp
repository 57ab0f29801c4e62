#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>
#include <re2/set.h>

// The rules of one gitignore-style file (.gitignore, .ignore, info/exclude, the global
// excludes file), with git's pattern semantics: "#" comments, trailing spaces dropped
// unless escaped, "!" negation, a "/" at the start or in the middle anchors the pattern to
// the file's folder, a trailing "/" matches folders only, "*", "?", [classes], "**", and
// "\" escapes. The last matching pattern decides.
class IgnoreRules {
 public:
  enum class Verdict { None, Ignore, Allow };

  explicit IgnoreRules(std::string_view content);
  ~IgnoreRules();
  IgnoreRules(const IgnoreRules&) = delete;
  IgnoreRules& operator=(const IgnoreRules&) = delete;

  bool empty() const { return patterns_.empty(); }

  // path is relative to the folder the rules belong to, "/"-separated.
  Verdict match(std::string_view path, bool is_dir) const;

 private:
  struct Pattern {
    std::unique_ptr<re2::RE2> re;
    bool negated;
    bool dir_only;
  };
  std::vector<Pattern> patterns_;
  // All patterns at once: most paths match none, and one pass tells.
  std::unique_ptr<re2::RE2::Set> any_;
};

// The largest rules or git file read; a larger one is skipped as if absent.
inline constexpr size_t kMaxRulesFileBytes = 1 << 20;

// The content of a regular file of at most kMaxRulesFileBytes; nullopt for anything else
// (missing, unreadable, too large, a device, a pipe, or a link unless follow_links).
// Files found in a walked tree are read without following links: a link there could lead
// to a device or a pipe that never ends.
std::optional<std::string> read_small_file(const std::string& path, bool follow_links = false);

// Reads and parses a rules file (as read_small_file); null when it cannot be read or holds
// no pattern.
std::shared_ptr<const IgnoreRules> load_ignore_file(const std::string& path, bool follow_links = false);

// Where the user's global git excludes file is: core.excludesFile from the global git
// configuration (GIT_CONFIG_GLOBAL, else $XDG_CONFIG_HOME/git/config and ~/.gitconfig),
// else $XDG_CONFIG_HOME/git/ignore (~/.config/git/ignore). Empty when there is no home.
std::string global_excludes_path();
