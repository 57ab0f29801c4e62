// Installing the local model server into the app's own folder: the official release
// archive, downloaded over HTTPS and unpacked without root.
#include <curl/curl.h>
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
#include "os/web_client.hpp"

namespace ollama_commands {
namespace {

constexpr long kConnectTimeoutSeconds = 20;
constexpr std::chrono::milliseconds kEventSpacing{120};

struct Download {
  CURL* curl = nullptr;
  FILE* file = nullptr;
  uint64_t received = 0;
  uint64_t total = 0;
  bool head_seen = false;
  bool success = false;  // a 2xx answer: its body is the archive
  std::string write_error;
  std::chrono::steady_clock::time_point last_event;
  std::function<void(uint64_t, uint64_t)> progress;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* d = static_cast<Download*>(user);
  size_t n = size * count;
  auto now = std::chrono::steady_clock::now();
  if (!d->head_seen) {
    d->head_seen = true;
    long status = 0;
    curl_easy_getinfo(d->curl, CURLINFO_RESPONSE_CODE, &status);
    d->success = status >= 200 && status <= 299;
    if (!d->success) return 0;  // refused: reported from the status
    curl_off_t length = -1;
    curl_easy_getinfo(d->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    d->total = length > 0 ? static_cast<uint64_t>(length) : 0;
    d->progress(0, d->total);
    d->last_event = now;
  }
  if (std::fwrite(data, 1, n, d->file) != n) {
    d->write_error = std::strerror(errno);
    return 0;
  }
  d->received += n;
  if (now - d->last_event > kEventSpacing) {
    d->last_event = now;
    d->progress(d->received, d->total);
  }
  return n;
}

// Downloads `url` into `path`, sending progress; throws CommandError with the error texts
// of the server manager.
void download(const std::string& url, const std::string& path, const std::string& ca_file,
              const std::function<void(uint64_t, uint64_t)>& progress) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) throw CommandError("client HTTP indisponible");
  Download d;
  d.curl = curl.get();
  d.progress = progress;
  d.file = std::fopen(path.c_str(), "wb");
  if (!d.file) throw CommandError(std::strerror(errno));
  std::unique_ptr<FILE, int (*)(FILE*)> closer(d.file, std::fclose);
  curl_easy_setopt(d.curl, CURLOPT_URL, url.c_str());
  // HTTPS only, also after a redirect; the certificate is always checked.
  curl_easy_setopt(d.curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(d.curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(d.curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(d.curl, CURLOPT_MAXREDIRS, 8L);
  curl_easy_setopt(d.curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(d.curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_file.empty()) curl_easy_setopt(d.curl, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(d.curl, CURLOPT_USERAGENT, "Skerrow");
  curl_easy_setopt(d.curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(d.curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(d.curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(d.curl, CURLOPT_WRITEDATA, &d);
  CURLcode rc = curl_easy_perform(d.curl);
  if (!d.write_error.empty()) throw CommandError(d.write_error);
  long status = 0;
  curl_easy_getinfo(d.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status != 0 && (status < 200 || status > 299)) {
    throw CommandError("Téléchargement refusé (HTTP " + std::to_string(status) + " " +
                       web_client::canonical_reason(status) + ")");
  }
  if (rc != CURLE_OK) {
    std::string prefix = d.head_seen ? "Téléchargement interrompu : " : "Téléchargement impossible : ";
    throw CommandError(prefix + curl_easy_strerror(rc));
  }
  if (!d.head_seen) progress(0, 0);  // an empty body
  if (std::fflush(d.file) != 0) throw CommandError(std::strerror(errno));
  progress(d.received, std::max(d.total, d.received));
}

}  // namespace

std::string release_url() {
  struct utsname u;
  if (::uname(&u) != 0) return {};
  std::string machine = u.machine;
  if (machine == "x86_64") return "https://ollama.com/download/ollama-linux-amd64.tgz";
  if (machine == "aarch64") return "https://ollama.com/download/ollama-linux-arm64.tgz";
  return {};
}

std::string LocalServer::install_unlocked() {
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
  download(config_.download_url, archive, config_.ca_file,
           [this](uint64_t received, uint64_t total) { emit("download", received, total, nullptr); });

  emit("install", 0, 0, nullptr);
  std::error_code ec;
  std::filesystem::path target(config_.install_dir);
  std::filesystem::create_directories(target.parent_path(), ec);
  // Unpacked beside its final place, then renamed: nothing half-written is ever in use.
  std::string fresh = config_.install_dir + ".new";
  std::filesystem::remove_all(fresh, ec);
  try {
    archive_unpack::unpack(archive, fresh);
  } catch (const archive_unpack::Refused& e) {
    throw CommandError(std::string("Installation impossible : ") + e.what());
  }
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
  std::filesystem::rename(config_.install_dir, old, ec);
  std::filesystem::rename(fresh, config_.install_dir, ec);
  if (ec) {
    std::filesystem::remove_all(fresh, ec);
    throw CommandError("Installation impossible : " + ec.message());
  }
  std::filesystem::remove_all(old, ec);

  emit("start", 0, 0, nullptr);
  wait_for_answer(config_.answer_limit_after_install, nullptr);
  std::string version = start_unlocked(false);
  emit("done", 0, 0, version);
  return version;
}

}  // namespace ollama_commands
