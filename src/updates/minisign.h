// Checking a package against a minisign signature with our public key.
//
// A public-key file is an untrusted comment line and one Base64 line:
// "Ed", the 8-byte key id, the 32-byte Ed25519 key. A signature file is an
// untrusted comment line, one Base64 line ("Ed" for a signature of the bytes
// themselves or "ED" for one of their BLAKE2b-512 hash, the key id, the
// 64-byte signature), a "trusted comment: " line, and one Base64 line
// holding the signature of the first signature followed by the trusted
// comment. Both signatures, the key id and the algorithm must check out.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "err/error.h"

namespace updates {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};

  // From the text of a public-key file.
  static err::Result<PublicKey> parse(std::string_view file);
  // From the Base64 encoding of that file, as the build compiles it in.
  static err::Result<PublicKey> from_base64(std::string_view encoded);
};

// Bytes whose signature checked out; only `verify` makes one, so whatever
// installs a package can only be handed a verified one.
class VerifiedPackage {
 public:
  const std::string& bytes() const { return bytes_; }
  const std::string& trusted_comment() const { return trusted_comment_; }

 private:
  friend err::Result<VerifiedPackage> verify(std::string bytes, std::string_view signature,
                                             const PublicKey& key);
  VerifiedPackage(std::string bytes, std::string trusted_comment)
      : bytes_(std::move(bytes)), trusted_comment_(std::move(trusted_comment)) {}
  std::string bytes_;
  std::string trusted_comment_;
};

// `signature` is the Base64 encoding of a signature file, as the update
// manifest carries it. Takes the bytes and hands them back once verified.
err::Result<VerifiedPackage> verify(std::string bytes, std::string_view signature,
                                    const PublicKey& key);

// The trusted comment of a signature file (Base64, as in the manifest), once
// its key id and the comment's own signature check out against `key`. This
// needs no package: the comment is signed together with the package's
// signature, so it can be read before anything is downloaded.
err::Result<std::string> signed_comment(std::string_view signature, const PublicKey& key);

// Whether a trusted comment names `version`: among its words (split at
// spaces and tabs) exactly one begins with "version:", and the rest of that
// word is `version`, character for character. A release is signed with
// `-t "version:1.0.3 file:Quillmere-1.0.3-x86_64.AppImage"`.
bool names_version(std::string_view comment, std::string_view version);

}  // namespace updates
