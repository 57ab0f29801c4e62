#pragma once
#include <optional>
#include <string>
#include <string_view>

// Paths on the local file system: canonical forms and confinement to a folder.
namespace os_paths {

// The operating system's text for an errno value.
std::string error_text(int err);

// The canonical absolute form of an existing path (every link resolved). On failure,
// nullopt with *err set.
std::optional<std::string> canonical(const std::string& path, int* err);

// The canonical form of path when it names an existing folder (links followed); nullopt
// for a missing path or anything that is not a folder.
std::optional<std::string> existing_folder(const std::string& path);

// Joins a relative path to base ("" and "." give base); an absolute path is kept.
std::string join(const std::string& base, std::string_view path);

// Lexical normalisation of an absolute path: "." dropped, ".." removes the previous
// component (never above "/"), repeated separators collapsed.
std::string normalize(std::string_view absolute);

// Resolves every link along an absolute, normalised path, component by component, as
// the kernel would when opening it. Links whose targets do not exist are resolved too;
// components from the first missing one on are kept as written. The result names the
// same object the kernel would reach, so it can be checked against a root. Nullopt when
// resolution cannot finish (more than 40 links, a link that cannot be read).
std::optional<std::string> resolve(const std::string& absolute);

// True when path is root itself or lies under it, compared by whole components.
bool is_within(std::string_view path, std::string_view root);

// path relative to root ("" for the root itself); path must lie within root.
std::string relative(std::string_view path, std::string_view root);

}  // namespace os_paths
