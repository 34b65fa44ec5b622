/*
 * Turns bytes into lower-case hexadecimal and hashes text with libsodium's SHA-256, where
 * sha256_hex hashes into a fixed stack buffer and passes that digest through hex.
 */
#include "util/digest.h"

#include <sodium.h>

namespace util {

std::string hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  for (char ch : bytes) {
    // The cast keeps bytes above 0x7f from indexing kHex with a negative value.
    const auto b = static_cast<unsigned char>(ch);
    out += kHex[b >> 4];
    out += kHex[b & 0xf];
  }
  return out;
}

std::string sha256_hex(std::string_view data) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  return hex(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace util
