// Snapshots built by hand for the AI tests: sizes are the allocated bytes
// the scan would have measured, so no test allocates real files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disk/snapshot.h"

namespace test {

inline disk::TreeSnapshot file_node(std::string name, std::uint64_t size) {
  disk::TreeSnapshot n;
  n.name = std::move(name);
  n.is_file = true;
  n.total_size = size;
  return n;
}

// A folder whose total is its children's plus `own` bytes.
inline disk::TreeSnapshot dir_node(std::string name, std::vector<disk::TreeSnapshot> children,
                                   std::uint64_t own = 0) {
  disk::TreeSnapshot n;
  n.name = std::move(name);
  n.total_size = own;
  for (const auto& c : children) {
    n.total_size += c.total_size;
    n.unreadable_count += c.unreadable_count;
  }
  n.children = std::move(children);
  return n;
}

}  // namespace test
