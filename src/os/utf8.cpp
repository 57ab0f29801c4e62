#include "os/utf8.hpp"

#include <glib.h>
#include <strings.h>

#include <cstdint>
#include <cstring>

namespace utf8 {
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

// Decodes the code point that starts at text[i] (valid UTF-8) and moves i past it.
char32_t next(std::string_view text, size_t& i) {
  auto b = static_cast<unsigned char>(text[i]);
  int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
  char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
  ++i;
  for (int k = 0; k < extra && i < text.size(); ++k, ++i) c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  return c;
}

}  // namespace

bool valid(std::string_view bytes) {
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

std::string lossy(std::string_view bytes) {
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

std::string_view prefix(std::string_view text, size_t max_chars) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == max_chars) return text.substr(0, i);
      ++chars;
    }
  }
  return text;
}

std::string from_charset(std::string_view bytes, std::string_view charset) {
  std::string label(charset);
  if (label.empty() || strcasecmp(label.c_str(), "utf-8") == 0 || strcasecmp(label.c_str(), "utf8") == 0) {
    return lossy(bytes);
  }
  // Browsers read these labels as windows-1252, a superset that decodes every byte.
  for (const char* alias : {"iso-8859-1", "iso8859-1", "latin1", "l1", "us-ascii", "ascii"}) {
    if (strcasecmp(label.c_str(), alias) == 0) label = "WINDOWS-1252";
  }
  gsize written = 0;
  GError* error = nullptr;
  gchar* converted =
      g_convert(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8", label.c_str(), nullptr, &written, &error);
  if (!converted) {
    g_clear_error(&error);
    return lossy(bytes);
  }
  std::string out(converted, written);
  g_free(converted);
  return lossy(out);
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string collapse(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    char32_t c = next(text, i);
    if (is_space(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.append(text.substr(start, i - start));
  }
  return out;
}

std::string_view trim_end(std::string_view text) {
  size_t end = 0;  // just past the last non-space character
  size_t i = 0;
  while (i < text.size()) {
    char32_t c = next(text, i);
    if (!is_space(c)) end = i;
  }
  return text.substr(0, end);
}

std::string_view trim_start(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    if (!is_space(next(text, i))) return text.substr(start);
  }
  return {};
}

}  // namespace utf8
