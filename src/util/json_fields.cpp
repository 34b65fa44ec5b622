/*
 * Reads typed fields out of nlohmann::json records and words the errors of reading them. The
 * require_ functions go through at(), so a missing key throws from the library, and a wrong type
 * throws the library's type_error 302 naming the key. optional_u64 treats an absent key and a null
 * alike. describe, one_of and the invalid_, missing_ and unknown_ formatters only build text; text
 * quoted from the input is shortened first.
 */
#include "util/json_fields.h"

#include <fmt/format.h>

#include "util/utf8.h"

namespace util::json_fields {
namespace {

[[noreturn]] void wrong_type(const nlohmann::json& value, const char* key, const char* wanted) {
  throw nlohmann::json::type_error::create(302, std::string("\"") + key + "\" must be " + wanted,
                                           &value);
}

// is_number_unsigned holds only for values stored as unsigned, so a negative integer or a float
// such as 1.0 throws instead of being converted.
std::uint64_t as_u64(const nlohmann::json& value, const char* key) {
  if (!value.is_number_unsigned()) wrong_type(value, key, "an unsigned integer");
  return value.get<std::uint64_t>();
}

}  // namespace

std::uint64_t require_u64(const nlohmann::json& record, const char* key) {
  return as_u64(record.at(key), key);
}

bool require_bool(const nlohmann::json& record, const char* key) {
  const nlohmann::json& value = record.at(key);
  if (!value.is_boolean()) wrong_type(value, key, "a boolean");
  return value.get<bool>();
}

std::string require_string(const nlohmann::json& record, const char* key) {
  const nlohmann::json& value = record.at(key);
  if (!value.is_string()) wrong_type(value, key, "a string");
  return value.get<std::string>();
}

const nlohmann::json& require_array(const nlohmann::json& record, const char* key) {
  const nlohmann::json& value = record.at(key);
  if (!value.is_array()) wrong_type(value, key, "an array");
  return value;
}

// An absent key and a null both give nullopt; any other value must be an unsigned integer, or the
// call throws.
std::optional<std::uint64_t> optional_u64(const nlohmann::json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return std::nullopt;
  return as_u64(*it, key);
}

std::string describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "boolean `" + value.dump() + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + value.dump() + "`";
    // Quoted from outside input: cut, however long the text is.
    case nlohmann::json::value_t::string:
      // The shortened text is serialized again as a JSON string, so it shows quoted and escaped.
      // The replace handler puts U+FFFD for invalid UTF-8 instead of throwing, and ensure_ascii
      // false keeps other characters as they are.
      return "string " + nlohmann::json(shorten_for_display(value.get_ref<const std::string&>()))
                             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "unexpected value";
  }
}

// For example, {"a", "b"} gives "one of `a`, `b`", a single name gives just "`a`", and no names
// give "nothing".
std::string one_of(std::span<const std::string_view> names) {
  if (names.empty()) return "nothing";
  std::string out = names.size() == 1 ? "" : "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += "`" + std::string(names[i]) + "`";
  }
  return out;
}

std::string invalid_type(const nlohmann::json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

std::string invalid_value(const nlohmann::json& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(found), expected);
}

std::string invalid_length(std::size_t found, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", found, expected);
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

// Only the key that was found is shortened; `expected` is written as given.
std::string unknown_field(std::string_view key, std::string_view expected) {
  return fmt::format("unknown field `{}`, expected {}", shorten_for_display(key), expected);
}

std::string unknown_variant(std::string_view value, std::string_view expected) {
  return fmt::format("unknown variant `{}`, expected {}", shorten_for_display(value), expected);
}

}  // namespace util::json_fields
