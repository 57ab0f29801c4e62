#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 helpers for text that comes from files and programs.

// True when the bytes are well-formed UTF-8.
bool utf8_valid(std::string_view bytes);

// The bytes as UTF-8, each ill-formed sequence (each maximal invalid subpart) replaced
// by U+FFFD. Valid input comes back unchanged, a byte-order mark included.
std::string decode_utf8_lossy(std::string_view bytes);

// The first max_chars scalar values of valid UTF-8 text.
std::string_view utf8_prefix(std::string_view text, size_t max_chars);
