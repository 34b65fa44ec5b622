// What the administrator re-measure answers through fs::FileSystem: for each
// requested path, its size and the plain tree measured there. The helper that
// produces them and the scan that grafts them in both sit above this module,
// so the records live here, with the interface that carries them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace fs {

// One folder or large file of a measured tree (disk::AdminTree).
struct AdminTree {
  std::string name;
  std::uint64_t self_size = 0;
  bool unreadable = false;
  bool privacy_protected = false;
  bool is_file = false;
  std::uint64_t file_count = 0;
  std::uint64_t inode = 0;
  std::vector<AdminTree> children;

  // self_size plus the totals of all children.
  std::uint64_t total_size() const {
    std::uint64_t total = self_size;
    for (const auto& c : children) total += c.total_size();
    return total;
  }
};

// JSON fields in declaration order. Reading requires every field and
// ignores unknown ones; it throws nlohmann::json::exception on bad input.
void to_json(nlohmann::ordered_json& j, const AdminTree& tree);
void from_json(const nlohmann::json& j, AdminTree& tree);

// The helper's answer for one requested path (elevated::Measured).
struct Measured {
  std::string path;                   // exactly as requested
  std::optional<std::uint64_t> size;  // total of tree; none when not measured
  std::optional<AdminTree> tree;
};

// Fields "path", "size", "tree" in that order. Reading ignores unknown
// fields and takes a missing "size" or "tree" as null.
void to_json(nlohmann::ordered_json& j, const Measured& m);
void from_json(const nlohmann::json& j, Measured& m);

}  // namespace fs
