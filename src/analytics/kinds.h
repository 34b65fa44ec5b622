// The drive, target and file-system kinds that the scan telemetry finds and
// the usage events carry (scan_measurements names them as its own). Written
// and read as their lower-case names only.
#pragma once

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

#include "analytics/record.h"

namespace analytics::event {

// Whether the scanned path is its volume's mount point or a folder inside.
enum class TargetKind { volume, folder, unknown };

enum class DriveKind { ssd, hdd, unknown };

enum class FileSystemKind { ntfs, refs, fat, exfat, apfs, hfs, ext, btrfs, xfs, network, other };

}  // namespace analytics::event

namespace analytics::record {

template <>
struct Names<event::TargetKind> {
  static constexpr std::array<std::string_view, 3> names{"volume", "folder", "unknown"};
};
template <>
struct Names<event::DriveKind> {
  static constexpr std::array<std::string_view, 3> names{"ssd", "hdd", "unknown"};
};
template <>
struct Names<event::FileSystemKind> {
  static constexpr std::array<std::string_view, 11> names{
      "ntfs", "refs", "fat", "exfat", "apfs", "hfs", "ext", "btrfs", "xfs", "network", "other"};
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

template <typename Json>
void to_json(Json& j, TargetKind v) {
  record::enum_to_json(j, v);
}
template <typename Json>
void to_json(Json& j, DriveKind v) {
  record::enum_to_json(j, v);
}
template <typename Json>
void to_json(Json& j, FileSystemKind v) {
  record::enum_to_json(j, v);
}
template <typename Json>
void from_json(const Json& j, TargetKind& v) {
  record::enum_from_json(j, v);
}
template <typename Json>
void from_json(const Json& j, DriveKind& v) {
  record::enum_from_json(j, v);
}
template <typename Json>
void from_json(const Json& j, FileSystemKind& v) {
  record::enum_from_json(j, v);
}

}  // namespace analytics::event
