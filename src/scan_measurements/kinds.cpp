/*
 * Maps a file-system name to its kind by exact lookup in a fixed table after lowering ASCII
 * letters; names not in the table give `other`.
 */
#include "scan_measurements/kinds.h"

#include <string>

namespace scan_measurements {
namespace {

struct NameRow {
  std::string_view name;
  FileSystemKind kind;
};

// Several spellings share one kind, for example "vfat", "msdos" and "fat32" all give fat. Entries
// must be lower case, because lookups compare against the lowered name.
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

FileSystemKind from_name(std::string_view file_system_name) {
  // Only A to Z are lowered, so bytes outside ASCII stay as they are. For example, "VFAT" becomes
  // "vfat" and gives fat.
  std::string lowered(file_system_name);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Linear scan in table order, and the first match wins; "zfs" matches nothing and falls through
  // to other.
  for (const auto& row : kFileSystemTable)
    if (row.name == lowered) return row.kind;
  return FileSystemKind::other;
}

}  // namespace scan_measurements
