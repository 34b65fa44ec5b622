// One mounted volume as the start screen and the trash rules see it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace volumes {

struct Volume {
  std::string name;  // "/" for the root volume, else the mount point's last component
  std::string path;  // mount point, escapes decoded
  std::optional<std::uint64_t> total_bytes;
  std::optional<std::uint64_t> free_bytes;

  friend bool operator==(const Volume&, const Volume&) = default;
};

// Capacity and free space of the volume whose mount point is a scan root
// (storage::Metadata).
struct Figures {
  std::string volume_name;
  std::uint64_t capacity_bytes = 0;  // never 0
  std::uint64_t free_bytes = 0;      // never above capacity_bytes

  friend bool operator==(const Figures&, const Figures&) = default;
};

}  // namespace volumes
