#pragma once
#include <string>

#include "bridge/registry.hpp"

// HTTP sent by the host on the page's behalf: the head answers the call, the body follows
// as `http-chunk` events ({requestId, data} in Base64) and one `http-end` event
// ({requestId} plus `error` when the body failed or was cancelled).
namespace http {

// Any https URL; plain http only to localhost or 127.0.0.1, any port; nothing else.
bool url_allowed(const std::string& url);

void register_commands(HostServices& host);

}  // namespace http
