/*
 * File commands on a workspace folder for the page: read, write, list, glob, grep, existence and
 * folder creation. Path commands canonicalise the root and hold it open as an O_PATH descriptor.
 * They resolve the asked path with its links and refuse anything outside the root, then reach the
 * file through beneath::open_dir from that descriptor and open it with O_NOFOLLOW, so a link
 * swapped in after the check fails instead of leading out. Glob and grep walk the tree with
 * walk_files, skip the folders named in kSkippedNames, and stop the walk by returning false once
 * their caps are reached. Failures are CommandError texts meant for the page.
 */
#include "commands/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "os/beneath.hpp"
#include "os/glob.hpp"
#include "os/paths.hpp"
#include "os/search.hpp"
#include "os/utf8.hpp"
#include "os/walk.hpp"

namespace fs_commands {
namespace {

// Largest file fs_read_file returns: 10 MiB.
constexpr uint64_t kMaxReadBytes = 10 * 1024 * 1024;
// Files larger than this, 2 MiB, are skipped by grep rather than reported.
constexpr uint64_t kMaxSearchedBytes = 2 * 1024 * 1024;
// Only the first 8192 bytes are probed for a NUL byte.
constexpr size_t kBinaryProbe = 8192;
// The depth cap for fs_list_dir: a larger asked depth is lowered to this.
constexpr uint64_t kMaxDepth = 6;
// Entries considered by one whole recursive listing, shared across all its folders.
constexpr int kListBudget = 4000;
// The hard cap on grep matches, whatever maxResults asks.
constexpr uint64_t kMaxMatches = 2000;
// A matched line is cut to this length with utf8::prefix before it is returned.
constexpr size_t kMatchChars = 400;
// Passed to LineSearcher as its limit on the pattern.
constexpr int64_t kMaxPatternBytes = 10'000'000;

// Dependency, build and tool folders: not walked by searches, not descended into by listings.
constexpr std::array<std::string_view, 17> kSkippedNames = {
    "node_modules", ".git",        "dist",  "build",   "target",   ".next",       ".turbo", ".cache",       ".venv",
    "venv",         "__pycache__", ".idea", ".vscode", "coverage", ".svelte-kit", "out",    ".parcel-cache"};

// Compares the raw file-system name, case-sensitively, against the fixed list.
bool skipped(std::string_view name) {
  return std::find(kSkippedNames.begin(), kSkippedNames.end(), name) != kSkippedNames.end();
}

std::string canonical_root(const std::string& root) {
  // err starts as EINVAL, so a root containing a NUL byte gets an error text without calling
  // canonical.
  int err = EINVAL;  // a NUL byte can name no file
  std::optional<std::string> canon;
  if (root.find('\0') == std::string::npos) canon = os_paths::canonical(root, &err);
  if (!canon) throw CommandError("Dossier de travail introuvable : " + os_paths::error_text(err));
  return *canon;
}

// A file descriptor closed when it goes out of scope.
struct Fd {
  int fd;
  // A negative value means there is nothing to close. Copies are deleted so that only one owner
  // closes the descriptor.
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// The canonical root, held open: everything below it is opened from this descriptor.
struct Root {
  std::string path;
  Fd fd;
};

Root open_root(const std::string& root_arg) {
  std::string path = canonical_root(root_arg);
  // O_PATH gives a descriptor that serves only as the anchor for later *at calls. O_DIRECTORY
  // makes a root that is not a folder fail here.
  int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw CommandError("Dossier de travail introuvable : " + os_paths::error_text(errno));
  return Root{std::move(path), Fd(fd)};
}

// Where a path checked against the root lies: its folder relative to the root ("" for the
// root itself) and its name in that folder ("." for the root itself).
struct Target {
  std::string real;  // absolute, links resolved
  std::string rel;
  std::string dir;
  std::string name;
};

// The real path that `path` names under the root, links resolved; refused when it leaves
// the root, or when its links cannot all be resolved. The folders on the way are then
// opened from the root's descriptor without following any link, so a link put in place
// after this check fails the open instead of leading outside.
Target resolve_in_root(const Root& root, const std::string& path) {
  if (path.find('\0') != std::string::npos) throw CommandError(path + " : " + os_paths::error_text(EINVAL));
  // Join, then normalize, then resolve links. resolve returns nothing when a link cannot be
  // resolved, and that case is refused like a path outside the root.
  std::optional<std::string> real = os_paths::resolve(os_paths::normalize(os_paths::join(root.path, path)));
  if (!real || !os_paths::is_within(*real, root.path)) {
    throw CommandError("Accès refusé : « " + path + " » est hors du dossier de travail.");
  }
  // An empty relative path is the root itself, so dir stays "" and name ".". "src/app/main.c"
  // splits into dir "src/app" and name "main.c", and "a.txt" into dir "" and name "a.txt".
  Target t{*real, os_paths::relative(*real, root.path), {}, "."};
  if (!t.rel.empty()) {
    size_t slash = t.rel.rfind('/');
    t.dir = slash == std::string::npos ? "" : t.rel.substr(0, slash);
    t.name = t.rel.substr(slash == std::string::npos ? 0 : slash + 1);
  }
  return t;
}

// File contents read into a buffer that is reused from file to file without being
// cleared, so a search pays nothing for memory it overwrites anyway.
struct Buffer {
  std::unique_ptr<char[]> data;
  size_t capacity = 0;
  size_t size = 0;

  std::string_view view() const { return {data.get(), size}; }
  void reserve(size_t n) {
    if (n <= capacity) return;
    // The new block is left uninitialised. Only the bytes already read, size of them, are copied
    // over, so growing in the middle of a read keeps them.
    auto bigger = std::make_unique_for_overwrite<char[]>(n);
    if (size) std::memcpy(bigger.get(), data.get(), size);
    data = std::move(bigger);
    capacity = n;
  }
};

// Reads up to max bytes of an open file. Returns 0 or an errno value.
int read_up_to(int fd, size_t max, Buffer& out) {
  out.size = 0;
  size_t want = max;
  struct stat st;
  // For a regular file, the first reservation is its stat size plus one, so that reading to end of
  // file needs no reallocation. The extra byte lets a file that grew since stat show up as too
  // large.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) want = std::min<size_t>(max, st.st_size + 1);
  // At least one byte is reserved, so the doubling below never starts from zero capacity.
  out.reserve(std::max<size_t>(want, 1));
  while (out.size < max) {
    // Full buffer: capacity doubles, but never beyond max. Once size reaches max, the loop ends.
    if (out.size == out.capacity) out.reserve(std::min(max, out.capacity * 2));
    ssize_t n = ::read(fd, out.data.get() + out.size, out.capacity - out.size);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The descriptors passed in are non-blocking, so an empty pipe ends the read here instead of
      // stalling.
      if (errno == EAGAIN) break;  // a pipe with nothing in it
      int err = errno;
      // On a real error, the bytes read so far are dropped and the errno value is returned.
      out.size = 0;
      return err;
    }
    if (n == 0) break;
    out.size += static_cast<size_t>(n);
  }
  return 0;
}

bool looks_binary(std::string_view bytes) {
  // A NUL byte within the first kBinaryProbe bytes marks the file binary; bytes after that are not
  // examined.
  return std::memchr(bytes.data(), 0, std::min(bytes.size(), kBinaryProbe)) != nullptr;
}

std::string text_of(std::string_view bytes) {
  // Valid UTF-8 is copied as it is; anything else is converted by utf8::lossy.
  return utf8::valid(bytes) ? std::string(bytes) : utf8::lossy(bytes);
}

std::string lower(const std::string& name) {
  bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // Pure ASCII is lowered byte by byte. Other text uses GLib's UTF-8 lowercasing, whose result
  // must be released with g_free.
  if (ascii) {
    std::string out = name;
    for (auto& c : out) c = static_cast<char>(g_ascii_tolower(c));
    return out;
  }
  gchar* down = g_utf8_strdown(name.c_str(), static_cast<gssize>(name.size()));
  std::string out(down);
  g_free(down);
  return out;
}

Glob workspace_glob(std::string pattern) {
  std::replace(pattern.begin(), pattern.end(), '\\', '/');
  while (pattern.rfind("./", 0) == 0) pattern.erase(0, 2);
  if (pattern.find('/') == std::string::npos) pattern = "**/" + pattern;
  try {
    // Matching ignores case, and a backslash is never an escape, since backslashes were turned
    // into separators above.
    return Glob(pattern, GlobSyntax{.case_insensitive = true, .backslash_escape = false});
  } catch (const GlobError& e) {
    throw CommandError("Motif glob invalide : error parsing glob '" + pattern + "': " + e.what());
  }
}

struct Listing {
  // The root must outlive the listing. The budget is shared by every nested list call, so it
  // bounds the whole tree and not each folder.
  const Root& root;
  int budget = kListBudget;

  struct Item {
    std::string name;  // as the file system has it
    // The name converted to valid UTF-8, used in the JSON. key is its lowercase form, used only
    // for sorting.
    std::string shown;
    std::string key;
    bool is_dir;
    bool is_link;
    uint64_t size;
  };

  // Lists the folder open as dir_fd, whose real path is dir.
  Json list(int dir_fd, const std::string& dir, const std::string& rel, uint64_t depth) {
    Json out = Json::array();
    // A separate readable descriptor is opened for the folder, because fdopendir takes ownership
    // of it and closedir closes it. dir_fd stays with the caller.
    int read_fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (read_fd < 0) return out;
    DIR* d = ::fdopendir(read_fd);
    if (!d) {
      ::close(read_fd);
      return out;
    }
    std::vector<Item> items;
    while (struct dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat lst {};
      // An entry removed between readdir and this stat is simply left out.
      if (::fstatat(read_fd, name.c_str(), &lst, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone since read
      bool is_link = S_ISLNK(lst.st_mode);
      // A link counts as what it points to; a broken one as itself.
      struct stat st {};
      // For a link, the stat that follows it replaces lst. When that stat fails because the link
      // is broken, the entry keeps the link's own stat.
      if (!is_link || ::fstatat(read_fd, name.c_str(), &st, 0) != 0) st = lst;
      Item item{name, utf8::lossy(name), {}, S_ISDIR(st.st_mode), is_link, static_cast<uint64_t>(st.st_size)};
      item.key = lower(item.shown);
      items.push_back(std::move(item));
    }
    // Folders come first, then everything else in lowercase-name order. The stable sort keeps the
    // readdir order for equal keys.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
      if (a.is_dir != b.is_dir) return a.is_dir;
      return a.key < b.key;
    });
    for (const Item& item : items) {
      // Every item considered uses one unit of budget, .git included. Once it reaches 0, the rest
      // of this folder and of every later folder is dropped.
      if (budget == 0) break;
      --budget;
      if (item.name == ".git") continue;
      std::string child_rel = rel.empty() ? item.shown : rel + "/" + item.shown;
      Json entry;
      entry["name"] = item.shown;
      entry["path"] = child_rel;
      entry["isDir"] = item.is_dir;
      // Only non-folders carry a size; for a link to a file, that is the target's size.
      if (!item.is_dir) entry["size"] = item.size;
      // depth counts the levels still to show, this one included. Depth 1 lists only this folder,
      // and depth 2 also fills the children of its subfolders. A skipped folder gets no "children"
      // key at all.
      if (item.is_dir && depth >= 2 && !skipped(item.name)) descend(read_fd, dir, item, child_rel, depth, entry);
      out.push_back(std::move(entry));
    }
    ::closedir(d);
    return out;
  }

  void descend(int read_fd, const std::string& dir, const Item& item, const std::string& child_rel, uint64_t depth,
               Json& entry) {
    // The full path is built only to resolve a link; plain folders are opened by name from
    // read_fd.
    std::string full = dir + "/" + item.name;
    if (!item.is_link) {
      Fd child(beneath::open_dir(read_fd, item.name));
      // A subfolder that cannot be opened shows an empty children array.
      entry["children"] = child.fd < 0 ? Json::array() : list(child.fd, full, child_rel, depth - 1);
      return;
    }
    // A link is followed only to a folder inside the root, so the listing never shows
    // what lies outside it.
    std::optional<std::string> real = os_paths::resolve(full);
    // A link that resolves outside the root, or not at all, is shown without any "children" key.
    if (!real || !os_paths::is_within(*real, root.path)) return;
    // A link into the root is reopened from the root descriptor by its real relative path. Its
    // children keep the link's own path prefix, child_rel.
    Fd child(beneath::open_dir(root.fd.fd, os_paths::relative(*real, root.path)));
    entry["children"] = child.fd < 0 ? Json::array() : list(child.fd, *real, child_rel, depth - 1);
  }
};

}  // namespace

Json read_file(const std::string& root_arg, const std::string& path) {
  Root root = open_root(root_arg);
  Target target = resolve_in_root(root, path);
  // The containing folder is opened from the root without following links; the file is then looked
  // up by name inside it.
  Fd dir(beneath::open_dir(root.fd.fd, target.dir));
  if (dir.fd < 0) throw CommandError(path + " : " + os_paths::error_text(errno));
  struct stat st;
  if (::fstatat(dir.fd, target.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    throw CommandError(path + " : " + os_paths::error_text(errno));
  }
  // Resolution left no link here: one now was put in place since.
  if (S_ISLNK(st.st_mode)) throw CommandError(path + " : " + os_paths::error_text(ELOOP));
  if (S_ISDIR(st.st_mode)) throw CommandError(path + " est un dossier.");
  uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size > kMaxReadBytes) {
    // Whole MiB, rounded down: a file of 15,000,000 bytes is reported as "14 Mo".
    throw CommandError(path + " est trop volumineux (" + std::to_string(size / 1048576) + " Mo).");
  }
  // Non-blocking, so that a pipe inside the workspace cannot hold the command forever.
  Fd fd(::openat(dir.fd, target.name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (fd.fd < 0) throw CommandError(os_paths::error_text(errno));
  Buffer buffer;
  // Reading one byte past the limit catches a file that grew after the stat check above.
  if (int err = read_up_to(fd.fd, kMaxReadBytes + 1, buffer)) throw CommandError(os_paths::error_text(err));
  std::string_view bytes = buffer.view();
  if (bytes.size() > kMaxReadBytes) {
    throw CommandError(path + " est trop volumineux (" + std::to_string(bytes.size() / 1048576) + " Mo).");
  }
  if (looks_binary(bytes)) throw CommandError(path + " est un fichier binaire.");
  // Returned as a JSON string, made valid UTF-8 by text_of.
  return text_of(bytes);
}

Json write_file(const std::string& root_arg, const std::string& path, const std::string& content) {
  Root root = open_root(root_arg);
  Target target = resolve_in_root(root, path);
  // Missing folders are made one below the other, never through a link.
  Fd dir(beneath::open_dir(root.fd.fd, target.dir, true));
  if (dir.fd < 0) throw CommandError(os_paths::error_text(errno));
  // O_TRUNC replaces the old content. O_NOFOLLOW refuses a link as the final name. The 0666 mode
  // is narrowed by the process umask.
  Fd fd(::openat(dir.fd, target.name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (fd.fd < 0) throw CommandError(path + " : " + os_paths::error_text(errno));
  size_t done = 0;
  // A write may take only part of the buffer, so the loop goes on from where it stopped. EINTR
  // retries the same write.
  while (done < content.size()) {
    ssize_t n = ::write(fd.fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw CommandError(path + " : " + os_paths::error_text(errno));
    }
    done += static_cast<size_t>(n);
  }
  // A successful write answers with null.
  return nullptr;
}

Json list_dir(const std::string& root_arg, const std::string& path, uint64_t depth) {
  Root root = open_root(root_arg);
  Target target = resolve_in_root(root, path);
  // Depth 0 is treated as 1, and anything above kMaxDepth is lowered to it: 10 becomes 6.
  uint64_t effective = depth == 0 ? 1 : std::min(depth, kMaxDepth);
  // The target itself is opened here, not its parent; for the root, rel is "".
  Fd dir(beneath::open_dir(root.fd.fd, target.rel));
  // A missing path or a path that is not a folder gives an empty list, not an error.
  if (dir.fd < 0) return Json::array();  // missing or not a folder: nothing to list
  Listing listing{root};
  // Child paths in the result start from the target's own relative path.
  return listing.list(dir.fd, target.real, text_of(target.rel), effective);
}

Json glob(const std::string& root_arg, const std::string& pattern, uint64_t limit) {
  std::string root = canonical_root(root_arg);
  Glob matcher = workspace_glob(pattern);
  // A limit of 0 still allows one result.
  uint64_t cap = std::max<uint64_t>(limit, 1);
  Json out = Json::array();
  walk_files(root, skipped, [&](const WalkFile& f) {
    std::string rel = text_of(f.rel);
    if (matcher.matches(rel)) out.push_back(std::move(rel));
    // Returning false stops the walk as soon as cap paths are collected.
    return out.size() < cap;
  });
  return out;
}

Json grep(const std::string& root_arg, const std::string& pattern, const std::optional<std::string>& glob_arg,
          bool case_insensitive, uint64_t max_results) {
  std::string root = canonical_root(root_arg);
  std::optional<LineSearcher> searcher;
  try {
    // A bad or oversized pattern surfaces as PatternError and becomes a CommandError.
    searcher.emplace(pattern, case_insensitive, kMaxPatternBytes);
  } catch (const PatternError& e) {
    throw CommandError(std::string("Expression régulière invalide : ") + e.what());
  }
  std::optional<Glob> filter;
  // An absent glob, or one that is empty or only whitespace, means every file is searched.
  if (glob_arg && glob_arg->find_first_not_of(" \t\n\r\f\v") != std::string::npos) filter = workspace_glob(*glob_arg);
  // 0 asks for one match; anything above kMaxMatches is lowered to it.
  uint64_t cap = max_results == 0 ? 1 : std::min(max_results, kMaxMatches);

  Json out = Json::array();
  // One buffer and one decoded string serve every file of the walk.
  Buffer buffer;
  std::string decoded;
  walk_files(root, skipped, [&](const WalkFile& f) {
    std::string rel = text_of(f.rel);
    if (filter && !filter->matches(rel)) return true;
    // Each file is opened from the walk's folder descriptor without following a link, and
    // non-blocking. A file that cannot be opened is skipped silently, and returning true goes on
    // to the next one.
    Fd fd(::openat(f.dir_fd, std::string(f.name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.fd < 0) return true;
    struct stat st;
    // The checks use the opened descriptor, so they apply to the file actually read. Only regular
    // files of at most kMaxSearchedBytes are searched.
    if (::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kMaxSearchedBytes) {
      return true;
    }
    // A read error, or a file that grew past the limit since fstat, skips the file.
    if (read_up_to(fd.fd, kMaxSearchedBytes + 1, buffer) != 0 || buffer.size > kMaxSearchedBytes) return true;
    std::string_view text = buffer.view();
    if (looks_binary(text)) return true;
    if (!utf8::valid(text)) {
      // Invalid UTF-8 is converted into the reused decoded string, and the search runs on that.
      decoded = utf8::lossy(text);
      text = decoded;
    }
    // The match callback returns false once cap matches are collected; the search's result is
    // passed on as the walk's continue flag.
    return searcher->search(text, [&](size_t line_no, std::string_view line) {
      out.push_back(Json{{"path", rel}, {"line", line_no}, {"text", utf8::prefix(line, kMatchChars)}});
      return out.size() < cap;
    });
  });
  return out;
}

Json exists(const std::string& root_arg, const std::string& path) {
  try {
    Root root = open_root(root_arg);
    Target target = resolve_in_root(root, path);
    Fd dir(beneath::open_dir(root.fd.fd, target.dir));
    struct stat st;
    // lstat on the final name, so a link at that name counts as existing without being followed.
    return dir.fd >= 0 && ::fstatat(dir.fd, target.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  } catch (const CommandError&) {
    // Any refusal, such as a bad root, a path outside it or an unresolvable link, answers false
    // instead of an error.
    return false;
  }
}

Json create_dir(const std::string& path) {
  // This command takes no root: any absolute path is accepted.
  if (path.empty() || path[0] != '/') throw CommandError("Chemin absolu attendu : " + path);
  std::error_code ec;
  if (path.find('\0') != std::string::npos) {
    ec = std::make_error_code(std::errc::invalid_argument);
  } else {
    std::filesystem::create_directories(path, ec);
    // An existing folder is fine; an existing file in its place is not.
    if (!ec && !std::filesystem::is_directory(path, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
  }
  if (ec) throw CommandError("Impossible de créer " + path + " : " + ec.message());
  int err = 0;
  auto canon = os_paths::canonical(path, &err);
  // The canonical path is returned when it can be had, and the path as given otherwise.
  return canon ? *canon : path;
}

void register_commands(HostServices& host) {
  // Every file command runs on the Async lane. Each reads all its arguments before touching the
  // disk, so a bad argument fails first.
  Registry& r = host.registry;
  r.add("fs_read_file", Lane::Async, [](const Args& a) -> Json {
    std::string root = a.str("root"), path = a.str("path");
    return read_file(root, path);
  });
  r.add("fs_write_file", Lane::Async, [](const Args& a) -> Json {
    std::string root = a.str("root"), path = a.str("path"), content = a.str("content");
    return write_file(root, path, content);
  });
  r.add("fs_list_dir", Lane::Async, [](const Args& a) -> Json {
    std::string root = a.str("root"), path = a.str("path");
    uint64_t depth = a.u64("depth");
    return list_dir(root, path, depth);
  });
  r.add("fs_glob", Lane::Async, [](const Args& a) -> Json {
    std::string root = a.str("root"), pattern = a.str("pattern");
    uint64_t limit = a.u64("limit");
    return glob(root, pattern, limit);
  });
  r.add("fs_grep", Lane::Async, [](const Args& a) -> Json {
    std::string root = a.str("root"), pattern = a.str("pattern");
    // glob is optional; null is read the same as missing.
    std::optional<std::string> filter = a.opt_str("glob");
    bool ci = a.boolean("caseInsensitive");
    uint64_t max = a.u64("maxResults");
    return grep(root, pattern, filter, ci, max);
  });
  r.add("fs_exists", Lane::Async, [](const Args& a) -> Json {
    std::string root = a.str("root"), path = a.str("path");
    return exists(root, path);
  });
  r.add("fs_create_dir", Lane::Async, [](const Args& a) -> Json {
    std::string path = a.str("path");
    return create_dir(path);
  });
}

}  // namespace fs_commands
