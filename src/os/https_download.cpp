/*
 * Downloads the body of a URL with libcurl, allowing HTTPS for both the first request and every
 * redirect, with peer and host certificates checked. to_file and to_string each fill a Transfer
 * with a write sink and hand it to perform, which sets up an easy handle and points the body
 * callback at that Transfer. on_body reads the status when the first chunk arrives, enforces
 * max_bytes, feeds the sink and spaces out progress reports. Once curl returns, perform turns a
 * sink or size error, a non-2xx status, or a curl error into Failed, checked in that order.
 */
#include "os/https_download.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "os/web_client.hpp"

namespace https_download {
namespace {

constexpr long kConnectTimeoutSeconds = 20;
// While the body arrives, progress is reported only when more than 120 ms have passed since the
// last report: with the head at 0 ms and chunks at 50 and 130 ms, only the 130 ms chunk reports.
constexpr std::chrono::milliseconds kEventSpacing{120};

// State shared by perform and on_body through CURLOPT_WRITEDATA; it lives on the caller's stack
// for the whole transfer.
struct Transfer {
  CURL* curl = nullptr;
  const Request* request = nullptr;
  std::function<bool(const char*, size_t)> write;  // false: stop, write_error says why
  uint64_t received = 0;
  uint64_t total = 0;
  bool head_seen = false;
  bool success = false;  // a 2xx answer: its body is what was asked for
  std::string write_error;
  std::chrono::steady_clock::time_point last_event;
};

void report(const Transfer& t, uint64_t received, uint64_t total) {
  if (t.request->progress) t.request->progress(received, total);
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  auto now = std::chrono::steady_clock::now();
  // The first chunk means the head is complete, so the status can be read here. Returning 0 makes
  // curl abort; perform then reports the refusal from the status, because write_error stays empty.
  if (!t->head_seen) {
    t->head_seen = true;
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    t->success = status >= 200 && status <= 299;
    if (!t->success) return 0;  // refused: reported from the status
    curl_off_t length = -1;
    curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // curl gives -1 when the length is unknown; 0 is also treated as unknown.
    t->total = length > 0 ? static_cast<uint64_t>(length) : 0;
    report(*t, 0, t->total);
    t->last_event = now;
  }
  uint64_t limit = t->request->max_bytes;
  // This refuses both an announced length above the limit, before any byte reaches the sink, and a
  // running total that would pass it: with limit 1000, 900 received and a chunk of 200, 1100 >
  // 1000 refuses.
  if (limit && (t->received + n > limit || t->total > limit)) {
    t->write_error = "Téléchargement refusé : fichier trop volumineux.";
    return 0;
  }
  if (!t->write(data, n)) return 0;
  t->received += n;
  if (now - t->last_event > kEventSpacing) {
    t->last_event = now;
    report(*t, t->received, t->total);
  }
  return n;
}

void perform(Transfer& t) {
  static std::once_flag once;
  // Global curl setup runs once per process, even when several threads download at once.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  // The handle is cleaned up on every exit, including the throws below.
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) throw Failed("client HTTP indisponible");
  t.curl = curl.get();
  const Request& r = *t.request;
  curl_easy_setopt(t.curl, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(t.curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(t.curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(t.curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(t.curl, CURLOPT_MAXREDIRS, 8L);
  curl_easy_setopt(t.curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(t.curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!r.ca_file.empty()) curl_easy_setopt(t.curl, CURLOPT_CAINFO, r.ca_file.c_str());
  curl_easy_setopt(t.curl, CURLOPT_USERAGENT, "Skerrow");
  curl_easy_setopt(t.curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  if (r.total_timeout.count() > 0) {
    curl_easy_setopt(t.curl, CURLOPT_TIMEOUT_MS, static_cast<long>(r.total_timeout.count()));
  }
  curl_options::apply(t.curl, r.stall);
  curl_easy_setopt(t.curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(t.curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(t.curl, CURLOPT_WRITEDATA, &t);
  char errbuf[CURL_ERROR_SIZE] = {0};  // says which limit a stalled transfer hit
  curl_easy_setopt(t.curl, CURLOPT_ERRORBUFFER, errbuf);
  CURLcode rc = curl_easy_perform(t.curl);
  // The sink's or size error comes first: it explains the write error that curl reports. A status
  // of 0 means no answer was received.
  if (!t.write_error.empty()) throw Failed(t.write_error);
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status != 0 && (status < 200 || status > 299)) {
    throw Failed("Téléchargement refusé (HTTP " + std::to_string(status) + " " + web_client::canonical_reason(status) +
                 ")");
  }
  if (rc != CURLE_OK) {
    // head_seen separates a transfer cut off during the body from one that never got a body.
    std::string prefix = t.head_seen ? "Téléchargement interrompu : " : "Téléchargement impossible : ";
    throw Failed(prefix + (*errbuf ? errbuf : curl_easy_strerror(rc)));
  }
  // With an empty body, on_body never ran, so the first progress call is made here.
  if (!t.head_seen) report(t, 0, 0);  // an empty body
}

}  // namespace

void to_file(const Request& request, const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) throw Failed(std::strerror(errno));
  std::unique_ptr<FILE, int (*)(FILE*)> closer(file, std::fclose);
  Transfer t;
  t.request = &request;
  // Captures t by reference so that a failed fwrite can record errno's text for perform to throw.
  t.write = [&](const char* data, size_t n) {
    if (std::fwrite(data, 1, n, file) == n) return true;
    t.write_error = std::strerror(errno);
    return false;
  };
  perform(t);
  // Flushing surfaces buffered write errors before success is reported.
  if (std::fflush(file) != 0) throw Failed(std::strerror(errno));
  // When the size was unknown, total is 0, so this gives (received, received): 5000 bytes received
  // reports (5000, 5000).
  report(t, t.received, std::max(t.total, t.received));
}

std::string to_string(const Request& request) {
  std::string body;
  Transfer t;
  t.request = &request;
  t.write = [&](const char* data, size_t n) {
    body.append(data, n);
    return true;
  };
  perform(t);
  report(t, t.received, std::max(t.total, t.received));
  return body;
}

}  // namespace https_download
