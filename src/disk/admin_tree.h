// The tree the administrator helper sends back for one measured path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace disk {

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

}  // namespace disk
