/*
 * Reads minisign public keys and signature files and checks a file against them with libsodium.
 * Decoded keys and signatures start with a two-letter tag and an 8-byte key id, which the parsers
 * copy into fixed-size arrays. verify_file matches the key ids, then checks the file signature
 * and, only after that succeeds, the global signature over the signature and trusted comment; each
 * failure there throws Refused.
 */
#include "os/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "os/base64.hpp"

namespace minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// Strips one trailing '\r' per line so CRLF files parse alike and drops trailing empty lines;
// blank lines in the middle stay and so change the line counts callers check.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    start = end + 1;
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

void ensure_sodium() {
  if (sodium_init() < 0) throw Refused("Vérification de signature indisponible.");
}

}  // namespace

std::optional<PublicKey> parse_key_line(std::string_view line) {
  auto bytes = base64::decode(line);
  // 42 bytes = 2-byte tag, 8-byte key id at offset 2, 32-byte Ed25519 key at offset 10; keys
  // accept only the "Ed" tag.
  if (!bytes || bytes->size() != 42 || bytes->compare(0, 2, "Ed") != 0) return std::nullopt;
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

std::optional<PublicKey> parse_public_key(std::string_view builtin) {
  auto file = base64::decode(builtin);
  if (!file) return std::nullopt;
  auto lines = lines_of(*file);
  if (lines.size() != 2 || lines[0].rfind(kUntrusted, 0) != 0) return std::nullopt;
  return parse_key_line(lines[1]);
}

Signature parse_signature(std::string_view text) {
  const Refused unreadable("Signature de la mise à jour illisible.");
  auto lines = lines_of(text);
  if (lines.size() != 4 || lines[0].rfind(kUntrusted, 0) != 0 || lines[2].rfind(kTrusted, 0) != 0) throw unreadable;
  auto sig = base64::decode(lines[1]);
  auto global = base64::decode(lines[3]);
  // 74 bytes = tag (2) + key id (8) + signature (64); the global signature is the bare 64 bytes.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) throw unreadable;
  Signature s;
  // The tag decides how verify_file builds the message: "ED" signs a BLAKE2b hash of the file,
  // "Ed" the raw file; any other tag is refused.
  if (sig->compare(0, 2, "ED") == 0) {
    s.prehashed = true;
  } else if (sig->compare(0, 2, "Ed") == 0) {
    s.prehashed = false;
  } else {
    throw unreadable;
  }
  std::memcpy(s.key_id.data(), sig->data() + 2, 8);
  std::memcpy(s.signature.data(), sig->data() + 10, 64);
  s.trusted_comment = lines[2].substr(kTrusted.size());
  std::memcpy(s.global_signature.data(), global->data(), 64);
  return s;
}

void verify_file(const PublicKey& key, const Signature& signature, const std::string& path) {
  ensure_sodium();
  // Checked before the file is opened, so a signature from another key is refused without reading
  // it.
  if (signature.key_id != key.key_id) throw Refused("La mise à jour est signée par une autre clé.");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Refused("Fichier de mise à jour illisible.");
  std::vector<unsigned char> message;
  if (signature.prehashed) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> buffer(1 << 16);
    // Reads 64 KiB at a time; the gcount test also hashes the last partial chunk, where read
    // reports failure at end of file yet still delivered bytes.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                                static_cast<unsigned long long>(in.gcount()));
    }
    message.resize(crypto_generichash_BYTES_MAX);
    crypto_generichash_final(&state, message.data(), message.size());
  } else {
    message.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // End of file sets only the eof and fail bits, so only bad() marks a real read error.
  if (in.bad()) throw Refused("Fichier de mise à jour illisible.");
  if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(), key.key.data()) != 0) {
    throw Refused("Signature de la mise à jour invalide : le fichier a été modifié ou n’est pas celui signé.");
  }
  // The trusted comment is signed together with the file's signature.
  std::vector<unsigned char> signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(), signed_comment.size(),
                                  key.key.data()) != 0) {
    throw Refused("Commentaire de confiance de la mise à jour falsifié.");
  }
}

}  // namespace minisign
