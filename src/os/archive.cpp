#include "os/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <vector>

namespace archive_unpack {
namespace {

namespace fs = std::filesystem;

// The components of a relative path, without "." and empty ones: none at all for the root
// itself ("./"). False when the path is empty, absolute or climbs with "..".
bool clean_components(const std::string& path, std::vector<std::string>& out) {
  if (path.empty() || path[0] == '/') return false;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (part == "..") return false;
    if (!part.empty() && part != ".") out.push_back(part);
    i = j + 1;
  }
  return true;
}

bool inside(const fs::path& path, const std::string& folder) {
  const std::string& p = path.native();
  return p == folder || p.rfind(folder + "/", 0) == 0;
}

// Where a link written so far really leads, through the links before it: its own folder
// resolved, then its target resolved as far as it exists.
fs::path resolved_target(const fs::path& link, std::error_code& ec) {
  fs::path target = fs::read_symlink(link, ec);
  if (ec) return {};
  fs::path base = fs::canonical(link.parent_path(), ec);
  if (ec) return {};
  return fs::weakly_canonical(base / target, ec);
}

// A link checked one by one can still lead out through another ("a/up" -> "..", then
// "esc" -> "a/up/.."): once everything is written, each is resolved on disk. The first
// link found to lead outside `into`, or "" when none does.
std::string link_leading_out(const std::string& into) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(into, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    std::error_code rc;
    fs::path real = resolved_target(it->path(), rc);
    if (rc || !inside(real, into)) return fs::relative(it->path(), into, rc).string();
  }
  return ec ? into : "";
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

}  // namespace

bool link_stays_inside(const std::string& entry, const std::string& target) {
  if (target.empty() || target[0] == '/') return false;
  std::vector<std::string> where;
  if (!clean_components(entry, where) || where.empty()) return false;
  where.pop_back();  // the link's own folder
  size_t i = 0;
  while (i <= target.size()) {
    size_t j = target.find('/', i);
    if (j == std::string::npos) j = target.size();
    std::string part = target.substr(i, j - i);
    if (part == "..") {
      if (where.empty()) return false;
      where.pop_back();
    } else if (!part.empty() && part != ".") {
      where.push_back(part);
    }
    i = j + 1;
  }
  return true;
}

void unpack(const std::string& archive_path, const std::string& target) {
  // The folder's own path without links, so the link check above only meets our entries.
  std::error_code ec;
  fs::path where(target);
  auto parent = fs::canonical(where.parent_path(), ec);
  if (ec) throw Refused("Dossier introuvable : " + where.parent_path().string());
  const std::string into = (parent / where.filename()).string();
  std::unique_ptr<struct archive, int (*)(struct archive*)> in(archive_read_new(), archive_read_free);
  std::unique_ptr<struct archive, int (*)(struct archive*)> out(archive_write_disk_new(), archive_write_free);
  archive_read_support_filter_all(in.get());
  archive_read_support_format_tar(in.get());
  // Entries are checked below and written under `into` by absolute path; libarchive also
  // refuses to write through a link or a "..", and sets no owners.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                ARCHIVE_EXTRACT_NO_OVERWRITE);
  if (::mkdir(into.c_str(), 0755) != 0) throw Refused("Impossible de créer " + into);
  auto fail = [&](const std::string& why) {
    std::error_code gone;
    fs::remove_all(into, gone);
    throw Refused(why);
  };
  if (archive_read_open_filename(in.get(), archive_path.c_str(), 64 * 1024) != ARCHIVE_OK) {
    fail(std::string("Archive illisible : ") + archive_error_string(in.get()));
  }
  archive_entry* entry = nullptr;
  int rc;
  while ((rc = archive_read_next_header(in.get(), &entry)) == ARCHIVE_OK) {
    const char* raw = archive_entry_pathname(entry);
    std::string name = raw ? raw : "";
    std::vector<std::string> parts;
    if (!clean_components(name, parts)) fail("Entrée refusée dans l'archive : " + name);
    mode_t type = archive_entry_filetype(entry);
    const char* hard = archive_entry_hardlink(entry);
    if (parts.empty()) {
      // "./" from `tar -C dir .`: the folder itself, which exists already.
      if (type != AE_IFDIR || hard) fail("Entrée refusée dans l'archive : " + name);
      continue;
    }
    if (hard) {
      std::vector<std::string> target;
      if (!clean_components(hard, target) || target.empty()) fail("Lien refusé dans l'archive : " + name);
      // link() follows links in the folders of its target: they must stay inside too.
      std::string linked = into + "/" + joined(target);
      std::error_code hec;
      fs::path folder = fs::canonical(fs::path(linked).parent_path(), hec);
      if (hec || !inside(folder, into)) fail("Lien refusé dans l'archive : " + name);
      archive_entry_set_hardlink(entry, linked.c_str());
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !link_stays_inside(joined(parts), target)) fail("Lien refusé dans l'archive : " + name);
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      fail("Entrée refusée dans l'archive : " + name);
    }
    archive_entry_set_pathname(entry, (into + "/" + joined(parts)).c_str());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) {
      fail("Écriture impossible : " + std::string(archive_error_string(out.get())));
    }
    const void* buf;
    size_t size;
    la_int64_t offset;
    int r;
    while ((r = archive_read_data_block(in.get(), &buf, &size, &offset)) == ARCHIVE_OK) {
      if (archive_write_data_block(out.get(), buf, size, offset) != ARCHIVE_OK) {
        fail("Écriture impossible : " + std::string(archive_error_string(out.get())));
      }
    }
    if (r != ARCHIVE_EOF) fail(std::string("Archive illisible : ") + archive_error_string(in.get()));
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
      fail("Écriture impossible : " + std::string(archive_error_string(out.get())));
    }
  }
  if (rc != ARCHIVE_EOF) fail(std::string("Archive illisible : ") + archive_error_string(in.get()));
  if (archive_write_close(out.get()) != ARCHIVE_OK)
    fail("Écriture impossible : " + std::string(archive_error_string(out.get())));
  if (std::string out_link = link_leading_out(into); !out_link.empty())
    fail("Lien refusé dans l'archive : " + out_link);
}

}  // namespace archive_unpack
