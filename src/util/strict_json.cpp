/*
 * Parses JSON while refusing duplicate keys and too deep nesting, by following nlohmann's parser
 * callback events with a stack of open containers; the first refusal is kept and any later one
 * ignored. parse_bounded checks depth alone, and nesting_exceeds applies the same depth count to a
 * value already built.
 */
#include "util/strict_json.h"

#include <optional>
#include <set>
#include <utility>

namespace util {

namespace {

// One open object or array; keys are per frame, so the same key in sibling objects is no
// duplicate.
struct Frame {
  bool object = false;
  std::set<std::string, std::less<>> keys;
  std::string key;  // the latest key read in this object
};

}  // namespace

std::expected<nlohmann::json, StrictJsonError> parse_strict(std::string_view text,
                                                             std::size_t max_depth) {
  using Json = nlohmann::json;
  std::vector<Frame> stack;
  std::optional<StrictJsonError> fault;
  // Keys of the enclosing objects, leaving out the innermost frame: in {"a": {"b": 1, "b": 2}} the
  // path is ["a"] and the key "b".
  auto path = [&] {
    std::vector<std::string> out;
    for (std::size_t i = 0; i + 1 < stack.size(); ++i)
      if (stack[i].object) out.push_back(stack[i].key);
    return out;
  };
  Json::parser_callback_t callback = [&](int, Json::parse_event_t event, Json& parsed) {
    if (fault) return false;  // the result is refused anyway: build no more of it
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        stack.push_back(Frame{event == Json::parse_event_t::object_start, {}, {}});
        // Depth counts open containers: with max_depth 2, "[[[]]]" is refused at its third '[';
        // with 0, any object or array is.
        if (stack.size() > max_depth)
          fault = StrictJsonError{"recursion limit exceeded", path(), {}, true};
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        stack.pop_back();
        break;
      case Json::parse_event_t::key: {
        Frame& top = stack.back();
        const auto& key = parsed.get_ref<const std::string&>();
        top.key = key;
        // The fault is kept, but parsing goes on until the callback's next call stops the
        // building.
        if (!top.keys.insert(key).second)
          fault = StrictJsonError{"duplicate field `" + key + "`", path(), key};
        break;
      }
      case Json::parse_event_t::value:
        break;
    }
    return true;
  };
  Json value;
  try {
    value = Json::parse(text.begin(), text.end(), callback);
  } catch (const Json::exception& e) {
    // A syntax error met after a refusal is not reported: the refusal wins.
    if (!fault) return std::unexpected(StrictJsonError{e.what(), {}, {}});
  }
  if (fault) return std::unexpected(std::move(*fault));
  return value;
}

std::expected<nlohmann::json, StrictJsonError> parse_bounded(std::string_view text,
                                                              std::size_t max_depth) {
  using Json = nlohmann::json;
  std::size_t depth = 0;
  bool too_deep = false;
  Json::parser_callback_t callback = [&](int, Json::parse_event_t event, Json&) {
    if (too_deep) return false;  // refused anyway: build no more of it
    if (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) {
      // The same count as parse_strict's stack, but no path is kept, so the refusal names none.
      if (++depth > max_depth) too_deep = true;
    } else if (event == Json::parse_event_t::object_end ||
               event == Json::parse_event_t::array_end) {
      --depth;
    }
    return !too_deep;
  };
  Json value;
  try {
    value = Json::parse(text.begin(), text.end(), callback);
  } catch (const Json::exception& e) {
    if (!too_deep) return std::unexpected(StrictJsonError{e.what(), {}, {}});
  }
  if (too_deep) return std::unexpected(StrictJsonError{"recursion limit exceeded", {}, {}, true});
  return value;
}

bool nesting_exceeds(const nlohmann::json& value, std::size_t max_depth) {
  using Json = nlohmann::json;
  // An explicit stack instead of recursion, so a deeply nested value cannot exhaust the call
  // stack.
  std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (!node->is_structured()) continue;
    // Scalars add no depth and every container adds one: with max_depth 1, [[1]] exceeds, as
    // parse_strict would refuse it.
    if (depth + 1 > max_depth) return true;
    for (const Json& child : *node) pending.emplace_back(&child, depth + 1);
  }
  return false;
}

}  // namespace util
