/*
 * Maps the volume kinds to the names the usage events use. Each kind has a table of value–name
 * pairs, and each `to_string` overload scans its table for the value. A value that no pair holds
 * gets the table's last name.
 */
#include "analytics/kinds.h"

namespace analytics::event {
namespace detail {

// Each table lists every enumerator once, and its last pair is the catch-all ("unknown", or
// "other" for file systems) that `name_of` falls back on.
const std::array<std::pair<TargetKind, std::string_view>, 3> kTargetNames{{
    {TargetKind::volume, "volume"},
    {TargetKind::folder, "folder"},
    {TargetKind::unknown, "unknown"},
}};

const std::array<std::pair<DriveKind, std::string_view>, 3> kDriveNames{{
    {DriveKind::ssd, "ssd"},
    {DriveKind::hdd, "hdd"},
    {DriveKind::unknown, "unknown"},
}};

const std::array<std::pair<FileSystemKind, std::string_view>, 11> kFileSystemNames{{
    {FileSystemKind::ntfs, "ntfs"},
    {FileSystemKind::refs, "refs"},
    {FileSystemKind::fat, "fat"},
    {FileSystemKind::exfat, "exfat"},
    {FileSystemKind::apfs, "apfs"},
    {FileSystemKind::hfs, "hfs"},
    {FileSystemKind::ext, "ext"},
    {FileSystemKind::btrfs, "btrfs"},
    {FileSystemKind::xfs, "xfs"},
    {FileSystemKind::network, "network"},
    {FileSystemKind::other, "other"},
}};

}  // namespace detail
namespace {

// Linear search, which is enough for tables of three or eleven pairs.
template <typename Enum, std::size_t N>
std::string_view name_of(const std::array<std::pair<Enum, std::string_view>, N>& names,
                         Enum value) {
  for (const auto& [v, name] : names)
    if (v == value) return name;
  // No pair matched, for example a value cast from an out-of-range integer, so the catch-all name
  // is returned instead of an empty view.
  return names.back().second;
}

}  // namespace

std::string_view to_string(TargetKind kind) { return name_of(detail::kTargetNames, kind); }
std::string_view to_string(DriveKind kind) { return name_of(detail::kDriveNames, kind); }
std::string_view to_string(FileSystemKind kind) { return name_of(detail::kFileSystemNames, kind); }

}  // namespace analytics::event
