#pragma once
#include <functional>
#include <string>
#include <string_view>

// A gitignore-aware walk of a folder tree, depth first, each folder's entries in the order
// the file system returns them:
// - entries whose name begins with "." are skipped;
// - .ignore files apply everywhere; .gitignore files, the repository's info/exclude and
//   the user's global excludes file apply inside a git repository only; the rules of the
//   root's parent folders apply too;
// - links are not followed; entries the prune predicate names are skipped with everything
//   below them; unreadable folders and broken entries are skipped silently;
// - only regular files are reported.
struct WalkFile {
  std::string_view rel;   // relative to the root, "/"-separated
  std::string_view path;  // absolute
  // The folder holding the file, open during the visit, and the file's name in it: opening
  // it from there reaches the file the walk found, whatever became of the path since.
  int dir_fd;
  std::string_view name;
};

// visit returns false to stop the walk. root must be canonical.
void walk_files(const std::string& root, const std::function<bool(std::string_view name)>& prune,
                const std::function<bool(const WalkFile&)>& visit);
