/*
 * Standard-alphabet Base64 with padding through libsodium: encode always succeeds, and decode
 * skips spaces and line breaks but returns nothing on malformed input.
 */
#include "os/base64.hpp"

#include <sodium.h>

namespace base64 {

std::string encode(std::string_view bytes) {
  // The length libsodium reports includes room for a terminating NUL.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // Removes that NUL so the string holds only Base64 characters.
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::optional<std::string> decode(std::string_view text) {
  // The decoded data is never longer than its text, so this buffer always fits.
  std::string out(text.size(), '\0');
  size_t len = 0;
  // A nonzero return, for example a character outside the alphabet and the ignored set, gives
  // nullopt.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), " \r\n",
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

}  // namespace base64
