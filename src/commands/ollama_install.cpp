// Installing the local model server into the app's own folder: the official release
// archive, downloaded over HTTPS and unpacked without root.
#include <stdlib.h>
#include <sys/utsname.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "commands/ollama.hpp"
#include "os/archive.hpp"
#include "os/https_download.hpp"

namespace ollama_commands {

// The archive is chosen from uname's machine name; any other architecture, or a uname failure,
// gives "", which install_unlocked reports as no release for this processor.
std::string release_url() {
  struct utsname u;
  if (::uname(&u) != 0) return {};
  std::string machine = u.machine;
  if (machine == "x86_64") return "https://ollama.com/download/ollama-linux-amd64.tgz";
  if (machine == "aarch64") return "https://ollama.com/download/ollama-linux-arm64.tgz";
  return {};
}

std::string LocalServer::install_unlocked() {
  // An executable is already found: nothing is downloaded, the server is just started, with the
  // same start and done events.
  if (locate(config_)) {
    emit("start", 0, 0, nullptr);
    std::string version = start_unlocked(false);
    emit("done", 0, 0, version);
    return version;
  }
  if (config_.download_url.empty()) throw CommandError("Aucune version d'Ollama n'est publiée pour ce processeur.");
  if (config_.install_dir.empty()) throw CommandError("Dossier d'installation inconnu.");
  // A private folder: no other user can swap the file between download and unpacking.
  const char* tmp_root = std::getenv("TMPDIR");
  // mkdtemp replaces the six X characters in place and creates the folder with owner-only
  // permissions.
  std::string tmpl = std::string(tmp_root && *tmp_root ? tmp_root : "/tmp") + "/skerrow-ollama-XXXXXX";
  if (!::mkdtemp(tmpl.data())) throw CommandError(std::strerror(errno));
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } cleanup{tmpl};
  std::string archive = tmpl + "/ollama.tgz";
  https_download::Request request;
  request.url = config_.download_url;
  request.ca_file = config_.ca_file;
  request.stall = config_.stall;
  // Each progress callback becomes a download event carrying bytes received and the total.
  request.progress = [this](uint64_t received, uint64_t total) { emit("download", received, total, nullptr); };
  https_download::to_file(request, archive);

  emit("install", 0, 0, nullptr);
  std::error_code ec;
  std::filesystem::path target(config_.install_dir);
  std::filesystem::create_directories(target.parent_path(), ec);
  // Unpacked beside its final place, then renamed: nothing half-written is ever in use.
  std::string fresh = config_.install_dir + ".new";
  // A leftover .new folder is removed first so the archive unpacks into an empty one.
  std::filesystem::remove_all(fresh, ec);
  try {
    archive_unpack::unpack(archive, fresh);
  } catch (const archive_unpack::Refused& e) {
    throw CommandError(std::string("Installation impossible : ") + e.what());
  }
  // With PATH and the system folders cleared, locate checks only the unpacked bin/ollama, so an
  // archive without it is refused before anything is replaced.
  Config probe_config = config_;
  probe_config.path_env.clear();
  probe_config.system_dirs.clear();
  probe_config.install_dir = fresh;
  if (!locate(probe_config)) {
    std::filesystem::remove_all(fresh, ec);
    throw CommandError("Installation impossible : l'archive ne contient pas bin/ollama.");
  }
  std::string old = config_.install_dir + ".old";
  std::filesystem::remove_all(old, ec);
  // The current copy is moved aside, the new one takes its name, and the old copy is deleted only
  // after that.
  std::filesystem::rename(config_.install_dir, old, ec);
  std::filesystem::rename(fresh, config_.install_dir, ec);
  if (ec) {
    std::filesystem::remove_all(fresh, ec);
    throw CommandError("Installation impossible : " + ec.message());
  }
  std::filesystem::remove_all(old, ec);

  emit("start", 0, 0, nullptr);
  // Gives a server that may already be coming up up to answer_limit_after_install, ignoring the
  // result; start_unlocked then reuses it or spawns one.
  wait_for_answer(config_.answer_limit_after_install, nullptr);
  std::string version = start_unlocked(false);
  emit("done", 0, 0, version);
  return version;
}

}  // namespace ollama_commands
