#include "disk/node.h"

namespace disk {

std::uint64_t total_size(const Node& node) {
  std::uint64_t total = node.self_size;
  for (const Slot& child : node.children) total += total_size(*child.load());
  return total;
}

}  // namespace disk
