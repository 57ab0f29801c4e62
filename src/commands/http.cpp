/*
 * Sends HTTP requests for the page through libcurl, with one easy handle per redirect hop so that
 * each hop's URL can be checked before it is fetched. fetch stores a cancel flag under the request
 * id, then runs a Transfer through on_header, on_body and on_progress: the first final head
 * answers the call, body bytes go out as http-chunk events, and http-end closes the stream once a
 * head was sent. The URL helpers after the anonymous namespace decide which hops may be taken and
 * which headers survive them. http.cancel only sets the shared flag, and the callbacks stop the
 * transfer when they see it.
 */
#include "commands/http.hpp"

#include <curl/curl.h>
#include <strings.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "os/base64.hpp"
#include "os/curl_options.hpp"
#include "os/web_client.hpp"

namespace http {
namespace {

// Hops 0 to 19 may follow a redirect; on hop 20 following is false, so that response is delivered
// as the answer even when it is a redirect.
constexpr int kMaxRedirects = 20;

// Runs curl_global_init once per process, on whichever thread calls fetch first, before any easy
// handle exists.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Returns "" when the part is missing or unreadable; callers treat an empty host as an unusable
// URL.
std::string url_part(CURLU* u, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(u, part, &text, 0) != CURLUE_OK || !text) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

// scheme://host:port, with the scheme's default port filled in; "" when unparsable.
std::string origin_of(const std::string& url) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
  if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  char* port = nullptr;
  if (curl_url_get(u.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) != CURLUE_OK || !port) return {};
  std::string out = url_part(u.get(), CURLUPART_SCHEME) + "://" + url_part(u.get(), CURLUPART_HOST) + ":" + port;
  curl_free(port);
  for (char& c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return out;
}

// Refuses every connection to a private or loopback address, once a redirect chain has
// passed through a public host.
curl_socket_t open_public_socket(void*, curlsocktype, curl_sockaddr* address) {
  // Runs on each address libcurl is about to connect to after name resolution, so the address
  // actually used is checked, not just the name.
  if (web_client::is_private_address(&address->addr)) return CURL_SOCKET_BAD;
  return socket(address->family, address->socktype, address->protocol);
}

// Request headers that never follow a redirect to another origin.
constexpr const char* kCredentialHeaders[] = {"authorization", "cookie", "proxy-authorization"};

// Requests in flight, by the page's request id, so that http.cancel can stop them.
std::mutex g_inflight_mu;
// The flag is shared with the Transfer callbacks, so they can read it without taking
// g_inflight_mu.
std::unordered_map<std::string, std::shared_ptr<std::atomic<bool>>> g_inflight;

// One per fetch, kept across all hops; head_sent therefore ensures reply is called at most once
// for the whole chain.
struct Transfer {
  EventSink* events;
  std::string request_id;
  Reply reply;
  std::shared_ptr<std::atomic<bool>> cancelled;
  bool head_sent = false;
  // The head being read (a redirect or a 1xx answer starts a new one).
  long status = 0;
  std::string status_text;
  Json headers = Json::array();
  // True while the head just ended is a redirect that will be followed; on_body then discards that
  // response's body.
  bool redirecting = false;
  bool following = true;
};

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// libcurl calls this once per header line, including the status line and the blank line that ends
// each head.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    t->headers = Json::array();
    t->redirecting = false;
    size_t sp = line.find(' ');
    // Example: "HTTP/1.1 404 Not Found" gives status 404 and statusText "Not Found"; "HTTP/2 200"
    // has no second space, so statusText is "".
    t->status = sp == std::string::npos ? 0 : std::strtol(line.c_str() + sp + 1, nullptr, 10);
    size_t sp2 = sp == std::string::npos ? sp : line.find(' ', sp + 1);
    t->status_text = sp2 == std::string::npos ? "" : line.substr(sp2 + 1);
  } else if (line.empty()) {
    // A 1xx head such as 100 Continue ends without an answer; the next status line starts the real
    // head.
    if (t->status >= 100 && t->status < 200) return size * count;
    bool has_location = false;
    for (const auto& h : t->headers) {
      if (strcasecmp(h[0].get<std::string>().c_str(), "location") == 0) has_location = true;
    }
    // A redirect status without a Location header is delivered as the final answer.
    if (t->following && is_redirect(t->status) && has_location) {
      t->redirecting = true;
    } else if (!t->head_sent) {
      t->head_sent = true;
      t->reply(Outcome::success(Json{{"status", t->status}, {"statusText", t->status_text}, {"headers", t->headers}}));
    }
  } else {
    // Lines without a colon are ignored; leading blanks of the value are trimmed, and duplicates
    // and their order are kept as [name, value] pairs.
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      size_t start = line.find_first_not_of(" \t", colon + 1);
      std::string value = start == std::string::npos ? "" : line.substr(start);
      t->headers.push_back(Json::array({name, value}));
    }
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // Returning fewer bytes than given makes libcurl abort the transfer, which fetch then reports as
  // a cancel.
  if (*t->cancelled) return 0;
  if (!t->redirecting && size * count > 0) {
    t->events->emit("http-chunk",
                    Json{{"requestId", t->request_id}, {"data", base64::encode(std::string_view(data, size * count))}});
  }
  return size * count;
}

// A non-zero return aborts the transfer; this catches a cancel even while no body bytes arrive.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return *static_cast<Transfer*>(user)->cancelled ? 1 : 0;
}

void fetch(EventSink& events, const Args& args, Reply reply) {
  global_init();
  std::string request_id = args.str("requestId");
  std::string url = args.str("url");
  std::string method = args.opt_str("method").value_or("GET");
  auto headers = args.opt_string_map("headers").value_or(std::map<std::string, std::string>{});
  auto body_text = base64::decode(args.opt_str("body").value_or(""));
  if (!body_text) throw CommandError("corps de requête invalide : Base64 attendu");
  std::string body = std::move(*body_text);
  // Presence, not content: a "body" argument that decodes to nothing still counts as a body.
  bool has_body = args.opt_str("body").has_value();
  std::vector<std::string> secret_headers = args.opt_strings("secretHeaders").value_or(std::vector<std::string>{});
  secret_headers.insert(secret_headers.end(), std::begin(kCredentialHeaders), std::end(kCredentialHeaders));
  bool public_only = false;  // once the chain has passed a public host
  for (char& c : method) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));

  if (!url_allowed(url)) throw CommandError("URL non autorisée : " + url);

  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(g_inflight_mu);
    g_inflight[request_id] = cancelled;
  }
  struct Unregister {
    std::string id;
    ~Unregister() {
      std::lock_guard lock(g_inflight_mu);
      g_inflight.erase(id);
    }
  } unregister{request_id};

  Transfer t;
  t.events = &events;
  t.request_id = request_id;
  t.reply = reply;
  t.cancelled = cancelled;
  std::string error;
  for (int hop = 0;; ++hop) {
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> list(nullptr, curl_slist_free_all);
    for (const auto& [name, value] : headers) {
      // A "Name;" line makes libcurl send the header with an empty value, where "Name:" would
      // remove it.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      list.reset(curl_slist_append(list.release(), line.c_str()));
    }
    char errbuf[CURL_ERROR_SIZE] = {0};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    // A model may think for minutes before its first byte: the page watches its streams for
    // inactivity and cancels them, so only keep-alive here.
    curl_options::apply(c, std::nullopt);
    // An empty string accepts every encoding libcurl supports and decodes it, so the chunks carry
    // decoded bytes.
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    // Set only from the hop after the chain has passed a public host.
    if (public_only) curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_public_socket);
    if (method == "HEAD") {
      curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (method != "GET" || has_body) {
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
      if (has_body || method == "POST" || method == "PUT" || method == "PATCH") {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      }
    }
    t.following = hop < kMaxRedirects;

    CURLcode rc = curl_easy_perform(c);
    // Checked before rc because a cancelled transfer ends with an abort error code, which would
    // otherwise be reported as a failure.
    if (*cancelled) {
      error = "Requête annulée";
      break;
    }
    if (rc != CURLE_OK) {
      error = "Échec de la requête HTTP : " + std::string(*errbuf ? errbuf : curl_easy_strerror(rc));
      break;
    }
    if (!t.redirecting) break;

    // Each hop of a redirect must stay inside the allowed scope too.
    char* next = nullptr;
    // The Location target resolved against the current URL; when it is missing, the loop ends and,
    // with no head sent, the call fails.
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next);
    if (!next) break;
    std::string from = url;
    url = next;
    if (!url_allowed(url)) {
      error = "URL non autorisée : " + url;
      break;
    }
    if (!redirect_allowed(from, url, public_only)) {
      error = "Redirection refusée vers une adresse locale : " + url;
      break;
    }
    // Runs after the checks, so a refused hop keeps its headers but is never sent.
    if (!same_origin(from, url)) drop_headers(headers, secret_headers);
    // 303 always, and 301 or 302 after POST, turn into GET without a body; HEAD stays HEAD. The
    // header map is case-sensitive, hence both spellings.
    if (t.status == 303 || ((t.status == 301 || t.status == 302) && method == "POST")) {
      method = method == "HEAD" ? "HEAD" : "GET";
      has_body = false;
      body.clear();
      headers.erase("content-type");
      headers.erase("Content-Type");
    }
  }

  // Without a head the call itself fails; once it was answered, any error travels in http-end
  // instead.
  if (!t.head_sent) {
    if (error.empty()) error = "Échec de la requête HTTP : réponse sans en-têtes";
    reply(Outcome::failure(error));
    return;
  }
  Json end{{"requestId", request_id}};
  if (!error.empty()) end["error"] = error;
  events.emit("http-end", std::move(end));
}

}  // namespace

// An unparsable `a` is never the same origin, even as an identical string.
bool same_origin(const std::string& a, const std::string& b) {
  std::string oa = origin_of(a);
  return !oa.empty() && oa == origin_of(b);
}

// Exceptions other than PrivateAddressRefused propagate to the caller.
bool host_is_private(const std::string& url) {
  try {
    web_client::check_public_host(url);
    return false;
  } catch (const web_client::PrivateAddressRefused&) {
    return true;
  }
}

// Example: a chain starting on localhost may go anywhere until it leaves a public host; after that
// the flag stays true and any private target is refused.
bool redirect_allowed(const std::string& from, const std::string& to, bool& passed_public) {
  passed_public = passed_public || !host_is_private(from);
  return !passed_public || !host_is_private(to);
}

void drop_headers(std::map<std::string, std::string>& headers, const std::vector<std::string>& names) {
  for (auto it = headers.begin(); it != headers.end();) {
    bool secret = false;
    for (const auto& name : names) secret = secret || strcasecmp(name.c_str(), it->first.c_str()) == 0;
    it = secret ? headers.erase(it) : std::next(it);
  }
}

bool url_allowed(const std::string& url) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
  if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  std::string scheme = url_part(u.get(), CURLUPART_SCHEME);
  std::string host = url_part(u.get(), CURLUPART_HOST);
  if (host.empty()) return false;
  if (strcasecmp(scheme.c_str(), "https") == 0) return true;
  if (strcasecmp(scheme.c_str(), "http") != 0) return false;
  return strcasecmp(host.c_str(), "localhost") == 0 || host == "127.0.0.1";
}

void register_commands(HostServices& host) {
  EventSink* events = &host.events;
  host.registry.add_replying("http.fetch", Lane::Async,
                             [events](const Args& args, Reply reply) { fetch(*events, args, std::move(reply)); });
  // An unknown or finished id is ignored, so a late cancel is harmless; the running fetch notices
  // the flag at its next callback.
  host.registry.add("http.cancel", Lane::Caller, [](const Args& args) -> Json {
    std::string id = args.str("requestId");
    std::lock_guard lock(g_inflight_mu);
    if (auto it = g_inflight.find(id); it != g_inflight.end()) *it->second = true;
    return nullptr;
  });
}

}  // namespace http
