/*
 * Fetches http and https URLs with libcurl without connecting to non-public addresses, and decides
 * which IPv4 and IPv6 addresses count as non-public. get drives one easy handle through a loop of
 * hops, following redirects itself so that the whole chain shares one deadline. curl's header,
 * body and socket callbacks record into one Transfer, which get reads after each hop.
 * check_public_host applies a caller's test to a URL's resolved addresses before any fetch.
 */
#include "os/web_client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>

#include "os/curl_options.hpp"

namespace web_client {
namespace {

// curl_global_init must come before other curl calls and is not thread-safe, so call_once runs it
// once for whichever caller comes first.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Only these codes are followed; 300 and 304 come back as final responses.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Shared by the callbacks of one get call across all of its hops, so the per-head fields are reset
// by on_header, not by get.
struct Transfer {
  const Request* request = nullptr;
  Response* response = nullptr;
  // The head being read: a redirect or a 1xx answer starts a new one.
  long status = 0;
  std::string reason;
  std::string content_type;
  bool has_location = false;
  bool head_done = false;
  // Raised by callbacks that abort the transfer; get turns each into its own exception.
  bool private_refused = false;
  bool too_large = false;
};

// Called once per header line of every head, blank terminator included. Returning anything but
// size * count would abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // Fields from the previous head are dropped. "HTTP/1.1 404 Not Found" gives 404 and "Not Found",
  // while "HTTP/2 200" leaves the reason empty.
  if (line.rfind("HTTP/", 0) == 0) {
    t->status = 0;
    t->reason.clear();
    t->content_type.clear();
    t->has_location = false;
    t->head_done = false;
    size_t sp = line.find(' ');
    if (sp != std::string::npos) {
      t->status = std::strtol(line.c_str() + sp + 1, nullptr, 10);
      size_t sp2 = line.find(' ', sp + 1);
      if (sp2 != std::string::npos) t->reason = line.substr(sp2 + 1);
    }
  } else if (line.empty()) {
    // A 1xx head is interim; the real head follows it.
    t->head_done = !(t->status >= 100 && t->status < 200);
  } else if (size_t colon = line.find(':'); colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    size_t start = line.find_first_not_of(" \t", colon + 1);
    std::string value = start == std::string::npos ? "" : line.substr(start);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    if (strcasecmp(name.c_str(), "content-type") == 0) t->content_type = value;
    if (strcasecmp(name.c_str(), "location") == 0) t->has_location = true;
  }
  return size * count;
}

// Receives the body after curl has decoded any content encoding, so max_body bounds the decoded
// size.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (is_redirect(t->status) && t->has_location) return n;  // followed, its body is not wanted
  // With max_body 1000, 900 bytes kept and a 200-byte chunk, 1100 exceeds the limit. Returning 0
  // makes curl stop with a write error, and get throws BodyTooLarge. No max_body means no limit.
  if (t->request->max_body && t->response->body.size() + n > *t->request->max_body) {
    t->too_large = true;
    return 0;
  }
  t->response->body.append(data, n);
  return n;
}

// Runs for each address curl connects to, after name resolution, so the test sees the address
// actually reached. A caller's refused predicate replaces is_private_address, and allow_private
// skips both.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  const Request& r = *t->request;
  if (!r.allow_private && (r.refused ? r.refused(&address->addr) : is_private_address(&address->addr))) {
    t->private_refused = true;
    return CURL_SOCKET_BAD;
  }
  return socket(address->family, address->socktype, address->protocol);
}

// Whether a falls in prefix/bits (both in host order).
bool in_v4(uint32_t a, uint32_t prefix, int bits) {
  // Compares only the top bits: with a = 0x12345678, prefix 0x12000000 and bits 8, both shift to
  // 0x12. The table entries use 4 to 24 bits, keeping the shift below 32.
  return (a >> (32 - bits)) == (prefix >> (32 - bits));
}

uint32_t v4_at(const uint8_t* b) {
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

// Every IPv4 block that is not ordinary public unicast: this network, private, shared
// (carrier-grade NAT), loopback, link-local, protocol assignments, documentation,
// benchmarking, the 6to4 relay, multicast, reserved and broadcast.
bool v4_private(uint32_t a) {
  static constexpr struct {
    uint32_t prefix;
    int bits;
  } kBlocks[] = {
      {0x00000000, 8},  {0x0A000000, 8},  {0x64400000, 10}, {0x7F000000, 8},  {0xA9FE0000, 16},
      {0xAC100000, 12}, {0xC0000000, 24}, {0xC0000200, 24}, {0xC0586300, 24}, {0xC0A80000, 16},
      {0xC6120000, 15}, {0xC6336400, 24}, {0xCB007100, 24}, {0xE0000000, 4},  {0xF0000000, 4},
  };
  return std::any_of(std::begin(kBlocks), std::end(kBlocks),
                     [a](const auto& block) { return in_v4(a, block.prefix, block.bits); });
}

// b holds the 16 address bytes in network order. A matching 12-byte prefix hands the decision to
// the embedded IPv4 address.
bool v6_private(const uint8_t* b) {
  static constexpr uint8_t kZero[12] = {};
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  static constexpr uint8_t kTranslated[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0};
  static constexpr uint8_t kNat64[12] = {0, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
  // Forms that carry an IPv4 address in their last 32 bits reach that address: IPv4-
  // compatible (with :: and ::1), IPv4-mapped, IPv4-translated and the well-known NAT64
  // prefix.
  for (const uint8_t* prefix : {kZero, kMapped, kTranslated, kNat64}) {
    if (std::memcmp(b, prefix, 12) == 0) {
      uint32_t v4 = v4_at(b + 12);
      if (prefix == kZero && v4 <= 1) return true;  // :: and ::1
      return v4_private(v4);
    }
  }
  // 6to4 reaches the IPv4 address that follows its prefix.
  if (b[0] == 0x20 && b[1] == 0x02) return v4_private(v4_at(b + 2));
  // Only global unicast (2000::/3) is public; that leaves out the discard prefix, local-use
  // NAT64, unique local, link-local, site-local and multicast.
  if ((b[0] & 0xE0) != 0x20) return true;
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] < 0x02) return true;                   // 2001::/23 protocol assignments
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8) return true;  // 2001:db8::/32 documentation
  if (b[0] == 0x3F && b[1] == 0xFF && (b[2] & 0xF0) == 0) return true;            // 3fff::/20 documentation
  return false;
}

}  // namespace

bool is_private_address(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    return v4_private(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
  }
  // Other address families are not classed as private.
  if (address->sa_family != AF_INET6) return false;
  return v6_private(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr.s6_addr);
}

// Empty when curl's URL parser rejects the URL or finds no host.
std::string host_of(const std::string& url) {
  global_init();
  std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
  if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  char* host = nullptr;
  if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) return {};
  std::string out(host);
  curl_free(host);
  return out;
}

// Throws PrivateAddressRefused when refused accepts any resolved address, so one private address
// among public ones is enough. An empty host or a failed lookup returns without throwing.
void check_public_host(const std::string& url, const std::function<bool(const sockaddr*)>& refused) {
  std::string host = host_of(url);
  std::string name = host;
  // The host of an IPv6 literal keeps its brackets, which are stripped before getaddrinfo.
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  if (name.empty()) return;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return;
  bool any_refused = false;
  for (addrinfo* a = found; a; a = a->ai_next) any_refused = any_refused || refused(a->ai_addr);
  freeaddrinfo(found);
  if (any_refused) throw PrivateAddressRefused(host);
}

// Throws Error on curl failure, timeout or too many redirects, PrivateAddressRefused when a
// connection is refused, and BodyTooLarge past max_body.
Response get(const Request& request) {
  global_init();
  Response response;
  Transfer t;
  t.request = &request;
  t.response = &response;
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(nullptr, curl_slist_free_all);
  // curl_slist_append returns the new list head, so ownership is released into each call and taken
  // back.
  for (const auto& h : request.headers) headers.reset(curl_slist_append(headers.release(), h.c_str()));
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  // No signals for timeouts, as libcurl requires when it is used from several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
  // An empty string accepts every encoding curl supports and makes curl decode the body.
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A proxy would hide the address actually reached from the private-address check.
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &t);
  curl_options::apply(c, std::nullopt);  // the whole request has its deadline below

  // Redirects are followed here rather than by curl so that the whole chain shares one
  // deadline and each hop's host is known when a connection is refused.
  auto deadline = std::chrono::steady_clock::now() + request.timeout;
  std::string url = request.url;
  for (int hop = 0;; ++hop) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A hop that starts with no time left fails before any request; otherwise its curl timeout is
    // the time remaining.
    if (left.count() <= 0) {
      throw Error("Operation timed out after " + std::to_string(request.timeout.count()) + " milliseconds");
    }
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    errbuf[0] = 0;
    // Each hop starts with an empty body, so only the final response's bytes are returned.
    response.body.clear();
    CURLcode rc = curl_easy_perform(c);
    // Checked before rc, because these aborts also make curl report an error code that would hide
    // their cause.
    if (t.private_refused) throw PrivateAddressRefused(host_of(url));
    if (t.too_large) throw BodyTooLarge(t.status);
    if (rc != CURLE_OK) throw Error(*errbuf ? errbuf : curl_easy_strerror(rc));

    char* next = nullptr;
    // REDIRECT_URL is the Location resolved against the current URL. A redirect status without one
    // is returned as final, with its body kept by on_body.
    if (is_redirect(t.status) && curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next) {
      // hop counts from 0: with kMaxRedirects of 5, five redirects are followed and the sixth
      // throws.
      if (hop == kMaxRedirects) throw Error("Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed");
      url = next;
      continue;
    }
    char* effective = nullptr;
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
    // The effective URL is this last hop's; url is only a fallback.
    response.url = effective ? effective : url;
    response.status = t.status;
    response.reason = t.reason;
    response.content_type = t.content_type;
    return response;
  }
}

// The standard reason phrase for a status code, or empty for unlisted codes such as 306.
std::string canonical_reason(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "";
  }
}

}  // namespace web_client
