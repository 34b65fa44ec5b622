// Decoding a command's JSON arguments into typed values, with the texts a
// refused call answers. Used by the command bodies and the router alike.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace api::args {

// "invalid args `KEY` for command `NAME`: command NAME missing required key KEY"
std::string missing_key(std::string_view command, std::string_view key);
// "invalid args `KEY` for command `NAME`: " followed by the decoding error.
std::string invalid_value(std::string_view command, std::string_view key, std::string_view error);

// The value at `key`, or none when the key is absent or null. `args` that is
// not an object has no keys.
const nlohmann::json* find(const nlohmann::json& args, std::string_view key);

template <typename T>
std::expected<T, std::string> decode(std::string_view command, std::string_view key,
                                     const nlohmann::json& value) {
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

}  // namespace api::args
