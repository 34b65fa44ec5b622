// What the user interface sees of a tree: a plain owned copy with totals,
// sorted and cut to a size a web view can draw; what is cut away is still
// counted in each node's hidden totals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace disk {

struct TreeSnapshot {
  std::string name;  // full path at the root; U+FFFD for bytes that are not UTF-8
  std::uint64_t self_size = 0;  // own bytes plus hidden_size
  std::uint64_t total_size = 0;
  std::uint64_t unreadable_count = 0;
  std::uint64_t protected_count = 0;
  bool unreadable = false;
  bool privacy_protected = false;
  bool is_file = false;
  std::uint64_t file_count = 0;
  std::uint64_t files_size = 0;
  std::uint64_t hidden_count = 0;
  std::uint64_t hidden_size = 0;
  std::vector<TreeSnapshot> children;
  // Only on a child whose name reads like another child's of the same
  // folder, listed or not (bytes that are not UTF-8 turn into U+FFFD): its
  // name's own bytes in lower-case hex, which tell such children apart
  // whatever order they are listed in. Empty, and not written, otherwise.
  std::string name_bytes;
};

// Absent values take the defaults: 16 levels below the root, 64 children.
struct SnapshotLimits {
  std::optional<std::size_t> max_depth;
  std::optional<std::size_t> max_children;
};

inline constexpr std::size_t kDefaultSnapshotDepth = 16;
inline constexpr std::size_t kDefaultSnapshotChildren = 64;
inline constexpr std::uint64_t kSnapshotMinSizeCap = 33'554'432;

struct MeasuredSnapshot {
  TreeSnapshot snapshot;
  // Total of the path asked for, when it has a node in the full tree.
  std::optional<std::uint64_t> measured_size;
};

// Fields in order, compact; "name_bytes" last and only when set.
void to_json(nlohmann::ordered_json& j, const TreeSnapshot& snapshot);
// The same text, written straight into `out` without building a document.
void append_json(std::string& out, const TreeSnapshot& snapshot);

}  // namespace disk
