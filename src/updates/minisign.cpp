/*
 * Reads minisign public keys and signature files and checks signatures with libsodium's Ed25519
 * and BLAKE2b. verify and signed_comment both initialise libsodium, decode the Base64 signature
 * file into its four lines with parse_signature, and require its key id to equal the key's before
 * any signature is checked. verify also checks the package bytes against the first signature. Both
 * then check the trusted comment's signature over that first signature plus the comment, and
 * names_version matches a checked comment against a version text.
 */
#include "updates/minisign.h"

#include <sodium.h>

#include <cstring>
#include <mutex>
#include <vector>

#include <fmt/format.h>

namespace updates {
namespace {

// Only the presence of these line prefixes is checked; the trusted prefix is then cut off to leave
// the comment itself.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

void ensure_sodium() {
  static std::once_flag once;
  // sodium_init only fails when the system has no randomness source, which
  // verification does not need.
  std::call_once(once, [] {
    if (sodium_init() < 0) return;
  });
}

err::Result<std::vector<std::uint8_t>> decode_base64(std::string_view text, std::string_view what) {
  // Room for the decoded bytes: every 4 Base64 characters give at most 3 bytes, plus 3 spare for a
  // partial group, so 56 characters give a 45-byte buffer.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // No characters are ignored and end must reach the end of the text, so whitespace or trailing
  // text after valid Base64 fails the decode instead of being dropped.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return err::fail(fmt::format("{} is not valid Base64", what));
  }
  out.resize(len);
  return out;
}

// The lines of a small text file; a final line break is optional, and
// carriage returns before a line break are dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // An empty text gives no lines, and a text ending in a line break gives no empty last line: a,
  // line break, b, line break gives the two lines a and b.
  while (!text.empty()) {
    auto at = text.find('\n');
    std::string_view line = text.substr(0, at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return lines;
}

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
  // Written as minisign writes it: the little-endian number in hex.
  std::string out;
  // Index 7 comes first, so bytes 01 00 00 00 00 00 00 AB at indices 0 to 7 print as
  // AB00000000000001.
  for (int i = 7; i >= 0; --i) out += fmt::format("{:02X}", id[static_cast<std::size_t>(i)]);
  return out;
}

}  // namespace

// Only the first two lines are read, so anything after the key line is ignored. The decoded key
// line must be exactly 42 bytes: two algorithm letters, 8 of key id and 32 of key.
err::Result<PublicKey> PublicKey::parse(std::string_view file) {
  const auto lines = lines_of(file);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) {
    return err::fail("the public key is not a minisign public-key file");
  }
  auto raw = decode_base64(lines[1], "the public key");
  if (!raw) return std::unexpected(std::move(raw.error()));
  if (raw->size() != 2 + 8 + 32) return err::fail("the public key has the wrong length");
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return err::fail("the public key is not an Ed25519 key");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

// The encoded text is a whole public-key file, so it is decoded here and then once more, for its
// key line, inside parse.
err::Result<PublicKey> PublicKey::from_base64(std::string_view encoded) {
  ensure_sodium();
  auto file = decode_base64(encoded, "the public key");
  if (!file) return std::unexpected(std::move(file.error()));
  return parse(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

namespace {

// A signature file's parts: its first line's signature and the trusted
// comment with the comment's own signature.
struct SignatureFile {
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, crypto_sign_BYTES> detached{};
  std::string comment;
  std::array<std::uint8_t, crypto_sign_BYTES> comment_signature{};
};

err::Result<SignatureFile> parse_signature(std::string_view signature) {
  auto file_bytes = decode_base64(signature, "the signature");
  if (!file_bytes) return std::unexpected(std::move(file_bytes.error()));
  // An owned copy of the decoded file: the lines below are views into it, so it must stay alive
  // while they are used.
  const std::string file(file_bytes->begin(), file_bytes->end());
  const auto lines = lines_of(file);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return err::fail("the signature is not a minisign signature file");
  }

  auto sig = decode_base64(lines[1], "the signature");
  if (!sig) return std::unexpected(std::move(sig.error()));
  // 74 bytes: two algorithm letters, the 8-byte key id and the 64-byte signature.
  if (sig->size() != 2 + 8 + crypto_sign_BYTES) return err::fail("the signature has the wrong length");
  // Letter case decides the algorithm. ED means the signature covers the BLAKE2b hash of the
  // package, and Ed means it covers the package itself; anything else is refused.
  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  const bool plain = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !plain) return err::fail("the signature uses an unknown algorithm");

  SignatureFile out;
  out.prehashed = prehashed;
  std::memcpy(out.key_id.data(), sig->data() + 2, 8);
  std::memcpy(out.detached.data(), sig->data() + 10, crypto_sign_BYTES);
  // Exactly the text after the prefix, without the line break, which is what check_comment appends
  // to the first signature.
  out.comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode_base64(lines[3], "the trusted comment's signature");
  if (!global) return std::unexpected(std::move(global.error()));
  if (global->size() != crypto_sign_BYTES) {
    return err::fail("the trusted comment's signature has the wrong length");
  }
  std::memcpy(out.comment_signature.data(), global->data(), crypto_sign_BYTES);
  return out;
}

err::Status check_key_id(const SignatureFile& sig, const PublicKey& key) {
  if (sig.key_id != key.key_id) {
    return err::fail(fmt::format("the package was signed with key {}, not with our key {}",
                                 key_id_text(sig.key_id), key_id_text(key.key_id)));
  }
  return {};
}

// The trusted comment is signed together with the package's signature.
err::Status check_comment(const SignatureFile& sig, const PublicKey& key) {
  // The signed message is the 64 raw signature bytes followed by the comment text, so a comment
  // edited or moved to another signature fails here.
  std::vector<unsigned char> signed_part(sig.detached.begin(), sig.detached.end());
  signed_part.insert(signed_part.end(), sig.comment.begin(), sig.comment.end());
  if (crypto_sign_verify_detached(sig.comment_signature.data(), signed_part.data(),
                                  signed_part.size(), key.key.data()) != 0) {
    return err::fail("the trusted comment's signature does not match");
  }
  return {};
}

}  // namespace

// Checks run in order: parse, key id, package signature, then the comment's signature. The bytes
// move into the result only after all of them pass.
err::Result<VerifiedPackage> verify(std::string bytes, std::string_view signature,
                                    const PublicKey& key) {
  ensure_sodium();
  auto sig = parse_signature(signature);
  if (!sig) return std::unexpected(std::move(sig.error()));
  if (auto same = check_key_id(*sig, key); !same) return std::unexpected(std::move(same.error()));

  const auto* message = reinterpret_cast<const unsigned char*>(bytes.data());
  int checked;
  if (sig->prehashed) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash;
    // Unkeyed BLAKE2b with the 64-byte maximum output, the hash that ED signatures cover.
    crypto_generichash(hash.data(), hash.size(), message, bytes.size(), nullptr, 0);
    checked = crypto_sign_verify_detached(sig->detached.data(), hash.data(), hash.size(),
                                          key.key.data());
  } else {
    checked = crypto_sign_verify_detached(sig->detached.data(), message, bytes.size(),
                                          key.key.data());
  }
  if (checked != 0) return err::fail("the package's signature does not match");
  if (auto comment = check_comment(*sig, key); !comment) {
    return std::unexpected(std::move(comment.error()));
  }
  return VerifiedPackage(std::move(bytes), std::move(sig->comment));
}

// Runs the same checks as verify except the package check: only the key id and the comment's
// signature are checked, and the first signature itself is tested against nothing.
err::Result<std::string> signed_comment(std::string_view signature, const PublicKey& key) {
  ensure_sodium();
  auto sig = parse_signature(signature);
  if (!sig) return std::unexpected(std::move(sig.error()));
  if (auto same = check_key_id(*sig, key); !same) return std::unexpected(std::move(same.error()));
  if (auto comment = check_comment(*sig, key); !comment) {
    return std::unexpected(std::move(comment.error()));
  }
  return std::move(sig->comment);
}

bool names_version(std::string_view comment, std::string_view version) {
  constexpr std::string_view kPrefix = "version:";
  constexpr std::string_view kSpace = " \t";
  int named = 0;
  bool same = false;
  while (!comment.empty()) {
    const auto start = comment.find_first_not_of(kSpace);
    if (start == std::string_view::npos) break;
    comment.remove_prefix(start);
    // A word runs to the next space or tab or to the end; runs of blanks are skipped, so leading,
    // trailing or repeated blanks make no empty words.
    const std::string_view word = comment.substr(0, comment.find_first_of(kSpace));
    comment.remove_prefix(word.size());
    if (word.starts_with(kPrefix)) {
      ++named;
      // Only the last matching word's result is kept, which suffices because the answer needs
      // exactly one such word.
      same = word.substr(kPrefix.size()) == version;
    }
  }
  // With version 1.0.3, "version:1.0.3 file:a" gives true, while "version:1.0.3 version:1.0.3"
  // (two words), "Version:1.0.3" and "version:1.0.30" give false.
  return named == 1 && same;
}

}  // namespace updates
