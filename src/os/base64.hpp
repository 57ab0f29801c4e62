#pragma once
#include <optional>
#include <string>
#include <string_view>

// Standard Base64 (with "=" padding), the form binary data takes across the bridge and in
// data URLs.
namespace base64 {
std::string encode(std::string_view bytes);
// Nothing when the text is not Base64. Line breaks and spaces are ignored.
std::optional<std::string> decode(std::string_view text);
}  // namespace base64
