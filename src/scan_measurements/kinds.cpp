#include "scan_measurements/kinds.h"

namespace scan_measurements {
namespace detail {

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

template <typename Enum, std::size_t N>
std::string_view name_of(const std::array<std::pair<Enum, std::string_view>, N>& names,
                         Enum value) {
  for (const auto& [v, name] : names)
    if (v == value) return name;
  return names.back().second;
}

struct NameRow {
  std::string_view name;
  FileSystemKind kind;
};

constexpr NameRow kFileSystemTable[] = {
    {"ntfs", FileSystemKind::ntfs},      {"refs", FileSystemKind::refs},
    {"fat", FileSystemKind::fat},        {"vfat", FileSystemKind::fat},
    {"msdos", FileSystemKind::fat},      {"fat12", FileSystemKind::fat},
    {"fat16", FileSystemKind::fat},      {"fat32", FileSystemKind::fat},
    {"exfat", FileSystemKind::exfat},    {"apfs", FileSystemKind::apfs},
    {"hfs", FileSystemKind::hfs},        {"hfs+", FileSystemKind::hfs},
    {"hfsplus", FileSystemKind::hfs},    {"ext2", FileSystemKind::ext},
    {"ext3", FileSystemKind::ext},       {"ext4", FileSystemKind::ext},
    {"btrfs", FileSystemKind::btrfs},    {"xfs", FileSystemKind::xfs},
    {"9p", FileSystemKind::network},     {"nfs", FileSystemKind::network},
    {"nfs4", FileSystemKind::network},   {"smb", FileSystemKind::network},
    {"smb2", FileSystemKind::network},   {"smb3", FileSystemKind::network},
    {"smbfs", FileSystemKind::network},  {"cifs", FileSystemKind::network},
    {"afpfs", FileSystemKind::network},  {"webdav", FileSystemKind::network},
    {"fuse.sshfs", FileSystemKind::network},
};

}  // namespace

std::string_view to_string(TargetKind kind) { return name_of(detail::kTargetNames, kind); }
std::string_view to_string(DriveKind kind) { return name_of(detail::kDriveNames, kind); }
std::string_view to_string(FileSystemKind kind) { return name_of(detail::kFileSystemNames, kind); }

FileSystemKind from_name(std::string_view file_system_name) {
  std::string lowered(file_system_name);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const auto& row : kFileSystemTable)
    if (row.name == lowered) return row.kind;
  return FileSystemKind::other;
}

}  // namespace scan_measurements
