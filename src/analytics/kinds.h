// The volume kinds that the usage events carry, under the events' names, and
// the events' name tables for them (the volumes' own names).
#pragma once

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

#include "analytics/record.h"
#include "volumes/kinds.h"

namespace analytics::event {

using volumes::DriveKind;
using volumes::FileSystemKind;
using volumes::TargetKind;

}  // namespace analytics::event

namespace analytics::record {

template <>
struct Names<volumes::TargetKind> {
  static constexpr std::array<std::string_view, 3> names = volumes::kTargetKindNames;
};
template <>
struct Names<volumes::DriveKind> {
  static constexpr std::array<std::string_view, 3> names = volumes::kDriveKindNames;
};
template <>
struct Names<volumes::FileSystemKind> {
  static constexpr std::array<std::string_view, 11> names = volumes::kFileSystemKindNames;
};

// nlohmann's to_json/from_json for a named enum: the name, read strictly
// (an unknown name throws, as nlohmann's readers do).
template <typename Json, Named E>
void enum_to_json(Json& j, E value) {
  j = std::string(name_of(value));
}
template <typename Json, Named E>
void enum_from_json(const Json& j, E& value) {
  // Neither a name nor {"name": null}: fails as nlohmann's own readers do.
  if (!j.is_object()) (void)j.template get_ref<const typename Json::string_t&>();
  auto read = read_value<E>(nlohmann::json(j));
  if (!read) throw std::invalid_argument(read.error().message);
  value = *read;
}

}  // namespace analytics::record

namespace analytics::event {

template <record::Named E>
constexpr std::string_view to_string(E value) {
  return record::name_of(value);
}

}  // namespace analytics::event
