// Random identifiers.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "err/error.h"

namespace util {

// A UUID held as its 16 bytes.
struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // Random, version 4.
  static err::Result<Uuid> v4();
  // Version 7: the current Unix time in milliseconds (48 bits), then 74
  // random bits, so that later identifiers sort after earlier ones.
  static err::Result<Uuid> v7();
  // The plain 32-digit, hyphenated 8-4-4-4-12, braced {…} and "urn:uuid:"
  // forms, hexadecimal digits in either case; any version.
  static std::optional<Uuid> parse(std::string_view text);

  unsigned version() const { return bytes[6] >> 4; }
  // Hyphenated, lower case.
  std::string to_string() const;

  friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

// A random (version 4) UUID, lower-case 8-4-4-4-12 hexadecimal.
err::Result<std::string> uuid_v4();

}  // namespace util
