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
  bool too_deep = false;  // nesting beyond the limit
};

inline constexpr std::size_t kStrictJsonDepth = 128;

std::expected<nlohmann::json, StrictJsonError> parse_strict(
    std::string_view text, std::size_t max_depth = kStrictJsonDepth);

// JSON text whose nesting is bounded, a key given twice keeping its last
// value. Deeper nesting is refused while parsing, so no deep document is
// ever built: copying or writing one recurses once per level and would
// overflow the stack.
std::expected<nlohmann::json, StrictJsonError> parse_bounded(
    std::string_view text, std::size_t max_depth = kStrictJsonDepth);

// Whether `value` nests objects and arrays more than `max_depth` levels
// deep (a scalar is at depth 0). Walks without recursing, so it is safe on
// a document of any depth.
bool nesting_exceeds(const nlohmann::json& value, std::size_t max_depth);

}  // namespace util
