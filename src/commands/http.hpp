#pragma once
#include <map>
#include <string>
#include <vector>

#include "bridge/registry.hpp"

// HTTP sent by the host on the page's behalf: the head answers the call, the body follows
// as `http-chunk` events ({requestId, data} in Base64) and one `http-end` event
// ({requestId} plus `error` when the body failed or was cancelled). Redirects are followed
// hop by hop: a hop to another origin loses Authorization, Cookie, Proxy-Authorization and
// the headers named in the optional `secretHeaders` argument, and a chain that has passed a
// public host never reaches a private or loopback address.
namespace http {

// Any https URL; plain http only to localhost or 127.0.0.1, any port; nothing else.
bool url_allowed(const std::string& url);

// Same scheme, host and port (default ports filled in).
bool same_origin(const std::string& a, const std::string& b);

// Whether the URL's host resolves to a private or loopback address.
bool host_is_private(const std::string& url);

// Whether a redirect from `from` may go on to `to`: once a chain has passed a public host
// it never reaches a private or loopback one. `passed_public` holds that state for the
// chain and is updated with `from`.
bool redirect_allowed(const std::string& from, const std::string& to, bool& passed_public);

// Removes the headers with these names, whatever their case.
void drop_headers(std::map<std::string, std::string>& headers, const std::vector<std::string>& names);

void register_commands(HostServices& host);

}  // namespace http
