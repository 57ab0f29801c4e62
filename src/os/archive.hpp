#pragma once
#include <stdexcept>
#include <string>

// Unpacking a downloaded archive (tar, optionally compressed) into a fresh folder.
namespace archive_unpack {

// An entry that would land outside the folder (absolute path, "..", a link leading out)
// or is not a plain file, folder or link; or an archive that cannot be read.
struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Unpacks `archive_path` into the folder `into`, which must not exist yet. Either every entry
// is written, or `into` is gone and Refused is thrown.
void unpack(const std::string& archive_path, const std::string& into);

// True when a link at `entry` (relative to the folder) pointing to `target` stays inside it.
bool link_stays_inside(const std::string& entry, const std::string& target);

}  // namespace archive_unpack
