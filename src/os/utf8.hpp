#pragma once
#include <string>
#include <string_view>

// UTF-8 helpers shared by everything that turns outside bytes into text.
namespace utf8 {

// The bytes as UTF-8, each invalid sequence (maximal invalid subpart) becoming U+FFFD.
std::string lossy(std::string_view bytes);

// True when the bytes are well-formed UTF-8 (NUL included), i.e. lossy() leaves them unchanged.
bool valid(std::string_view bytes);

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
