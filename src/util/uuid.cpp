/*
 * Makes version 4 and version 7 UUIDs from kernel random bytes, parses the common text forms and
 * prints the hyphenated form. stamped runs last, so the version and variant bits overwrite
 * whatever random or time bits were in those places.
 */
#include "util/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>

namespace util {
namespace {

err::Status fill_random(std::uint8_t* out, std::size_t len) {
  std::size_t done = 0;
  while (done < len) {
    // getrandom may return fewer bytes than asked, so the loop continues from where it stopped and
    // retries on EINTR.
    ssize_t n = ::getrandom(out + done, len - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err::fail_errno(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Sets the version nibble and the RFC 4122 variant bits (10).
Uuid stamped(Uuid id, unsigned version) {
  // For example, with version 4 a byte 6 of 0xAB becomes 0x4B, and a byte 8 of 0xFF becomes 0xBF.
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | (version << 4));
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
  return id;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

err::Result<Uuid> Uuid::v4() {
  Uuid id;
  if (auto s = fill_random(id.bytes.data(), id.bytes.size()); !s)
    return std::unexpected(std::move(s.error()));
  return stamped(id, 4);
}

err::Result<Uuid> Uuid::v7() {
  Uuid id;
  if (auto s = fill_random(id.bytes.data() + 6, id.bytes.size() - 6); !s)
    return std::unexpected(std::move(s.error()));
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  // The bytes are big-endian: byte 0 holds the top bits of the 48-bit count. Comparing bytes in
  // order, as operator<=> does, therefore compares times first; within one millisecond the order
  // is random.
  for (int i = 0; i < 6; ++i) id.bytes[i] = static_cast<std::uint8_t>(ms >> (8 * (5 - i)));
  return stamped(id, 7);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  // Braced and URN forms are cut down to their 36 inner characters. A 32-digit body inside braces
  // or after the prefix is refused by the length checks.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  } else if (text.size() == 45 && text.starts_with("urn:uuid:")) {
    text.remove_prefix(9);
  }
  const bool hyphenated = text.size() == 36;
  if (!hyphenated && text.size() != 32) return std::nullopt;
  Uuid id;
  std::size_t at = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    // Hyphens sit before bytes 4, 6, 8 and 10, which are characters 8, 13, 18 and 23.
    if (hyphenated && (i == 4 || i == 6 || i == 8 || i == 10)) {
      if (text[at] != '-') return std::nullopt;
      ++at;
    }
    const int hi = hex_value(text[at]);
    const int lo = hex_value(text[at + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    id.bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    at += 2;
  }
  return id;
}

std::string Uuid::to_string() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0x0F]);
  }
  return out;
}

err::Result<std::string> uuid_v4() {
  auto id = Uuid::v4();
  if (!id) return std::unexpected(std::move(id.error()));
  return id->to_string();
}

}  // namespace util
