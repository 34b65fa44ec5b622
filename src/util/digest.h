// SHA-256 of a text, for keys that must be equal across runs.
#pragma once

#include <string>
#include <string_view>

namespace util {

// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view data);

}  // namespace util
