// The administrator helper's answer for one requested path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "disk/admin_tree.h"

namespace elevated {

struct Measured {
  std::string path;                   // exactly as requested
  std::optional<std::uint64_t> size;  // total of tree; none when not measured
  std::optional<disk::AdminTree> tree;
};

}  // namespace elevated
