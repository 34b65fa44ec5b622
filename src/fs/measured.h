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
struct AdminTree;

// The children of an AdminTree: a list that copies and destroys the trees
// below one after the other. Copied or destroyed by their parents, the
// trees of a deep chain would each be copied or destroyed inside their
// parent's copy or destructor, one stack frame per level.
struct AdminChildren : std::vector<AdminTree> {
  using std::vector<AdminTree>::vector;
  AdminChildren() = default;
  AdminChildren(const std::vector<AdminTree>& list);
  AdminChildren(std::vector<AdminTree>&& list) noexcept : std::vector<AdminTree>(std::move(list)) {}
  AdminChildren(const AdminChildren& other) : AdminChildren(static_cast<const std::vector<AdminTree>&>(other)) {}
  AdminChildren(AdminChildren&&) noexcept = default;
  AdminChildren& operator=(const AdminChildren& other);
  AdminChildren& operator=(AdminChildren&&) noexcept = default;
  ~AdminChildren();
};

struct AdminTree {
  std::string name;
  std::uint64_t self_size = 0;
  bool unreadable = false;
  bool privacy_protected = false;
  bool is_file = false;
  std::uint64_t file_count = 0;
  std::uint64_t inode = 0;
  AdminChildren children;

  // self_size plus the totals of all children.
  std::uint64_t total_size() const;
};

// JSON fields in declaration order. Reading requires every field and
// ignores unknown ones; it throws nlohmann::json::exception on bad input.
// Neither nests a call per level of the tree; nlohmann's own dump does, so
// a deep tree is written as text with append_json.
void to_json(nlohmann::ordered_json& j, const AdminTree& tree);
void from_json(const nlohmann::json& j, AdminTree& tree);
// The compact JSON text of `tree` (what dumping to_json's document gives,
// invalid UTF-8 replaced), appended to `out`.
void append_json(std::string& out, const AdminTree& tree);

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
// The compact JSON text of `m`, as append_json writes its tree.
void append_json(std::string& out, const Measured& m);

}  // namespace fs
