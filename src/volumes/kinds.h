// The drive, target and file-system kinds of a scanned path's volume, as the
// scan telemetry finds them and the usage events carry them (both name them
// as their own). Written and read as their lower-case names only; any other
// name fails the read.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "util/json_fields.h"

namespace volumes {

// Whether the scanned path is its volume's mount point or a folder inside.
enum class TargetKind { volume, folder, unknown };

enum class DriveKind { ssd, hdd, unknown };

enum class FileSystemKind { ntfs, refs, fat, exfat, apfs, hfs, ext, btrfs, xfs, network, other };

// Names in declaration order; the usage events' name tables are these.
inline constexpr std::array<std::string_view, 3> kTargetKindNames{"volume", "folder", "unknown"};
inline constexpr std::array<std::string_view, 3> kDriveKindNames{"ssd", "hdd", "unknown"};
inline constexpr std::array<std::string_view, 11> kFileSystemKindNames{
    "ntfs", "refs", "fat", "exfat", "apfs", "hfs", "ext", "btrfs", "xfs", "network", "other"};

namespace detail {

template <std::size_t N>
constexpr std::string_view name_at(const std::array<std::string_view, N>& names, std::size_t i) {
  return i < N ? names[i] : std::string_view{};
}

// The position of `text` in `names`; any other text throws as nlohmann's
// readers do, naming what was expected.
inline std::size_t parse_name(std::span<const std::string_view> names, std::string_view text) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == text) return i;
  throw std::invalid_argument(
      util::json_fields::unknown_variant(text, util::json_fields::one_of(names)));
}

// A name, or the one-key form {"name": null}; anything else fails as
// nlohmann's own readers do.
template <typename E, typename Json>
E read_name(const Json& j, std::span<const std::string_view> names) {
  if (j.is_object() && j.size() == 1 && j.begin()->is_null())
    return static_cast<E>(parse_name(names, j.begin().key()));
  return static_cast<E>(parse_name(names, j.template get_ref<const typename Json::string_t&>()));
}

}  // namespace detail

constexpr std::string_view to_string(TargetKind kind) {
  return detail::name_at(kTargetKindNames, static_cast<std::size_t>(kind));
}
constexpr std::string_view to_string(DriveKind kind) {
  return detail::name_at(kDriveKindNames, static_cast<std::size_t>(kind));
}
constexpr std::string_view to_string(FileSystemKind kind) {
  return detail::name_at(kFileSystemKindNames, static_cast<std::size_t>(kind));
}

// JSON for nlohmann's json and ordered_json alike.
template <typename Json>
void to_json(Json& j, TargetKind kind) {
  j = std::string(to_string(kind));
}
template <typename Json>
void to_json(Json& j, DriveKind kind) {
  j = std::string(to_string(kind));
}
template <typename Json>
void to_json(Json& j, FileSystemKind kind) {
  j = std::string(to_string(kind));
}
template <typename Json>
void from_json(const Json& j, TargetKind& kind) {
  kind = detail::read_name<TargetKind>(j, kTargetKindNames);
}
template <typename Json>
void from_json(const Json& j, DriveKind& kind) {
  kind = detail::read_name<DriveKind>(j, kDriveKindNames);
}
template <typename Json>
void from_json(const Json& j, FileSystemKind& kind) {
  kind = detail::read_name<FileSystemKind>(j, kFileSystemKindNames);
}

}  // namespace volumes
