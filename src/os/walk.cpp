#include "os/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "os/ignore.hpp"
#include "os/paths.hpp"

namespace {

using Rules = std::shared_ptr<const IgnoreRules>;
using Verdict = IgnoreRules::Verdict;

// The ignore rules found in one folder: the root, one of its parents, or a folder below it.
struct Level {
  bool ancestor = false;
  // For a folder inside the root: the length of its path relative to the root.
  size_t rel_len = 0;
  // For a parent of the root: the root's path relative to that parent, with a final "/".
  std::string prefix;
  Rules ignore, gitignore, exclude;
  bool has_git = false;  // the folder holds a repository (".git")
  bool in_repo = false;  // this folder or one above it holds a repository
};

// The info/exclude file of the repository whose ".git" entry is at git_entry.
std::string exclude_path(const std::string& git_entry) {
  struct stat st;
  if (::stat(git_entry.c_str(), &st) != 0) return {};
  if (S_ISDIR(st.st_mode)) return git_entry + "/info/exclude";
  // A linked worktree or submodule: ".git" is a file naming the real git folder.
  std::optional<std::string> text = read_small_file(git_entry);
  if (!text) return {};
  std::string line = text->substr(0, text->find('\n'));
  if (line.rfind("gitdir:", 0) != 0) return {};
  std::string dir = line.substr(7);
  while (!dir.empty() && (dir.front() == ' ' || dir.front() == '\t')) dir.erase(0, 1);
  while (!dir.empty() && (dir.back() == '\r' || dir.back() == ' ')) dir.pop_back();
  if (dir.empty()) return {};
  std::string parent = git_entry.substr(0, git_entry.rfind('/'));
  dir = os_paths::join(parent, dir);
  if (std::optional<std::string> common = read_small_file(dir + "/commondir")) {
    std::string c = common->substr(0, common->find('\n'));
    if (!c.empty()) dir = os_paths::join(dir, c);
  }
  return dir + "/info/exclude";
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

class Walker {
 public:
  Walker(const std::string& root, const std::function<bool(std::string_view)>& prune,
         const std::function<bool(const WalkFile&)>& visit)
      : root_(root), prune_(prune), visit_(visit) {}

  void run() {
    add_ancestors();
    std::string rel, path = root_;
    int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) descend(fd, rel, path);
  }

 private:
  void add_ancestors() {
    // From the top of the file system down to the root's parent.
    std::vector<std::string> dirs;
    std::string dir = root_;
    while (dir != "/") {
      size_t slash = dir.rfind('/');
      dir = slash == 0 ? "/" : dir.substr(0, slash);
      dirs.push_back(dir);
    }
    bool in_repo = false;
    for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
      Level level;
      level.ancestor = true;
      level.prefix = os_paths::relative(root_, *it) + "/";
      std::string base = *it == "/" ? "" : *it;
      level.ignore = load_ignore_file(base + "/.ignore");
      level.gitignore = load_ignore_file(base + "/.gitignore");
      if (exists(base + "/.git")) {
        level.has_git = true;
        level.exclude = load_ignore_file(exclude_path(base + "/.git"));
      }
      in_repo = in_repo || level.has_git;
      level.in_repo = in_repo;
      levels_.push_back(std::move(level));
    }
    // The user's own file, often a link into a dotfiles folder.
    global_ = load_ignore_file(global_excludes_path(), true);
  }

  // The verdict of the rules in force for an entry at rel. Deeper folders come first;
  // among the kinds, .ignore wins over .gitignore, over info/exclude, over the global file.
  Verdict verdict(const std::string& rel, bool is_dir) {
    const Level& deepest = levels_.back();
    bool any_git = deepest.in_repo;
    Verdict m_ignore = Verdict::None, m_git = Verdict::None, m_exclude = Verdict::None;
    bool saw_git = false;
    size_t repo_rel_len = std::string::npos;  // where the repository's own paths begin
    bool repo_is_ancestor = false;
    std::string repo_prefix;
    for (auto it = levels_.rbegin(); it != levels_.rend(); ++it) {
      const Level& level = *it;
      bool git_rules = any_git && !saw_git;
      if (!level.ignore && !(git_rules && (level.gitignore || level.exclude)) && !level.has_git) continue;
      std::string scratch;
      std::string_view path;
      if (level.ancestor) {
        scratch = level.prefix + rel;
        path = scratch;
      } else {
        path = std::string_view(rel).substr(level.rel_len ? level.rel_len + 1 : 0);
      }
      if (m_ignore == Verdict::None && level.ignore) m_ignore = level.ignore->match(path, is_dir);
      if (git_rules) {
        if (m_git == Verdict::None && level.gitignore) m_git = level.gitignore->match(path, is_dir);
        if (m_exclude == Verdict::None && level.exclude) m_exclude = level.exclude->match(path, is_dir);
      }
      if (level.has_git && !saw_git) {
        saw_git = true;
        repo_is_ancestor = level.ancestor;
        repo_rel_len = level.rel_len;
        repo_prefix = level.prefix;
      }
    }
    if (m_ignore != Verdict::None) return m_ignore;
    if (m_git != Verdict::None) return m_git;
    if (m_exclude != Verdict::None) return m_exclude;
    if (any_git && global_ && saw_git) {
      // The global file's patterns are relative to the repository's top folder.
      if (repo_is_ancestor) return global_->match(repo_prefix + rel, is_dir);
      return global_->match(std::string_view(rel).substr(repo_rel_len ? repo_rel_len + 1 : 0), is_dir);
    }
    return Verdict::None;
  }

  // Walks the folder open as fd (taken over) at path, rel relative to the root. Returns
  // false once visit stops. Folders are opened from their parent's descriptor and never
  // through a link, so a folder swapped for a link during the walk is not followed.
  bool descend(int fd, std::string& rel, std::string& path) {
    DIR* d = ::fdopendir(fd);
    if (!d) {
      ::close(fd);
      return true;
    }
    const int dir_fd = ::dirfd(d);
    struct Item {
      std::string name;
      unsigned char type;
    };
    std::vector<Item> items;
    bool has_git = false, has_ignore = false, has_gitignore = false;
    while (struct dirent* e = ::readdir(d)) {
      const char* name = e->d_name;
      if (name[0] == '.') {
        if (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')) continue;
        if (std::strcmp(name, ".git") == 0) has_git = true;
        if (std::strcmp(name, ".ignore") == 0) has_ignore = true;
        if (std::strcmp(name, ".gitignore") == 0) has_gitignore = true;
        continue;  // hidden
      }
      items.push_back({name, e->d_type});
    }

    Level level;
    level.rel_len = rel.size();
    level.has_git = has_git;
    level.in_repo = has_git || (!levels_.empty() && levels_.back().in_repo);
    if (has_ignore) level.ignore = load_ignore_file(path + "/.ignore");
    if (has_gitignore) level.gitignore = load_ignore_file(path + "/.gitignore");
    if (has_git) level.exclude = load_ignore_file(exclude_path(path + "/.git"));
    levels_.push_back(std::move(level));
    // Without rules anywhere, nothing needs matching.
    bool any_rules = has_rules();

    bool go_on = true;
    const size_t rel_size = rel.size(), path_size = path.size();
    for (const Item& item : items) {
      if (prune_(item.name)) continue;
      if (!rel.empty()) rel += '/';
      rel += item.name;
      path += '/';
      path += item.name;
      unsigned char type = item.type;
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(dir_fd, item.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
          type = S_ISDIR(st.st_mode)   ? DT_DIR
                 : S_ISREG(st.st_mode) ? DT_REG
                 : S_ISLNK(st.st_mode) ? DT_LNK
                                       : DT_UNKNOWN;
        }
      }
      if (type == DT_DIR || type == DT_REG) {
        bool is_dir = type == DT_DIR;
        if (!any_rules || verdict(rel, is_dir) != Verdict::Ignore) {
          if (is_dir) {
            int child = ::openat(dir_fd, item.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) go_on = descend(child, rel, path);
          } else {
            go_on = visit_(WalkFile{rel, path, dir_fd, item.name});
          }
        }
      }
      rel.resize(rel_size);
      path.resize(path_size);
      if (!go_on) break;
    }
    levels_.pop_back();
    ::closedir(d);
    return go_on;
  }

  bool has_rules() const {
    if (global_ && levels_.back().in_repo) return true;
    for (const Level& l : levels_) {
      if (l.ignore || l.gitignore || l.exclude) return true;
    }
    return false;
  }

  const std::string& root_;
  const std::function<bool(std::string_view)>& prune_;
  const std::function<bool(const WalkFile&)>& visit_;
  std::vector<Level> levels_;
  Rules global_;
};

}  // namespace

void walk_files(const std::string& root, const std::function<bool(std::string_view name)>& prune,
                const std::function<bool(const WalkFile&)>& visit) {
  Walker(root, prune, visit).run();
}
