// Decoding a command's JSON arguments into typed values, with the texts a
// refused call answers. Used by the command bodies and the router alike.
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <climits>

namespace api::args {

// The longest text each kind of argument can be. A longer one is refused
// before any work is done, so a huge argument costs neither time nor memory
// and is never echoed back or logged.
// A path the system accepts: PATH_MAX counts the terminating NUL.
inline constexpr std::size_t kMaxPathBytes = PATH_MAX - 1;
// A window or menu title, a notification's text, a name from a table: room
// for a path and a sentence around it.
inline constexpr std::size_t kMaxLabelBytes = 2 * PATH_MAX;

// "invalid args `KEY` for command `NAME`: command NAME missing required key KEY"
std::string missing_key(std::string_view command, std::string_view key);
// "invalid args `KEY` for command `NAME`: " followed by the decoding error,
// cut to kMaxErrorBytes.
inline constexpr std::size_t kMaxErrorBytes = 1024;
std::string invalid_value(std::string_view command, std::string_view key, std::string_view error);

// The value at `key`, or none when the key is absent or null. `args` that is
// not an object has no keys.
const nlohmann::json* find(const nlohmann::json& args, std::string_view key);

template <typename T>
std::expected<T, std::string> decode(std::string_view command, std::string_view key,
                                     const nlohmann::json& value) {
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    // The library converts any number with a plain cast (-1 would become
    // 4294967295, 1.5 would become 1): an integer argument must be an
    // integer within the type's range.
    const auto range = [] {
      return std::to_string(std::numeric_limits<T>::min()) + " to " +
             std::to_string(std::numeric_limits<T>::max());
    };
    if (!value.is_number_integer()) {
      return std::unexpected(invalid_value(
          command, key,
          std::string("expected an integer from ") + range() + ", got " + value.type_name()));
    }
    const bool fits =
        value.is_number_unsigned()
            ? std::in_range<T>(value.get<std::uint64_t>())
            : std::in_range<T>(value.get<std::int64_t>());
    if (!fits) {
      return std::unexpected(invalid_value(
          command, key, "expected an integer from " + range() + ", got " + value.dump()));
    }
    return value.is_number_unsigned() ? static_cast<T>(value.get<std::uint64_t>())
                                      : static_cast<T>(value.get<std::int64_t>());
  }
  try {
    return value.get<T>();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(invalid_value(command, key, e.what()));
  }
}

// A required argument. A null value is handed to the type's decoder (which
// refuses it unless the type accepts null).
template <typename T>
std::expected<T, std::string> required(const nlohmann::json& args, std::string_view command,
                                       std::string_view key) {
  if (!args.is_object()) return std::unexpected(missing_key(command, key));
  auto it = args.find(key);
  if (it == args.end()) return std::unexpected(missing_key(command, key));
  return decode<T>(command, key, *it);
}

// An optional argument: absent and null both decode as none.
template <typename T>
std::expected<std::optional<T>, std::string> optional(const nlohmann::json& args,
                                                      std::string_view command,
                                                      std::string_view key) {
  const nlohmann::json* value = find(args, key);
  if (!value) return std::optional<T>{};
  auto decoded = decode<T>(command, key, *value);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return std::optional<T>(std::move(*decoded));
}

// A required text argument of at most `max_bytes` bytes.
std::expected<std::string, std::string> text(const nlohmann::json& args, std::string_view command,
                                             std::string_view key, std::size_t max_bytes);
// The same, optional: absent and null decode as none.
std::expected<std::optional<std::string>, std::string> optional_text(
    const nlohmann::json& args, std::string_view command, std::string_view key,
    std::size_t max_bytes);
// A required list of texts, each of at most `max_bytes` bytes.
std::expected<std::vector<std::string>, std::string> texts(const nlohmann::json& args,
                                                           std::string_view command,
                                                           std::string_view key,
                                                           std::size_t max_bytes);

}  // namespace api::args
