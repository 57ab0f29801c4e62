/*
 * Converts outside bytes to well-formed UTF-8 and handles Unicode white space in that text.
 * lossy() checks the input sequence by sequence, copying well-formed ones and replacing broken
 * ones. valid() and from_charset() build on it, and from_charset() converts through GLib first.
 * The white-space functions decode with next(), which does not check its input, so they need text
 * that is already valid.
 */
#include "os/utf8.hpp"

#include <glib.h>
#include <strings.h>

#include <cstdint>

namespace utf8 {
namespace {

// U+FFFD encoded as UTF-8.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool continuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

// Decodes the code point that starts at text[i] (valid UTF-8) and moves i past it.
char32_t next(std::string_view text, size_t& i) {
  auto b = static_cast<unsigned char>(text[i]);
  // The lead byte sets the continuation count: 0xC3 gives 1, 0xE2 gives 2, 0xF0 gives 3.
  int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
  char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
  ++i;
  for (int k = 0; k < extra && i < text.size(); ++k, ++i) c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  return c;
}

}  // namespace

std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    // Length of the sequence and the range its second byte must fall in.
    int len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    // The second-byte limits reject overlong forms after E0 and F0, surrogates after ED, and code
    // points past U+10FFFF after F4.
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b == 0xE0) {
      len = 3, lo = 0xA0;
    } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
      len = 3;
    } else if (b == 0xED) {
      len = 3, hi = 0x9F;
    } else if (b == 0xF0) {
      len = 4, lo = 0x90;
    } else if (b >= 0xF1 && b <= 0xF3) {
      len = 4;
    } else if (b == 0xF4) {
      len = 4, hi = 0x8F;
    }
    // Bytes 0x80–0xC1 and 0xF5–0xFF never start a sequence, so each one becomes its own U+FFFD.
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    int good = 1;  // bytes of the sequence seen valid so far
    while (good < len && i + good < n) {
      auto c = static_cast<unsigned char>(bytes[i + good]);
      bool ok = good == 1 ? (c >= lo && c <= hi) : continuation(c);
      if (!ok) break;
      ++good;
    }
    // For E2 82 41, the 41 stops the scan at good = 2. E2 82 become one U+FFFD, i advances by 2,
    // and 41 is read next as 'A'.
    if (good == len) {
      out.append(bytes.substr(i, len));
    } else {
      out += kReplacement;  // one replacement for the whole broken prefix
    }
    i += good;
  }
  return out;
}

bool valid(std::string_view bytes) {
  return lossy(bytes) == bytes;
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
  // When the charset is unknown or the bytes cannot be decoded, the input is treated as UTF-8
  // instead.
  if (!converted) {
    g_clear_error(&error);
    return lossy(bytes);
  }
  std::string out(converted, written);
  g_free(converted);
  // Passing the result through lossy() keeps the output well-formed whatever the converter
  // produced.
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
      // A space is owed only after kept text and is written before the next kept character, so "
      // a \t b " gives "a b".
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
    // end moves past each non-space character, so all-space text leaves it at 0 and gives an empty
    // view.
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
