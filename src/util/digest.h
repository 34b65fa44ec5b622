// SHA-256 of a text, for keys that must be equal across runs, and bytes
// written as hexadecimal digits.
#pragma once

#include <string>
#include <string_view>

namespace util {

// Two lower-case hexadecimal digits per byte.
std::string hex(std::string_view bytes);

// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view data);

}  // namespace util
