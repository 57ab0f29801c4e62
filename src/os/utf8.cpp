#include "os/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace {

// Length of the well-formed sequence at s[i], or 0 when it is ill-formed. On failure,
// *bad is the length of the maximal invalid subpart (at least 1) to replace.
size_t sequence_length(const unsigned char* s, size_t n, size_t i, size_t* bad) {
  unsigned char c = s[i];
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    *bad = 1;
    return 0;
  }
  size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= n) break;
    unsigned char b = s[i + k];
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) break;
  }
  if (k > need) return need + 1;
  *bad = k;
  return 0;
}

// Index of the first byte that is not ASCII, looking eight bytes at a time.
size_t ascii_run(const unsigned char* s, size_t n, size_t i) {
  while (i + 8 <= n) {
    uint64_t w;
    std::memcpy(&w, s + i, 8);
    if (w & 0x8080808080808080ULL) break;
    i += 8;
  }
  while (i < n && s[i] < 0x80) ++i;
  return i;
}

}  // namespace

bool utf8_valid(std::string_view bytes) {
  auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size(), i = 0, bad = 0;
  while (true) {
    i = ascii_run(s, n, i);
    if (i >= n) return true;
    size_t len = sequence_length(s, n, i, &bad);
    if (len == 0) return false;
    i += len;
  }
}

std::string decode_utf8_lossy(std::string_view bytes) {
  auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size(), i = 0, bad = 0;
  std::string out;
  out.reserve(n);
  while (i < n) {
    size_t end = ascii_run(s, n, i);
    out.append(bytes.data() + i, end - i);
    i = end;
    if (i >= n) break;
    size_t len = sequence_length(s, n, i, &bad);
    if (len) {
      out.append(bytes.data() + i, len);
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      i += bad;
    }
  }
  return out;
}

std::string_view utf8_prefix(std::string_view text, size_t max_chars) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == max_chars) return text.substr(0, i);
      ++chars;
    }
  }
  return text;
}
