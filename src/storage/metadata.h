// Capacity and free space of the volume whose mount point is a scan root.
#pragma once

#include <cstdint>
#include <string>

namespace storage {

struct Metadata {
  std::string volume_name;
  std::uint64_t capacity_bytes = 0;  // never 0
  std::uint64_t free_bytes = 0;      // never above capacity_bytes

  friend bool operator==(const Metadata&, const Metadata&) = default;
};

}  // namespace storage
