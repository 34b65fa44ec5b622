// Text from raw operating-system bytes.
#pragma once

#include <string>
#include <string_view>

namespace util {

// The bytes as UTF-8, each invalid sequence (its longest valid-looking
// prefix, or one byte) replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

}  // namespace util
