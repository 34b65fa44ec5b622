#include "analytics/record.h"

#include <limits>

namespace analytics::record {
namespace {

// What a value is, for error texts: `integer -1`, `string "x"`, `map`.
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + value.dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "unexpected value";
  }
}

std::string one_of(std::span<const std::string_view> names) {
  if (names.empty()) return "nothing";
  std::string out = names.size() == 1 ? "" : "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += "`" + std::string(names[i]) + "`";
  }
  return out;
}

// An integer of the range [min, max]: a negative or too large integer is an
// invalid value; a fraction, an exponent or any non-number an invalid type.
template <typename T>
Read<T> read_integer(const Json& value, std::string_view expected) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return std::unexpected(invalid_value(value, expected));
    return static_cast<T>(n);
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if constexpr (std::is_signed_v<T>) {
      if (n >= std::numeric_limits<T>::min() && n <= std::numeric_limits<T>::max())
        return static_cast<T>(n);
    } else {
      if (n >= 0 && static_cast<std::uint64_t>(n) <= std::numeric_limits<T>::max())
        return static_cast<T>(n);
    }
    return std::unexpected(invalid_value(value, expected));
  }
  return std::unexpected(invalid_type(value, expected));
}

}  // namespace

ReadError missing_field(std::string_view key) {
  return {ErrorKind::missing_field, "missing field `" + std::string(key) + "`"};
}

ReadError unknown_field(std::string_view key, std::span<const std::string_view> expected) {
  return {ErrorKind::unknown_field,
          "unknown field `" + std::string(key) + "`, expected " + one_of(expected)};
}

ReadError unknown_variant(std::string_view value, std::span<const std::string_view> expected) {
  return {ErrorKind::unknown_variant,
          "unknown variant `" + std::string(value) + "`, expected " + one_of(expected)};
}

ReadError invalid_type(const Json& found, std::string_view expected) {
  return {ErrorKind::invalid_type,
          "invalid type: " + describe(found) + ", expected " + std::string(expected)};
}

ReadError invalid_value(const Json& found, std::string_view expected) {
  return {ErrorKind::invalid_value,
          "invalid value: " + describe(found) + ", expected " + std::string(expected)};
}

ReadError invalid_length(std::size_t found, std::string_view expected) {
  return {ErrorKind::invalid_length,
          "invalid length " + std::to_string(found) + ", expected " + std::string(expected)};
}

std::string detail::length_expectation(std::size_t count) {
  return "an array of " + std::to_string(count) + (count == 1 ? " element" : " elements");
}

Read<bool> read_bool(const Json& value) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Read<std::string> read_string(const Json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Read<std::uint64_t> read_u64(const Json& value) {
  return read_integer<std::uint64_t>(value, "an unsigned 64-bit integer");
}

Read<std::uint32_t> read_u32(const Json& value) {
  return read_integer<std::uint32_t>(value, "an unsigned 32-bit integer");
}

Read<std::int32_t> read_i32(const Json& value) {
  return read_integer<std::int32_t>(value, "a signed 32-bit integer");
}

Read<std::size_t> read_name(const Json& value, std::span<const std::string_view> names) {
  auto find = [&](const std::string& name) -> Read<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return i;
    return std::unexpected(unknown_variant(name, names));
  };
  if (value.is_string()) return find(value.get_ref<const std::string&>());
  if (value.is_object()) {
    if (value.size() != 1)
      return std::unexpected(invalid_value(value, "a map with a single key"));
    auto at = find(value.begin().key());
    if (!at) return at;
    if (!value.begin()->is_null()) return std::unexpected(invalid_type(*value.begin(), "null"));
    return at;
  }
  return std::unexpected(invalid_type(value, "one of the names " + one_of(names)));
}

err::Error to_error(const ReadError& error) { return err::Error(error.message); }

}  // namespace analytics::record
