/*
 * Implements the plain-value readers and error builders declared in record.h. Each reader checks
 * the JSON type first, then the range, and fails with a ReadError whose kind separates a wrong
 * type from a wrong value; the message text comes from util::json_fields. The three integer widths
 * share read_integer, enumerations are read through read_name, and to_error turns a ReadError into
 * the program's error.
 */
#include "analytics/record.h"

#include <limits>

#include "util/json_fields.h"

namespace analytics::record {
namespace {

namespace text = util::json_fields;

// An integer of the range [min, max]: a negative or too large integer is an
// invalid value; a fraction, an exponent or any non-number an invalid type.
template <typename T>
Read<T> read_integer(const Json& value, std::string_view expected) {
  // A value stored as unsigned is checked only against the top of T: 4294967296 read as u32
  // exceeds 4294967295 and is an invalid value.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return std::unexpected(invalid_value(value, expected));
    return static_cast<T>(n);
  }
  // Unsigned storage has already returned, so this branch sees signed storage. For an unsigned T
  // only non-negative values pass, so -1 read as u64 is an invalid value, not an invalid type.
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
  // Floating-point numbers fail here even when whole (1.0), as do strings, booleans, null, arrays
  // and objects.
  return std::unexpected(invalid_type(value, expected));
}

}  // namespace

ReadError missing_field(std::string_view key) {
  return {ErrorKind::missing_field, text::missing_field(key)};
}

ReadError unknown_field(std::string_view key, std::span<const std::string_view> expected) {
  return {ErrorKind::unknown_field, text::unknown_field(key, text::one_of(expected))};
}

ReadError unknown_variant(std::string_view value, std::span<const std::string_view> expected) {
  return {ErrorKind::unknown_variant, text::unknown_variant(value, text::one_of(expected))};
}

ReadError invalid_type(const Json& found, std::string_view expected) {
  return {ErrorKind::invalid_type, text::invalid_type(found, expected)};
}

ReadError invalid_value(const Json& found, std::string_view expected) {
  return {ErrorKind::invalid_value, text::invalid_value(found, expected)};
}

ReadError invalid_length(std::size_t found, std::string_view expected) {
  return {ErrorKind::invalid_length, text::invalid_length(found, expected)};
}

std::string detail::length_expectation(std::size_t count) {
  // Gives "an array of 1 element" for 1 and "an array of 3 elements" for 3.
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
    // {} and {"a":null,"b":null} are invalid values.
    if (value.size() != 1)
      return std::unexpected(invalid_value(value, "a map with a single key"));
    // The key is matched before its value is checked, so {"nope":1} reports the unknown name
    // rather than the non-null value.
    auto at = find(value.begin().key());
    if (!at) return at;
    if (!value.begin()->is_null()) return std::unexpected(invalid_type(*value.begin(), "null"));
    return at;
  }
  return std::unexpected(invalid_type(value, "one of the names " + text::one_of(names)));
}

// Only the message survives; the ErrorKind is not carried into err::Error.
err::Error to_error(const ReadError& error) { return err::Error(error.message); }

}  // namespace analytics::record
