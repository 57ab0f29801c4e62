#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// Minisign (Ed25519) signatures checked with libsodium: the file signature, in its
// prehashed ("ED", BLAKE2b-512) and legacy ("Ed") forms, and the signature of the trusted
// comment. Refusals carry a French text that can be shown as it is.
namespace minisign {

struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct Signature {
  bool prehashed = true;
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

// The public key as built in: Base64 of the two-line public-key file (a comment line, then
// the key line). Nullopt when it is not one.
std::optional<PublicKey> parse_public_key(std::string_view builtin);
// The key line of a public-key file alone.
std::optional<PublicKey> parse_key_line(std::string_view line);
// The four-line signature file. Throws Refused.
Signature parse_signature(std::string_view text);

// Checks the signature of the file at `path` and of the trusted comment against `key`.
// Throws Refused.
void verify_file(const PublicKey& key, const Signature& signature, const std::string& path);

}  // namespace minisign
