/*
 * Runs the update flow behind four commands: check reads a JSON manifest over HTTPS and records a
 * strictly newer release as pending; download fetches it into a fresh temporary folder and checks
 * its Minisign signature and trusted comment; install either hands a .deb to the system's software
 * installer or unpacks an archive and renames it into place; restart launches the new executable
 * and closes the window. The Updater's mutex admits one of these at a time, and its fields carry
 * state from step to step: pending_ from check, downloaded_ and work_dir_ from download,
 * restart_into_ from install. Download and install refuse when the step before them has left
 * nothing. Versions are ordered by semantic-version precedence, parsed here.
 */
#include "commands/updater.hpp"

#include <elf.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "os/archive.hpp"
#include "os/base64.hpp"
#include "os/https_download.hpp"
#include "os/minisign.hpp"
#include "os/opener.hpp"
#include "os/process.hpp"
#include "os/program.hpp"

#ifndef SKERROW_UPDATE_ENDPOINT
// A build that defines neither macro gets empty values, which check() rejects before any network
// use.
#define SKERROW_UPDATE_ENDPOINT ""
#endif
#ifndef SKERROW_UPDATE_PUBKEY
#define SKERROW_UPDATE_PUBKEY ""
#endif

namespace updater_commands {
namespace {

namespace fs = std::filesystem;

// Byte caps handed to the transfers as max_bytes: 1 MiB for the manifest, 1 GiB for the update
// file.
constexpr uint64_t kManifestLimit = 1 << 20;
constexpr uint64_t kFileLimit = uint64_t{1} << 30;
// The file name the unpacked release must hold as its executable.
constexpr const char* kExecutable = "skerrow";
// Written into the ".old" folder after a whole-folder swap; swap_in and remove_previous delete a
// ".old" folder only when it holds this file.
constexpr const char* kPreviousMark = ".skerrow-previous";

bool is_https(const std::string& url) {
  return url.rfind("https://", 0) == 0;
}

// The last component of the URL's path, without query or fragment.
std::string file_name_of(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  return path.substr(path.rfind('/') + 1);
}

bool has_suffix(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// "1.2.3-rc.1+build" → its numbers and pre-release identifiers; nullopt when malformed.
struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
};

// True only for a non-empty run of ASCII digits.
bool numeric(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// Pre-release identifiers may hold ASCII letters, digits and '-', and a numeric one may not start
// with 0: "01" is refused, "0" and "0a" pass.
bool valid_identifier(const std::string& s) {
  if (s.empty() ||
      s.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") != std::string::npos)
    return false;
  return !(numeric(s) && s.size() > 1 && s[0] == '0');
}

// Every field, empty ones included ("" gives one empty field).
std::vector<std::string> split(const std::string& s, char sep) {
  // getline yields nothing for a trailing separator, hence the extra field: "1.2." gives {"1",
  // "2", ""} and "a..b" gives {"a", "", "b"}.
  if (s.empty()) return {""};
  std::vector<std::string> out;
  std::stringstream in(s);
  std::string part;
  while (std::getline(in, part, sep)) out.push_back(part);
  if (!s.empty() && s.back() == sep) out.push_back("");
  return out;
}

std::optional<Version> parse_version(std::string s) {
  // Build metadata after '+' is checked, with leading zeros allowed, and then cut off, so it never
  // affects ordering.
  if (auto plus = s.find('+'); plus != std::string::npos) {
    for (const auto& id : split(s.substr(plus + 1), '.'))
      if (id.empty() ||
          id.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") != std::string::npos)
        return std::nullopt;
    s.resize(plus);
  }
  Version v;
  std::string core = s;
  // Only the first '-' after the core splits; later hyphens stay inside identifiers: "1.0.0-x-y"
  // gives pre {"x-y"}.
  if (auto dash = s.find('-'); dash != std::string::npos) {
    core = s.substr(0, dash);
    v.pre = split(s.substr(dash + 1), '.');
    for (const auto& id : v.pre)
      if (!valid_identifier(id)) return std::nullopt;
  }
  auto numbers = split(core, '.');
  if (numbers.size() != 3) return std::nullopt;
  uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (size_t i = 0; i < 3; ++i) {
    const auto& n = numbers[i];
    // No leading zeros, and at most 18 digits, so stoull can never exceed 64 bits.
    if (!numeric(n) || (n.size() > 1 && n[0] == '0') || n.size() > 18) return std::nullopt;
    *fields[i] = std::stoull(n);
  }
  return v;
}

// Numeric identifiers compare by length and then digit by digit, which is exact only because
// leading zeros were refused: "9" < "10". Mixed pairs put the number first ("1" < "alpha"); others
// use byte order, so "Beta" < "alpha".
int compare_identifiers(const std::string& a, const std::string& b) {
  bool na = numeric(a), nb = numeric(b);
  if (na && nb) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
  }
  if (na != nb) return na ? -1 : 1;  // numeric identifiers rank lower
  return a < b ? -1 : a > b ? 1 : 0;
}

// The trusted comment names this very file, version and platform, so the signature of an
// older release cannot be served as a newer one, nor one platform's release as another's.
bool comment_names(const std::string& comment, const std::string& version, const std::string& file,
                   const std::string& platform) {
  // Each must appear as a whole whitespace-separated token: "version:1.2.30" does not satisfy
  // version 1.2.3. Token order and extra tokens do not matter.
  bool has_version = false, has_file = false, has_platform = false;
  std::istringstream in(comment);
  std::string token;
  while (in >> token) {
    if (token == "version:" + version) has_version = true;
    if (token == "file:" + file) has_file = true;
    if (token == "platform:" + platform) has_platform = true;
  }
  return has_version && has_file && has_platform;
}

// The e_machine of an ELF file; nullopt when the file is not ELF.
std::optional<uint16_t> elf_machine(const std::string& path) {
  // 20 bytes: the 16-byte identification, then the 2-byte e_type and the 2-byte e_machine.
  unsigned char head[EI_NIDENT + 4];
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  // A failed open, a short read or a wrong magic number all give nullopt.
  if (n != static_cast<ssize_t>(sizeof head) || std::memcmp(head, ELFMAG, SELFMAG) != 0) return std::nullopt;
  const unsigned char* m = head + EI_NIDENT + 2;  // after e_type
  // The two bytes are assembled in the file's own byte order, taken from EI_DATA; an unknown value
  // gives nullopt.
  if (head[EI_DATA] == ELFDATA2LSB) return static_cast<uint16_t>(m[0] | (m[1] << 8));
  if (head[EI_DATA] == ELFDATA2MSB) return static_cast<uint16_t>((m[0] << 8) | m[1]);
  return std::nullopt;
}

// A folder we made with mkdtemp, removed with what it holds when we are done.
struct OwnDir {
  std::string path;
  // mkdtemp rewrites the X's in place, so path names the folder it created; a failure throws from
  // the constructor, and the destructor then never runs.
  explicit OwnDir(const std::string& in) : path(in + "/.skerrow-update-XXXXXX") {
    if (!::mkdtemp(path.data())) throw CommandError("Installation impossible : " + os::error_text(errno));
  }
  // Errors during removal are ignored.
  ~OwnDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  // A copy would remove the same folder a second time.
  OwnDir(const OwnDir&) = delete;
  OwnDir& operator=(const OwnDir&) = delete;
};

// The manifest may give the signature file as it is or in Base64.
std::string signature_text(const std::string& field) {
  // The plain Minisign signature file starts with its untrusted-comment line; anything else is
  // Base64-decoded, and text that fails to decode is passed on unchanged for parse_signature to
  // judge.
  if (field.rfind("untrusted comment:", 0) == 0) return field;
  auto decoded = base64::decode(field);
  return decoded ? *decoded : field;
}

std::string find_on_path(const std::string& path_env, const std::string& name) {
  std::stringstream path(path_env);
  std::string dir;
  while (std::getline(path, dir, ':')) {
    // Empty and relative PATH entries are skipped, so the current directory is never searched.
    if (dir.empty() || dir[0] != '/') continue;
    std::string candidate = dir + "/" + name;
    // The first executable match wins; an empty string means none was found.
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

// Chosen at compile time; used as the manifest key and as the platform the trusted comment must
// name.
std::string build_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unsupported";
#endif
}

uint16_t build_machine() {
#if defined(__x86_64__)
  return EM_X86_64;
#elif defined(__aarch64__)
  return EM_AARCH64;
#else
  return EM_NONE;
#endif
}

// When either string is not a valid version, nullopt, which check() reports as an error.
std::optional<int> compare_versions(const std::string& a, const std::string& b) {
  auto va = parse_version(a), vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  auto three = [](const Version& v) { return std::tie(v.major, v.minor, v.patch); };
  if (three(*va) != three(*vb)) return three(*va) < three(*vb) ? -1 : 1;
  // A release ranks above its pre-releases: 1.0.0-rc.1 < 1.0.0.
  if (va->pre.empty() || vb->pre.empty()) {
    if (va->pre.empty() == vb->pre.empty()) return 0;
    return va->pre.empty() ? 1 : -1;  // a release ranks above its pre-releases
  }
  // The first differing identifier decides; when all shared ones are equal, fewer identifiers rank
  // lower, so 1.0.0-alpha < 1.0.0-alpha.1.
  for (size_t i = 0; i < va->pre.size() && i < vb->pre.size(); ++i) {
    if (int c = compare_identifiers(va->pre[i], vb->pre[i])) return c;
  }
  if (va->pre.size() == vb->pre.size()) return 0;
  return va->pre.size() < vb->pre.size() ? -1 : 1;
}

bool package_managed(const std::string& exe_path) {
  // "/usr/bin/skerrow" is package-managed; "/usr/local/bin/skerrow" and "/opt/skerrow/skerrow" are
  // not.
  return exe_path.rfind("/usr/", 0) == 0 && exe_path.rfind("/usr/local/", 0) != 0;
}

std::string platform_key(const Config& config) {
  // A packaged x86-64 install reads the "linux-x86_64-deb" entry.
  return package_managed(config.exe_path) ? config.platform + "-deb" : config.platform;
}

Config config_from_build(const HostServices& host) {
  Config c;
  c.endpoint = SKERROW_UPDATE_ENDPOINT;
  c.public_key = SKERROW_UPDATE_PUBKEY;
  std::error_code ec;
  // On failure ec is set and exe_path stays empty, which remove_previous treats as nothing to
  // clean.
  c.exe_path = fs::read_symlink("/proc/self/exe", ec).string();
  // argv[0] is dropped; the remaining arguments are given again to the restarted executable.
  if (host.command_line.size() > 1) c.args.assign(host.command_line.begin() + 1, host.command_line.end());
  c.path_env = env("PATH");
  c.quit = host.quit;
  // The window pointer is copied into the closure; without a window, save_page stays empty.
  if (host.window) c.save_page = [window = host.window] { window->save_page(); };
  return c;
}

void Updater::emit(const std::string& event, Json data) {
  // Silent when no sink was given; every event travels on the single "update-download" channel as
  // {event, data}.
  if (events_) events_->emit("update-download", Json{{"event", event}, {"data", std::move(data)}});
}

Json Updater::check() {
  // Held across the network fetch, so other update commands wait until it ends.
  std::lock_guard lock(mu_);
  if (config_.endpoint.empty() || config_.public_key.empty())
    throw CommandError("Les mises à jour ne sont pas configurées dans cette version de Skerrow.");
  if (!is_https(config_.endpoint))
    throw CommandError("Adresse des mises à jour refusée : seul HTTPS est accepté (" + config_.endpoint + ").");
  https_download::Request request;
  request.url = config_.endpoint;
  request.ca_file = config_.ca_file;
  request.max_bytes = kManifestLimit;
  request.total_timeout = config_.manifest_timeout;
  request.stall = config_.stall;
  std::string body;
  try {
    body = https_download::to_string(request);
  } catch (const https_download::Failed& e) {
    throw CommandError(std::string("Recherche de mise à jour impossible : ") + e.what());
  }
  // Parsed without exceptions: malformed text gives a non-object value, which the next test
  // rejects.
  Json manifest = Json::parse(body, nullptr, false);
  if (!manifest.is_object() || !manifest.contains("version") || !manifest["version"].is_string())
    throw CommandError("Manifeste de mise à jour illisible.");
  std::string version = manifest["version"];
  auto order = compare_versions(version, config_.current_version);
  if (!order) throw CommandError("Version de mise à jour illisible : « " + version + " ».");
  // An equal or older version answers null and leaves any earlier pending update as it was.
  if (*order <= 0) return nullptr;
  std::string key = platform_key(config_);
  const Json* platforms = manifest.contains("platforms") ? &manifest["platforms"] : nullptr;
  if (!platforms || !platforms->is_object() || !platforms->contains(key))
    throw CommandError("Aucune mise à jour publiée pour cette plateforme (" + key + ").");
  const Json& entry = (*platforms)[key];
  if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string() || !entry.contains("signature") ||
      !entry["signature"].is_string())
    throw CommandError("Manifeste de mise à jour illisible.");
  Pending p;
  p.version = version;
  // Notes and pub_date are optional; a non-string value counts as absent.
  p.notes = manifest.value("notes", Json()).is_string() ? manifest["notes"].get<std::string>() : "";
  p.date = manifest.value("pub_date", Json()).is_string() ? manifest["pub_date"].get<std::string>() : "";
  p.url = entry["url"];
  p.signature = entry["signature"];
  p.file_name = file_name_of(p.url);
  if (!is_https(p.url)) throw CommandError("Adresse de téléchargement refusée : seul HTTPS est accepté.");
  // The name becomes a path inside the download folder, so empty, "." and ".." are refused;
  // whitespace is refused because comment_names matches the "file:" token split on whitespace.
  if (p.file_name.empty() || p.file_name == "." || p.file_name == ".." ||
      p.file_name.find_first_of(" \t\r\n") != std::string::npos)
    throw CommandError("Manifeste de mise à jour illisible.");
  // Clearing downloaded_ and restart_into_ keeps a file fetched for an earlier version from being
  // installed as this one; work_dir_ stays until the next successful download removes it.
  pending_ = p;
  downloaded_.clear();
  restart_into_.clear();
  return Json{{"version", p.version},
              {"body", p.notes.empty() ? Json(nullptr) : Json(p.notes)},
              {"date", p.date.empty() ? Json(nullptr) : Json(p.date)}};
}

void Updater::download() {
  std::lock_guard lock(mu_);
  if (!pending_) throw CommandError("Aucune mise à jour à télécharger.");
  const Pending update = *pending_;
  const char* tmp_root = std::getenv("TMPDIR");
  // A fresh private folder for each download, under TMPDIR, or /tmp when TMPDIR is unset or empty.
  std::string dir = std::string(tmp_root && *tmp_root ? tmp_root : "/tmp") + "/skerrow-update-XXXXXX";
  if (!::mkdtemp(dir.data())) throw CommandError("Téléchargement impossible : " + os::error_text(errno));
  std::string file = dir + "/" + update.file_name;
  auto discard = [&] {
    std::error_code ec;
    fs::remove_all(dir, ec);
  };
  try {
    // The key and the signature are parsed before the transfer, so a malformed one fails without
    // downloading anything.
    auto key = minisign::parse_public_key(config_.public_key);
    if (!key) throw CommandError("Clé publique des mises à jour illisible.");
    auto signature = minisign::parse_signature(signature_text(update.signature));
    uint64_t last = 0;
    bool started = false;
    https_download::Request request;
    request.url = update.url;
    request.ca_file = config_.ca_file;
    request.max_bytes = kFileLimit;
    request.stall = config_.stall;
    // "Started" is emitted once, with contentLength only when the total is non-zero; "Progress"
    // carries the growth since the last call, so received 100 then 250 emits 100 and 150, and a
    // repeated value emits nothing.
    request.progress = [&](uint64_t received, uint64_t total) {
      if (!started) {
        started = true;
        emit("Started", total ? Json{{"contentLength", total}} : Json::object());
      }
      if (received > last) {
        emit("Progress", Json{{"chunkLength", received - last}});
        last = received;
      }
    };
    https_download::to_file(request, file);
    // Sent before verification, so a file rejected below has already produced "Finished".
    emit("Finished", Json::object());
    minisign::verify_file(*key, signature, file);
    // The comment must name config_.platform, without "-deb", even when the entry came from the
    // "-deb" key.
    if (!comment_names(signature.trusted_comment, update.version, update.file_name, config_.platform)) {
      throw CommandError("La signature ne nomme pas la version " + update.version + " ni le fichier " +
                         update.file_name + " ni la plateforme " + config_.platform + " : mise à jour refusée.");
    }
  } catch (const std::exception& e) {
    discard();
    throw CommandError(e.what());
  }
  // The earlier download's folder goes only after this one has passed every check.
  if (!work_dir_.empty() && work_dir_ != dir) {
    std::error_code ec;
    fs::remove_all(work_dir_, ec);
  }
  work_dir_ = dir;
  downloaded_ = file;
}

Json Updater::hand_to_installer(const Pending& update, const std::string& file) {
  if (!has_suffix(file, ".deb"))
    throw CommandError("La mise à jour publiée pour ce paquet n’est pas un paquet Debian (.deb).");
  std::string failure;
  // gnome-software found on the saved PATH is started detached on the local file; otherwise the
  // desktop's default opener gets it. The file and its folder are kept, since the installer reads
  // them after this returns.
  if (auto software = find_on_path(config_.path_env, "gnome-software"); !software.empty()) {
    failure = program::start_detached({software, "--local-filename=" + file});
  } else {
    failure = opener::open_with_default(file);
  }
  if (!failure.empty()) throw CommandError("Impossible d’ouvrir l’installateur de logiciels : " + failure);
  return Json{{"handedOff", true},
              {"message", "Skerrow " + update.version +
                              " a été vérifié et confié à l’installateur de logiciels du système : terminez "
                              "l’installation, puis redémarrez Skerrow."}};
}

void Updater::swap_in(const std::string& file) {
  // root is the executable's folder and parent the folder above it.
  fs::path exe(config_.exe_path);
  fs::path root = exe.parent_path();
  fs::path parent = root.parent_path();
  std::error_code ec;
  // Only a folder install.sh made is ours to replace whole; any other folder (~/bin, say)
  // holds the user's own files, and there only the executable is replaced.
  bool whole_folder = fs::is_regular_file(root / kInstallMark, ec);
  const fs::path& changed = whole_folder ? parent : root;
  // Both the executable's folder and the folder whose entries are renamed must be writable.
  if (::access(root.c_str(), W_OK) != 0 || ::access(changed.c_str(), W_OK) != 0)
    throw CommandError("Le dossier d’installation " + root.string() + " n’est pas modifiable.");
  // Unpacked beside its final place, so that the renames below stay on one file system.
  OwnDir stage(changed.string());
  // Refusals from the unpacker become CommandErrors; whatever was unpacked goes with the stage
  // folder when it is destroyed.
  fs::path incoming = fs::path(stage.path) / "tree";
  try {
    archive_unpack::unpack(file, incoming.string());
  } catch (const archive_unpack::Refused& e) {
    throw CommandError(std::string("Installation impossible : ") + e.what());
  }
  // The archive holds the install folder itself, or one folder that does.
  fs::path fresh = incoming;
  if (!fs::exists(fresh / kExecutable)) {
    std::vector<fs::path> entries;
    for (const auto& e : fs::directory_iterator(incoming, ec)) entries.push_back(e.path());
    // Only a single wrapping folder is followed; any other layout leaves fresh at the top, where
    // the executable test below then fails.
    if (entries.size() == 1 && fs::is_directory(entries[0])) fresh = entries[0];
  }
  struct stat st;
  std::string exe_in = (fresh / kExecutable).string();
  // lstat makes a symbolic link named skerrow fail; the entry must be a regular file the owner may
  // execute.
  if (::lstat(exe_in.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR))
    throw CommandError("Installation impossible : l’archive ne contient pas l’exécutable skerrow.");
  // A release for another processor would unpack fine and then never start again.
  if (elf_machine(exe_in) != config_.machine)
    throw CommandError("Installation impossible : l’exécutable de la mise à jour n’est pas fait pour ce processeur (" +
                       config_.platform + ").");

  if (!whole_folder) {
    fs::rename(exe_in, exe, ec);  // atomic: the running process keeps its own copy
    if (ec) throw CommandError("Installation impossible : " + ec.message());
    // The restart runs the same path, which now holds the new file.
    restart_into_ = exe.string();
    return;
  }
  // The old folder stays until the new version has started: the running process may
  // still need its files, and it is the way back if the new one does not start.
  std::string old = root.string() + ".old";
  // symlink_status makes even a dangling link named like the old folder count as present.
  if (fs::exists(fs::symlink_status(old, ec))) {
    if (!fs::is_regular_file(fs::path(old) / kPreviousMark, ec))
      throw CommandError("Installation impossible : « " + old +
                         " » existe déjà et n’a pas été créé par Skerrow ; déplacez-le puis réessayez.");
    // A ".old" folder left by an earlier update is removed before this one takes its name.
    fs::remove_all(old, ec);
  }
  // The install mark is copied into the new tree, so the next update also replaces the folder
  // whole; it overwrites any mark the archive carried.
  fs::copy_file(root / kInstallMark, fresh / kInstallMark, fs::copy_options::overwrite_existing, ec);
  if (ec) throw CommandError("Installation impossible : " + ec.message());
  // The old folder is moved aside and marked before the new one takes its name.
  fs::rename(root, old, ec);
  if (ec) throw CommandError("Installation impossible : " + ec.message());
  // Marks the folder as ours to remove: nothing else named like it is ever deleted.
  { std::ofstream(fs::path(old) / kPreviousMark) << "replaced by an update\n"; }
  // When the new folder cannot move in, the old one is renamed back and loses its mark, so
  // remove_previous leaves the live install alone; if moving back fails too, both stay where they
  // are.
  fs::rename(fresh, root, ec);
  if (ec) {
    std::string why = ec.message();
    std::error_code back;
    fs::rename(old, root, back);
    if (!back) fs::remove(root / kPreviousMark, back);
    throw CommandError("Installation impossible : " + why);
  }
  // The executable's own file name inside the new folder.
  restart_into_ = (root / exe.filename()).string();
}

Json Updater::install() {
  std::lock_guard lock(mu_);
  // Needs both a check that found an update and a download that passed verification.
  if (!pending_ || downloaded_.empty()) throw CommandError("Aucune mise à jour téléchargée.");
  // Packaged installs return here without touching any installed file.
  if (package_managed(config_.exe_path)) return hand_to_installer(*pending_, downloaded_);
  swap_in(downloaded_);
  std::error_code ec;
  // The download folder is removed and downloaded_ cleared, so a second install refuses until a
  // new download; restart_into_ stays for restart(). If swap_in throws, both are kept and install
  // can be tried again.
  fs::remove_all(work_dir_, ec);
  work_dir_.clear();
  downloaded_.clear();
  return Json{{"handedOff", false}};
}

void Updater::restart() {
  std::lock_guard lock(mu_);
  // Saved before the new one starts, so that it reads what this one wrote last.
  if (config_.save_page) config_.save_page();
  os::SpawnOptions options;
  // Without a swapped-in executable, the running one is started again; the saved arguments follow
  // argv[0].
  options.argv = {restart_into_.empty() ? config_.exe_path : restart_into_};
  options.argv.insert(options.argv.end(), config_.args.begin(), config_.args.end());
  options.env = os::merged_environment({});
  // The new process gets no standard input or output of ours.
  options.in = options.out = options.err = os::Stdio::Null;
  try {
    os::spawn_detached(options);
  } catch (const os::OsError& e) {
    throw CommandError(std::string("Redémarrage impossible : ") + e.what());
  }
  // Reached only when the spawn succeeded; a failed spawn leaves the window open and throws.
  if (config_.quit) config_.quit();
}

void Updater::remove_previous() const {
  // Nothing is cleaned for packaged installs or when the executable's path is unknown.
  if (config_.exe_path.empty() || package_managed(config_.exe_path)) return;
  // "/home/u/apps/skerrow/skerrow" gives "/home/u/apps/skerrow.old".
  fs::path old = fs::path(config_.exe_path).parent_path().string() + ".old";
  std::error_code ec;
  // Only a folder that carries the mark is deleted, and removal errors are ignored.
  if (fs::exists(old / kPreviousMark, ec)) fs::remove_all(old, ec);
}

std::shared_ptr<Updater> register_commands(HostServices& host, Config config) {
  // A raw pointer to host.events is kept, so the host must outlive the updater.
  auto updater = std::make_shared<Updater>(std::move(config), &host.events);
  // Each lambda holds a shared_ptr, so the updater lives as long as any registered command.
  host.registry.add("update_check", Lane::Async, [updater](const Args&) { return updater->check(); });
  host.registry.add("update_download", Lane::Async, [updater](const Args&) -> Json {
    updater->download();
    return nullptr;
  });
  host.registry.add("update_install", Lane::Async, [updater](const Args&) { return updater->install(); });
  host.registry.add("update_restart", Lane::Async, [updater](const Args&) -> Json {
    updater->restart();
    return nullptr;
  });
  return updater;
}

void register_commands(HostServices& host) {
  auto updater = register_commands(host, config_from_build(host));
  if (host.quit) updater->remove_previous();  // the app itself, not a test host
}

}  // namespace updater_commands
