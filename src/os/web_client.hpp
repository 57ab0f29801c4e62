#pragma once
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// The HTTP client of the web commands: a browser's user agent, 20 s for the whole request,
// at most 8 redirects, http and https only. Built anew for each request.
namespace web_client {

inline constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0 Safari/537.36";
inline constexpr long kTimeoutMs = 20000;
inline constexpr int kMaxRedirects = 8;

struct Request {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  // When false, no connection is made to a loopback, private, link-local or unspecified
  // address, whatever name led there (checked on every connection, so on every redirect).
  bool allow_private = false;
  // Which addresses count as private; unset: is_private_address.
  std::function<bool(const sockaddr*)> refused;
  // Bodies longer than this throw BodyTooLarge.
  std::optional<size_t> max_body;
  // For the whole request, redirects included.
  std::chrono::milliseconds timeout{kTimeoutMs};
};

struct Response {
  std::string url;  // after redirects
  long status = 0;
  std::string reason;        // the status line's phrase ("" over HTTP/2)
  std::string content_type;  // raw header value, "" when absent
  std::string body;
};

// A transport failure, with the client's own text.
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct PrivateAddressRefused : std::runtime_error {
  explicit PrivateAddressRefused(std::string host_name)
      : std::runtime_error("Adresse réseau privée refusée : " + host_name), host(std::move(host_name)) {}
  std::string host;
};
struct BodyTooLarge : std::runtime_error {
  explicit BodyTooLarge(long status_code) : std::runtime_error("body too large"), status(status_code) {}
  long status;  // of the response whose body was too large
};

// A GET request. Throws Error, PrivateAddressRefused or BodyTooLarge.
Response get(const Request& request);

// Any address that is not ordinary public unicast: loopback, private, shared, link-local,
// unspecified, documentation, benchmarking, multicast, reserved, broadcast, unique local
// and the like. IPv6 forms that carry an IPv4 address (mapped, compatible, NAT64, 6to4)
// are judged by that address.
bool is_private_address(const sockaddr* address);

// The host part of an http(s) URL ("" when it has none).
std::string host_of(const std::string& url);

// Refuses (PrivateAddressRefused) a URL whose host resolves to any refused address (by
// default the private ones); a name that does not resolve passes (the request then fails
// on its own).
void check_public_host(const std::string& url,
                       const std::function<bool(const sockaddr*)>& refused = is_private_address);

// The standard reason phrase of a status code ("" when unknown).
std::string canonical_reason(long status);

}  // namespace web_client
