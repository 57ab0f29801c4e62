/*
 * Path arithmetic for confining paths to a folder: joining, lexical normalisation, link resolution
 * one component at a time with lstat and readlink, and whole-component prefix tests. resolve
 * expects the absolute, normalised form that normalize gives, and relative expects a path that
 * is_within accepts; canonical and existing_folder instead rely on realpath for paths that must
 * exist.
 */
#include "os/paths.hpp"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <vector>

namespace os_paths {
namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit

// Skips the empty components that leading, repeated or trailing '/' produce; with front set, the
// parts go ahead of the pending ones in order, so a link target is walked before what followed the
// link.
void split_into(std::string_view path, std::deque<std::string>& out, bool front) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) parts.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  if (front) {
    out.insert(out.begin(), parts.begin(), parts.end());
  } else {
    out.insert(out.end(), parts.begin(), parts.end());
  }
}

// An empty list is the root, so popping every component still yields "/".
std::string joined(const std::vector<std::string>& parts) {
  if (parts.empty()) return "/";
  std::string out;
  for (const auto& p : parts) {
    out += '/';
    out += p;
  }
  return out;
}

}  // namespace

std::string error_text(int err) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return text;
}

std::optional<std::string> canonical(const std::string& path, int* err) {
  // With a null buffer realpath allocates the result with malloc, hence the free below.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) {
    if (err) *err = errno;
    return std::nullopt;
  }
  std::string out(resolved);
  ::free(resolved);
  return out;
}

std::optional<std::string> existing_folder(const std::string& path) {
  auto canon = canonical(path, nullptr);
  std::error_code ec;
  if (!canon || !std::filesystem::is_directory(*canon, ec)) return std::nullopt;
  return canon;
}

std::string join(const std::string& base, std::string_view path) {
  if (!path.empty() && path[0] == '/') return std::string(path);
  if (path.empty() || path == ".") return base;
  if (base.empty() || base.back() == '/') return base + std::string(path);
  return base + "/" + std::string(path);
}

// Example: "/a/./b/../c" keeps a, adds then drops b, adds c, giving "/a/c"; "/.." gives "/".
std::string normalize(std::string_view absolute) {
  std::vector<std::string> kept;
  size_t i = 0;
  while (i < absolute.size()) {
    size_t j = absolute.find('/', i);
    if (j == std::string_view::npos) j = absolute.size();
    std::string_view c = absolute.substr(i, j - i);
    if (c == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (!c.empty() && c != ".") {
      kept.emplace_back(c);
    }
    i = j + 1;
  }
  return joined(kept);
}

// Example: with /x/l a link to "../z", "/x/l/y" pops l, queues "..", "z" before "y", and ends as
// "/z/y".
std::optional<std::string> resolve(const std::string& absolute) {
  std::deque<std::string> todo;
  split_into(absolute, todo, false);
  std::vector<std::string> done;
  bool missing = false;
  int links = 0;
  while (!todo.empty()) {
    std::string c = std::move(todo.front());
    todo.pop_front();
    if (c == ".") continue;
    if (c == "..") {
      if (!done.empty()) done.pop_back();
      continue;
    }
    // After the first missing component nothing is looked up, yet ".." still removes the previous
    // component as written.
    if (missing) {
      done.push_back(std::move(c));
      continue;
    }
    done.push_back(c);
    std::string here = joined(done);
    struct stat st;
    if (::lstat(here.c_str(), &st) != 0) {
      // Nothing further can be looked up; what follows is taken as written.
      missing = true;
      continue;
    }
    if (!S_ISLNK(st.st_mode)) continue;
    // A link that cannot be read, or one link too many, leaves the path unresolved: the
    // kernel would follow it somewhere this function cannot tell.
    char target[PATH_MAX];
    ssize_t n = ::readlink(here.c_str(), target, sizeof target);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof target) || ++links > kMaxLinks) return std::nullopt;
    done.pop_back();
    std::string_view t(target, static_cast<size_t>(n));
    // An absolute target restarts from the root; a relative one continues from the link's folder.
    if (t[0] == '/') done.clear();
    split_into(t, todo, true);
  }
  return joined(done);
}

bool is_within(std::string_view path, std::string_view root) {
  // Any absolute path lies within "/"; otherwise the character after the prefix must be '/', so
  // "/ab" is not within "/a".
  if (root == "/") return !path.empty() && path[0] == '/';
  if (path.size() < root.size() || path.compare(0, root.size(), root) != 0) return false;
  return path.size() == root.size() || path[root.size()] == '/';
}

std::string relative(std::string_view path, std::string_view root) {
  if (path.size() <= root.size()) return {};
  // Skips root and its separator: "/a/b" under "/a" gives "b"; under "/" only the leading '/' is
  // skipped.
  size_t skip = root == "/" ? 1 : root.size() + 1;
  return std::string(path.substr(skip));
}

}  // namespace os_paths
