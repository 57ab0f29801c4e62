#pragma once
#include <webkit2/webkit2.h>
#include <string>

// Serves the front end stored in the executable under app://localhost/.
namespace assets {
inline constexpr const char* kOrigin = "app://localhost";
const char* mime_type(const std::string& path);
void register_scheme(WebKitWebContext* context);
}  // namespace assets
