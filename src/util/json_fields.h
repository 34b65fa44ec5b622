// The shape every JSON record of ours shares: optional values written as
// null, strict reads of one field that name the field when it has the wrong
// type (nlohmann would turn -1 or 1.5 into an unsigned silently), and the
// texts strict record readers give for a value they refuse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace util::json_fields {

// `value`, or null when it is not given.
template <typename Json = nlohmann::ordered_json, typename T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Readers of the field `key` of `record`: the field must be present (else
// nlohmann's out_of_range) and of the named type, else nlohmann's own
// type_error naming the field, as its get<T>() would throw.
std::uint64_t require_u64(const nlohmann::json& record, const char* key);
bool require_bool(const nlohmann::json& record, const char* key);
std::string require_string(const nlohmann::json& record, const char* key);
const nlohmann::json& require_array(const nlohmann::json& record, const char* key);
// An unsigned field that may be absent or null.
std::optional<std::uint64_t> optional_u64(const nlohmann::json& record, const char* key);

// Texts of a strict reader's refusals, alike for every record:
//   invalid type: integer `-1`, expected a string
//   unknown field `x`, expected one of `a`, `b`
// What a value is: `integer -1`, `string "x"`, `map`.
std::string describe(const nlohmann::json& value);
// "`a`", "one of `a`, `b`", or "nothing".
std::string one_of(std::span<const std::string_view> names);
std::string invalid_type(const nlohmann::json& found, std::string_view expected);
std::string invalid_value(const nlohmann::json& found, std::string_view expected);
std::string invalid_length(std::size_t found, std::string_view expected);
std::string missing_field(std::string_view key);
std::string unknown_field(std::string_view key, std::string_view expected);
std::string unknown_variant(std::string_view value, std::string_view expected);

}  // namespace util::json_fields
