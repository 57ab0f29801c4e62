#pragma once
#include <string>
#include <string_view>

// Bytes as UTF-8 text: each maximal invalid subsequence becomes one U+FFFD, so a
// multi-byte character cut in two gives one replacement character per piece.
std::string decode_utf8_lossy(std::string_view bytes);

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
