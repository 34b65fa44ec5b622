// Strict JSON records of the usage events. Every record is read and written
// by the same rules: keys matched exactly and unknown keys refused, the
// array form by position, enumerations by their exact names, integers
// within their width. A record lists its fields once, in declaration order,
// in a static `fields()`; reading and writing follow from that list.
//
// Values are nlohmann::json, whose objects keep their keys in ascending byte
// order: keys are examined in that order when read, and come out in it when
// written.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "err/error.h"

namespace analytics::record {

using Json = nlohmann::json;

enum class ErrorKind {
  missing_field,
  unknown_field,
  unknown_variant,
  invalid_type,
  invalid_value,
  invalid_length,
};

struct ReadError {
  ErrorKind kind;
  std::string message;

  friend bool operator==(const ReadError&, const ReadError&) = default;
};

template <typename T>
using Read = std::expected<T, ReadError>;

ReadError missing_field(std::string_view key);
ReadError unknown_field(std::string_view key, std::span<const std::string_view> expected);
ReadError unknown_variant(std::string_view value, std::span<const std::string_view> expected);
ReadError invalid_type(const Json& found, std::string_view expected);
ReadError invalid_value(const Json& found, std::string_view expected);
ReadError invalid_length(std::size_t found, std::string_view expected);

// ---------------------------------------------------------------------------
// Enumerations without payloads. Specialise Names<E> with
//   static constexpr std::array<std::string_view, N> names{...};
// listing the names in declaration order; the enum's values must be 0..N-1.
// This one table serves reading, writing and to_string.

template <typename E>
struct Names;

template <typename E>
concept Named = std::is_enum_v<E> && requires { Names<E>::names; };

template <Named E>
constexpr std::string_view name_of(E value) {
  const auto& names = Names<E>::names;
  const auto i = static_cast<std::size_t>(value);
  return i < names.size() ? names[i] : std::string_view{};
}

template <Named E>
constexpr std::optional<E> from_name(std::string_view name) {
  const auto& names = Names<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<E>(i);
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Plain values.

Read<bool> read_bool(const Json& value);
Read<std::string> read_string(const Json& value);
Read<std::uint64_t> read_u64(const Json& value);
Read<std::uint32_t> read_u32(const Json& value);
Read<std::int32_t> read_i32(const Json& value);
// The position of `value` in `names`: the name as a string, or the one-key
// object {"name": null}.
Read<std::size_t> read_name(const Json& value, std::span<const std::string_view> names);

// ---------------------------------------------------------------------------
// Fields of a record.

enum class Presence {
  required,           // present and not null
  optional,           // absent or null: not given; left out when written
  optional_as_null,   // absent or null: not given; written as null
  empty_when_absent,  // absent: the empty value; null refused; always written
};

template <typename R, typename M>
struct Field {
  std::string_view key;
  M R::*member;
  Presence presence;
};

template <typename R, typename T>
constexpr Field<R, T> required(std::string_view key, T R::*member) {
  return {key, member, Presence::required};
}
template <typename R, typename T>
constexpr Field<R, std::optional<T>> optional(std::string_view key, std::optional<T> R::*member) {
  return {key, member, Presence::optional};
}
template <typename R, typename T>
constexpr Field<R, std::optional<T>> optional_as_null(std::string_view key,
                                                      std::optional<T> R::*member) {
  return {key, member, Presence::optional_as_null};
}
template <typename R, typename T>
constexpr Field<R, T> empty_when_absent(std::string_view key, T R::*member) {
  return {key, member, Presence::empty_when_absent};
}

template <typename R>
concept Record = requires { R::fields(); };

namespace detail {

template <typename T>
inline constexpr bool is_optional = false;
template <typename T>
inline constexpr bool is_optional<std::optional<T>> = true;
template <typename T>
inline constexpr bool is_vector = false;
template <typename T>
inline constexpr bool is_vector<std::vector<T>> = true;

template <typename R>
inline constexpr std::size_t field_count = std::tuple_size_v<decltype(R::fields())>;

template <typename R>
constexpr std::array<std::string_view, field_count<R>> keys_of() {
  return std::apply(
      [](const auto&... f) { return std::array<std::string_view, field_count<R>>{f.key...}; },
      R::fields());
}

std::string length_expectation(std::size_t count);

}  // namespace detail

template <typename T>
Read<T> read_value(const Json& value);
template <typename T>
Json write_value(const T& value);

namespace detail {

template <typename R, typename M>
std::optional<ReadError> read_field(const Field<R, M>& field, const Json& value, R& out) {
  if constexpr (is_optional<M>) {
    if (value.is_null()) {
      (out.*field.member).reset();
      return std::nullopt;
    }
    auto read = read_value<typename M::value_type>(value);
    if (!read) return std::move(read.error());
    out.*field.member = std::move(*read);
  } else {
    auto read = read_value<M>(value);
    if (!read) return std::move(read.error());
    out.*field.member = std::move(*read);
  }
  return std::nullopt;
}

template <typename R, typename M>
void write_field(const Field<R, M>& field, const R& record, Json& out) {
  const M& value = record.*field.member;
  if constexpr (is_optional<M>) {
    if (value)
      out[std::string(field.key)] = write_value(*value);
    else if (field.presence == Presence::optional_as_null)
      out[std::string(field.key)] = nullptr;
  } else {
    out[std::string(field.key)] = write_value(value);
  }
}

template <typename R>
Read<R> read_object(const Json& object) {
  constexpr auto fields = R::fields();
  constexpr std::size_t n = field_count<R>;
  static constexpr auto keys = keys_of<R>();
  R out{};
  std::array<bool, n> seen{};
  // The object's own order is ascending byte order: the first faulty key in
  // that order decides the error.
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& key = it.key();
    bool known = false;
    std::optional<ReadError> fault;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((std::get<I>(fields).key == key
                  ? (known = true, seen[I] = true, fault = read_field(std::get<I>(fields), *it, out),
                     true)
                  : false) ||
             ...);
    }(std::make_index_sequence<n>{});
    if (!known) return std::unexpected(unknown_field(key, keys));
    if (fault) return std::unexpected(std::move(*fault));
  }
  std::optional<ReadError> missing;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((std::get<I>(fields).presence == Presence::required && !seen[I]
                ? (missing = missing_field(std::get<I>(fields).key), true)
                : false) ||
           ...);
  }(std::make_index_sequence<n>{});
  if (missing) return std::unexpected(std::move(*missing));
  return out;
}

template <typename R>
Read<R> read_array(const Json& array) {
  constexpr auto fields = R::fields();
  constexpr std::size_t n = field_count<R>;
  R out{};
  std::optional<ReadError> fault;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)(((I >= array.size()
                 ? (fault = invalid_length(array.size(), length_expectation(n)), true)
                 : (fault = read_field(std::get<I>(fields), array[I], out), fault.has_value())) ||
            ...));
  }(std::make_index_sequence<n>{});
  if (fault) return std::unexpected(std::move(*fault));
  if (array.size() > n) return std::unexpected(invalid_length(array.size(), length_expectation(n)));
  return out;
}

}  // namespace detail

// A record from its object form (keys in any order) or its array form
// (every field by position).
template <Record R>
Read<R> read_record(const Json& value) {
  if (value.is_object()) return detail::read_object<R>(value);
  if (value.is_array()) return detail::read_array<R>(value);
  return std::unexpected(invalid_type(value, "an object or an array"));
}

template <Record R>
Json write_record(const R& record) {
  Json out = Json::object();
  std::apply([&](const auto&... field) { (detail::write_field(field, record, out), ...); },
             R::fields());
  return out;
}

template <typename T>
Read<T> read_value(const Json& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return read_bool(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return read_string(value);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return read_u64(value);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return read_u32(value);
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return read_i32(value);
  } else if constexpr (Named<T>) {
    auto at = read_name(value, Names<T>::names);
    if (!at) return std::unexpected(std::move(at.error()));
    return static_cast<T>(*at);
  } else if constexpr (detail::is_vector<T>) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, "an array"));
    T out;
    out.reserve(value.size());
    for (const Json& item : value) {
      auto read = read_value<typename T::value_type>(item);
      if (!read) return std::unexpected(std::move(read.error()));
      out.push_back(std::move(*read));
    }
    return out;
  } else {
    static_assert(Record<T>, "no reader for this type");
    return read_record<T>(value);
  }
}

template <typename T>
Json write_value(const T& value) {
  if constexpr (Named<T>) {
    return std::string(name_of(value));
  } else if constexpr (detail::is_vector<T>) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(write_value(item));
    return out;
  } else if constexpr (Record<T>) {
    return write_record(value);
  } else {
    return Json(value);
  }
}

// A reading error as the program's error value, for the command that
// refuses the event.
err::Error to_error(const ReadError& error);

}  // namespace analytics::record
