/*
 * Builds the JSON answers for three commands and registers them: a snapshot of the machine, the
 * user's usual folders, and opening an address, file or folder with the desktop's tools. The
 * snapshot and the folder paths are pieced together from /proc, /sys and /etc files, environment
 * variables and helper programs such as nvidia-smi and xdg-user-dir. A probe that fails yields an
 * empty string, a zero or an empty list rather than an error. Only system_open throws a
 * CommandError, when the target cannot be found or the opener reports a failure.
 */
#include "commands/system.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>

#include "os/opener.hpp"
#include "os/paths.hpp"
#include "os/program.hpp"
#include "os/sysinfo.hpp"
#include "os/utf8.hpp"

namespace system_commands {
namespace {

// An unset variable gives an empty string; a set one is passed through utf8::lossy before it can
// reach the JSON.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? utf8::lossy(v) : std::string();
}

std::string home_folder() {
  return env("HOME");
}

// Space an unprivileged user may fill, f_bavail blocks of f_frsize bytes each (1000 blocks of 4096
// give 4,096,000); nullopt when statvfs fails. Passed as the callback of disk_free_for.
std::optional<uint64_t> free_bytes(const std::string& mount_point) {
  struct statvfs st;
  if (::statvfs(mount_point.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

// NVIDIA cards come from nvidia-smi when that program runs; DRM adapters are named through
// pci.ids, read from /usr/share/misc first and /usr/share/hwdata otherwise, and only when some
// adapter was found.
std::vector<sysinfo::Gpu> gpus() {
  std::vector<sysinfo::Gpu> nvidia;
  if (auto out = program::output_of({"nvidia-smi", "--query-gpu=name,memory.total", "--format=csv,noheader,nounits"})) {
    nvidia = sysinfo::parse_nvidia_smi(utf8::lossy(*out));
  }
  std::vector<std::pair<sysinfo::Adapter, std::string>> others;
  auto adapters = sysinfo::drm_adapters("/sys/class/drm");
  if (!adapters.empty()) {
    std::string ids = sysinfo::read_text("/usr/share/misc/pci.ids");
    if (ids.empty()) ids = sysinfo::read_text("/usr/share/hwdata/pci.ids");
    for (const auto& a : adapters) others.emplace_back(a, utf8::lossy(sysinfo::pci_name(ids, a.vendor, a.device)));
  }
  return sysinfo::merge_gpus(nvidia, others);
}

// An XDG user folder (DOCUMENTS, DESKTOP); fallback when the desktop does not name one.
std::string user_folder(const char* which, const std::string& home, const char* fallback) {
  // Empty when HOME is unset; with HOME=/home/u and "Documents" it is /home/u/Documents.
  std::string fallback_path = home.empty() ? std::string() : home + "/" + fallback;
  // When xdg-user-dir cannot be run, the fallback is used.
  auto out = program::output_of({"xdg-user-dir", which});
  if (!out) return fallback_path;
  // The answer is trimmed of trailing newlines, carriage returns and spaces and of leading spaces
  // before it is compared with the home folder.
  std::string dir = utf8::lossy(*out);
  while (!dir.empty() && (dir.back() == '\n' || dir.back() == '\r' || dir.back() == ' ')) dir.pop_back();
  while (!dir.empty() && dir.front() == ' ') dir.erase(0, 1);
  // xdg-user-dir answers the home folder itself for a folder that is not configured.
  if (dir.empty() || dir == home || dir == home + "/") return fallback_path;
  return dir;
}

}  // namespace

Json system_info() {
  auto cpu = sysinfo::parse_cpuinfo(sysinfo::read_text("/proc/cpuinfo"));
  // When /proc/cpuinfo yields no thread count, sysconf's count of configured processors fills both
  // threads and cores, and a failed sysconf leaves both at 0.
  if (cpu.threads == 0) {
    long n = ::sysconf(_SC_NPROCESSORS_CONF);
    cpu.threads = cpu.cores = n > 0 ? static_cast<uint64_t>(n) : 0;
  }
  auto mem = sysinfo::parse_meminfo(sysinfo::read_text("/proc/meminfo"));
  struct utsname u;
  // The kernel's machine name, empty if uname fails.
  std::string arch = ::uname(&u) == 0 ? u.machine : "";
  Json gpu_list = Json::array();
  for (const auto& g : gpus()) gpu_list.push_back(Json{{"name", g.name}, {"vramMb", g.vram_mb}});
  // Free space on the mount that holds the home folder.
  uint64_t disk =
      sysinfo::disk_free_for(home_folder(), sysinfo::parse_mounts(sysinfo::read_text("/proc/self/mounts")), free_bytes);
  Json out;
  out["os"] = utf8::lossy(sysinfo::os_name(sysinfo::read_text("/etc/os-release")));
  out["arch"] = arch;
  out["cpuName"] = utf8::lossy(cpu.name);
  out["cpuThreads"] = cpu.threads;
  out["cpuCores"] = cpu.cores;
  // Kilobytes to megabytes by integer division: 16384000 kB gives 16000.
  out["totalRamMb"] = mem.total_kb / 1024;
  out["availableRamMb"] = mem.available_kb / 1024;
  out["gpus"] = std::move(gpu_list);
  // Bytes to megabytes, truncated: 1048575 bytes give 0.
  out["diskFreeMb"] = disk / 1048576;
  out["appleSilicon"] = false;
  return out;
}

Json system_paths() {
  std::string user = env("USER");
  if (user.empty()) user = env("USERNAME");
  char host[256] = {0};
  // The buffer is zeroed and one byte is withheld from gethostname, so the name stays terminated
  // even when it is truncated.
  std::string computer = ::gethostname(host, sizeof host - 1) == 0 ? utf8::lossy(host) : "";
  std::string home = home_folder();
  Json out;
  out["user"] = user;
  out["computer"] = computer;
  out["home"] = home;
  out["documents"] = user_folder("DOCUMENTS", home, "Documents");
  out["desktop"] = user_folder("DESKTOP", home, "Desktop");
  // Unlike documents and desktop, the downloads folder is not asked of xdg-user-dir; it is always
  // home plus "/Downloads", empty without a home.
  out["downloads"] = home.empty() ? std::string() : home + "/Downloads";
  return out;
}

Json system_open(const std::string& target) {
  std::string error;
  // Addresses with these three schemes go to the opener unchanged, without any file check.
  if (target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0 || target.rfind("mailto:", 0) == 0) {
    error = opener::open_with_default(target);
  } else {
    struct stat st;
    // An empty target, one holding a NUL byte (which c_str would cut short), or one stat cannot
    // find is refused.
    if (target.empty() || target.find('\0') != std::string::npos || ::stat(target.c_str(), &st) != 0) {
      throw CommandError("Introuvable : " + target);
    }
    // Handed on as an absolute path, so that no name can pass for an option.
    int err = 0;
    // When canonicalisation fails, the target is passed on as given.
    std::string path = os_paths::canonical(target, &err).value_or(target);
    // Folders go to show_folder, files to their default application.
    error = S_ISDIR(st.st_mode) ? opener::show_folder(path) : opener::open_with_default(path);
  }
  // The openers return error text, and any non-empty text becomes the command's error.
  if (!error.empty()) throw CommandError(error);
  // Success answers JSON null.
  return nullptr;
}

void register_commands(HostServices& host) {
  // The runtime gives every call a thread of its own, so programs and files can block here.
  host.registry.add("system_info", Lane::Async, [](const Args&) -> Json { return system_info(); });
  host.registry.add("system_paths", Lane::Async, [](const Args&) -> Json { return system_paths(); });
  host.registry.add("system_open", Lane::Async, [](const Args& a) -> Json {
    std::string target = a.str("target");
    return system_open(target);
  });
}

}  // namespace system_commands
