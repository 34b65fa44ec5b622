// JSON text read strictly: a key given twice in one object is an error
// instead of the later value silently winning, and nesting is bounded.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace util {

struct StrictJsonError {
  std::string message;  // "duplicate field `lang`", or the parser's own text
  // Keys of the objects that lead to the fault, outermost first; empty for
  // faults of the text as a whole.
  std::vector<std::string> path;
  std::string duplicate;  // the key given twice; empty for other faults
};

inline constexpr std::size_t kStrictJsonDepth = 128;

std::expected<nlohmann::json, StrictJsonError> parse_strict(
    std::string_view text, std::size_t max_depth = kStrictJsonDepth);

}  // namespace util
