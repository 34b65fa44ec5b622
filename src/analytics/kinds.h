// The drive, target and file-system kinds that the scan telemetry finds and
// the usage events carry (scan_measurements names them as its own). Written
// and read as their lower-case names only; any other name fails the read.
#pragma once

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace analytics::event {

// Whether the scanned path is its volume's mount point or a folder inside.
enum class TargetKind { volume, folder, unknown };

enum class DriveKind { ssd, hdd, unknown };

enum class FileSystemKind { ntfs, refs, fat, exfat, apfs, hfs, ext, btrfs, xfs, network, other };

std::string_view to_string(TargetKind kind);
std::string_view to_string(DriveKind kind);
std::string_view to_string(FileSystemKind kind);

namespace detail {

template <typename Enum, std::size_t N>
Enum parse_name(const std::array<std::pair<Enum, std::string_view>, N>& names,
                const std::string& text) {
  for (const auto& [value, name] : names)
    if (name == text) return value;
  std::string message = "unknown variant `" + text + "`, expected one of ";
  for (std::size_t i = 0; i < N; ++i) {
    if (i) message += ", ";
    message += "`" + std::string(names[i].second) + "`";
  }
  throw std::invalid_argument(message);
}

extern const std::array<std::pair<TargetKind, std::string_view>, 3> kTargetNames;
extern const std::array<std::pair<DriveKind, std::string_view>, 3> kDriveNames;
extern const std::array<std::pair<FileSystemKind, std::string_view>, 11> kFileSystemNames;

}  // namespace detail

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
  kind = detail::parse_name(detail::kTargetNames, j.template get<std::string>());
}
template <typename Json>
void from_json(const Json& j, DriveKind& kind) {
  kind = detail::parse_name(detail::kDriveNames, j.template get<std::string>());
}
template <typename Json>
void from_json(const Json& j, FileSystemKind& kind) {
  kind = detail::parse_name(detail::kFileSystemNames, j.template get<std::string>());
}

}  // namespace analytics::event
