#pragma once
#include <webkit2/webkit2.h>
#include <string>

// Serves the front end stored in the executable under app://localhost/.
namespace assets {
inline constexpr const char* kOrigin = "app://localhost";
// The development server the page comes from with --dev.
inline constexpr const char* kDevOrigin = "http://127.0.0.1:1420";
const char* mime_type(const std::string& path);
void register_scheme(WebKitWebContext* context);
}  // namespace assets
