#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 helpers shared by everything that turns outside bytes into text.
namespace utf8 {

// True when the bytes are well-formed UTF-8.
bool valid(std::string_view bytes);

// The bytes as UTF-8, each ill-formed sequence (each maximal invalid subpart) replaced
// by U+FFFD. Valid input comes back unchanged, a byte-order mark included.
std::string lossy(std::string_view bytes);

// The first max_chars scalar values of valid UTF-8 text.
std::string_view prefix(std::string_view text, size_t max_chars);

// Bytes in the named charset (a Content-Type label such as "iso-8859-1") as UTF-8. An empty,
// unknown or UTF-8 label, or bytes the charset cannot decode, fall back to lossy().
std::string from_charset(std::string_view bytes, std::string_view charset);

// Unicode White_Space (not only ASCII: no-break space, ideographic space…).
bool is_space(char32_t c);

// Split at every run of white space and joined again with single spaces; no white space at
// either end. The input must be valid UTF-8.
std::string collapse(std::string_view text);

// The text without its trailing (or leading) white space. The input must be valid UTF-8.
std::string_view trim_end(std::string_view text);
std::string_view trim_start(std::string_view text);

}  // namespace utf8
