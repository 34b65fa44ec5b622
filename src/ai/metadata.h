// The privacy-reduced description of one item that an explanation sends:
// where it lies (masked), how large it is, its rule, its drive and a sample
// of its children. Made from the scan snapshot and one folder listing;
// file contents are never read.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/records.h"
#include "disk/snapshot.h"
#include "fs/fs.h"
#include "scan_measurements/kinds.h"

namespace ai::metadata {

inline constexpr std::size_t kSnapshotChildren = 8;
inline constexpr std::size_t kListingLimit = 128;
inline constexpr std::size_t kMaxChildren = 16;
inline constexpr std::size_t kMaxNameChars = 80;

struct Drive {
  scan_measurements::DriveKind kind = scan_measurements::DriveKind::unknown;
  std::optional<bool> network;
  std::optional<bool> removable;

  friend bool operator==(const Drive&, const Drive&) = default;
};

struct Environment {
  std::string platform = "linux";
  Drive drive;

  friend bool operator==(const Environment&, const Environment&) = default;
};

struct Child {
  std::string name;
  std::optional<std::uint64_t> size;
  std::string kind;  // "file", "folder", "symlink" or "unknown"

  friend bool operator==(const Child&, const Child&) = default;
};

struct Metadata {
  std::size_t i = 0;
  std::string location;
  std::uint64_t size = 0;
  std::string kind;
  std::optional<std::string> known_type;
  bool can_move_to_trash = false;
  Environment environment;
  std::vector<Child> children;
  bool children_sample_incomplete = false;
  bool contents_unreadable = false;

  friend bool operator==(const Metadata&, const Metadata&) = default;
};

// Compact, fields in declared order, absent optionals as null.
void to_json(Json& j, const Drive& drive);
void to_json(Json& j, const Environment& environment);
void to_json(Json& j, const Child& child);
void to_json(Json& j, const Metadata& metadata);

// Whether a path (as UTF-8 text) is hidden from suggestions.
using Excludes = std::function<bool(const std::string& path_text)>;

// The description of `item`, found in the snapshot below `root` and listed
// on the disk at `real_path` (its own bytes, which item.path, the snapshot's
// text, may not spell), or
// "ai_not_in_scan", with the user's `login` name hidden in its location and
// names. Asks the file system for one listing of a folder and nothing for a
// file.
std::expected<Metadata, std::string> inspect(const Item& item, std::string_view real_path,
                                             const disk::TreeSnapshot& root,
                                             const std::string& home, std::string_view login,
                                             const fs::FileSystem& file_system,
                                             const Environment& environment,
                                             const Excludes& excludes);

// The location text: "~" and the rest below the home folder, else the path
// with user names, drive names and servers masked; 19 pieces or more keep
// the first and last 8 around "…". Each piece as ai::sent_name gives it,
// `login` hidden.
std::string location(std::string_view path, std::string_view home, std::string_view login);
// The name of a child of `parent` as it may be sent: masked outside the
// home folder (children of /home are "<user>"), else as ai::sent_name
// gives it, `login` hidden.
std::string child_name(std::string_view parent, std::string_view name, std::string_view home,
                       std::string_view login);
// Without control characters, at most 80 characters.
std::string bounded_name(std::string_view text);

}  // namespace ai::metadata
