// The in-memory scan tree: immutable nodes in swappable slots.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "disk/swappable.h"

namespace disk {

struct Node;
class ChildIndex;

// A node's place in the tree. Every change to the tree builds a complete new
// node and swaps it into its slot; readers load slots without locking.
using Slot = Swappable<Node>;
using NodePtr = std::shared_ptr<const Node>;

// One folder that was reached, or one file of at least kLargeFileBytes
// allocated bytes. Never modified once published; only replaced whole.
struct Node {
  Node() = default;
  Node(Node&&) = default;
  Node& operator=(Node&&) = default;
  // Releases the nodes below that nothing else holds one after the other:
  // released by their parents, the nodes of a deep chain would each be
  // destroyed inside its parent's destructor, one stack frame per level.
  ~Node();

  // Root node: the scan path exactly as the builder received it. Every other
  // node: its single file name as listed in its parent (raw bytes, not
  // necessarily UTF-8).
  std::string name;
  // Subfolders and large files, in listing order. Empty for a file node, an
  // unreadable node and a known-size leaf. The vector itself never changes
  // after publication; only what each slot holds does.
  std::vector<Slot> children;
  // Folder: allocated bytes of its own small files plus its subfolders' own
  // directory entries. Large-file node: the file's allocated bytes.
  // Known-size leaf: the known size. Otherwise 0.
  std::uint64_t self_size = 0;
  // Folder: how many small files are counted into self_size; else 0.
  std::uint64_t file_count = 0;
  // The inode number the parent's listing reported; 0 for the root node.
  std::uint64_t inode = 0;
  // Listing the folder failed (or it is a cloud placeholder, never listed).
  bool unreadable = false;
  // Set with `unreadable` when the system refused the listing with EPERM.
  bool privacy_protected = false;
  // The node replaced an unreadable node in the same slot; carried into the
  // slot's next node whenever the folder is listed again or rebuilt.
  bool was_unreadable = false;
  // One large file.
  bool is_file = false;
  // Finds children by name in a folder with many of them; null for a small
  // folder, which is searched child by child. Built before publication.
  std::unique_ptr<const ChildIndex> index;
};

// The children of one folder by name: their positions ordered by a hash of
// the name, so finding one costs the same in a folder of ten or of a million.
// It holds positions, not nodes: a slot's node may be swapped for a newer
// one, but it always keeps the name the slot was made with, so the index
// stays right for the life of its node.
class ChildIndex {
 public:
  // Folders with fewer children are searched child by child.
  static constexpr std::size_t kMinChildren = 16;

  // The index of `names` (the children's names in order), or null when the
  // folder is small or a name is not a single plain component (such a name
  // matches a path otherwise than by equality).
  static std::unique_ptr<const ChildIndex> of(std::span<const std::string_view> names);

  // The index after the children at the ascending `positions` were taken
  // out; null when too few are left.
  std::unique_ptr<const ChildIndex> without(std::span<const std::size_t> positions,
                                            std::size_t children_left) const;

  // Calls `visit(position)` for every child that may be named `name`, in
  // children order, until it answers true; answers whether one did.
  template <typename Visit>
  bool visit(std::string_view name, Visit&& visit) const {
    const std::uint64_t hash = hash_of(name);
    for (auto it = first_with(hash); it != keys_.end() && (*it >> 32) == hash; ++it) {
      if (visit(static_cast<std::size_t>(*it & 0xffff'ffffu))) return true;
    }
    return false;
  }

 private:
  static std::uint64_t hash_of(std::string_view name);
  std::vector<std::uint64_t>::const_iterator first_with(std::uint64_t hash) const;

  // Hash in the high half, position in the low one, ascending.
  std::vector<std::uint64_t> keys_;
};

// Builds `node.index` from its children's names (before it is published).
void index_children(Node& node);

// Calls `visit(slot)` on the child slots of `node` that may hold a child
// named `name` (all of them when the folder has no index), in children
// order, until it answers true; answers whether one did. `visit` must still
// compare the name.
template <typename Visit>
bool visit_children_named(const Node& node, std::string_view name, Visit&& visit) {
  if (node.index)
    return node.index->visit(name, [&](std::size_t i) { return visit(node.children[i]); });
  for (const Slot& child : node.children)
    if (visit(child)) return true;
  return false;
}

// Files of at least this many allocated bytes get a node of their own.
inline constexpr std::uint64_t kLargeFileBytes = 104'857'600;

// Copies every field but the children, which start empty.
inline Node copy_without_children(const Node& n) {
  Node out;
  out.name = n.name;
  out.self_size = n.self_size;
  out.file_count = n.file_count;
  out.inode = n.inode;
  out.unreadable = n.unreadable;
  out.privacy_protected = n.privacy_protected;
  out.was_unreadable = n.was_unreadable;
  out.is_file = n.is_file;
  return out;
}

// The node's self_size plus the total of every node below it, each slot
// loaded at the moment it is visited. Totals are never stored, so replacing
// a subtree never touches its ancestors.
std::uint64_t total_size(const Node& node);

// What the tree knows of one path.
struct ScannedItem {
  std::uint64_t inode = 0;
  std::uint64_t size = 0;  // allocated bytes of the item and everything below it
  bool is_file = false;

  friend bool operator==(const ScannedItem&, const ScannedItem&) = default;
};

}  // namespace disk
