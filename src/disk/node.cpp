#include "disk/node.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <vector>

namespace disk {

namespace {

// Moves the children of `node` that nothing else holds onto `doomed`.
void take_sole_children(const Node& node, std::vector<NodePtr>& doomed) {
  for (const Slot& child : node.children) {
    NodePtr c = child.exchange(nullptr);
    // Sole ownership cannot be gained meanwhile: nobody else holds the node
    // to copy it from.
    if (c && c.use_count() == 1) doomed.push_back(std::move(c));
  }
}

}  // namespace

Node::~Node() {
  if (children.empty()) return;
  std::vector<NodePtr> doomed;
  take_sole_children(*this, doomed);
  while (!doomed.empty()) {
    NodePtr node = std::move(doomed.back());
    doomed.pop_back();
    take_sole_children(*node, doomed);
  }  // each node dies here with its slots already emptied
}

std::uint64_t total_size(const Node& node) {
  std::uint64_t total = node.self_size;
  // Loaded nodes are held while their children wait: a deep tree costs a
  // list, not a stack frame per level.
  std::vector<NodePtr> pending;
  for (const Slot& child : node.children) pending.push_back(child.load());
  while (!pending.empty()) {
    NodePtr n = std::move(pending.back());
    pending.pop_back();
    total += n->self_size;
    for (const Slot& child : n->children) pending.push_back(child.load());
  }
  return total;
}

std::uint64_t ChildIndex::hash_of(std::string_view name) {
  return std::hash<std::string_view>{}(name) & 0xffff'ffffu;
}

std::vector<std::uint64_t>::const_iterator ChildIndex::first_with(std::uint64_t hash) const {
  return std::lower_bound(keys_.begin(), keys_.end(), hash << 32);
}

std::unique_ptr<const ChildIndex> ChildIndex::of(std::span<const std::string_view> names) {
  if (names.size() < kMinChildren || names.size() > std::numeric_limits<std::uint32_t>::max())
    return nullptr;
  auto out = std::make_unique<ChildIndex>();
  out->keys_.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string_view name = names[i];
    if (name.empty() || name == "." || name.find('/') != std::string_view::npos) return nullptr;
    out->keys_.push_back(hash_of(name) << 32 | i);
  }
  std::sort(out->keys_.begin(), out->keys_.end());
  return out;
}

std::unique_ptr<const ChildIndex> ChildIndex::without(std::span<const std::size_t> positions,
                                                      std::size_t children_left) const {
  if (children_left < kMinChildren) return nullptr;
  auto out = std::make_unique<ChildIndex>();
  out->keys_.reserve(keys_.size() - positions.size());
  for (std::uint64_t key : keys_) {
    const std::size_t i = key & 0xffff'ffffu;
    // Positions taken out before this one shift it down.
    auto before = std::lower_bound(positions.begin(), positions.end(), i);
    if (before != positions.end() && *before == i) continue;
    const auto shift = static_cast<std::uint64_t>(before - positions.begin());
    out->keys_.push_back(key - shift);
  }
  return out;
}

void index_children(Node& node) {
  if (node.children.size() < ChildIndex::kMinChildren) {
    node.index.reset();
    return;
  }
  std::vector<NodePtr> held;
  held.reserve(node.children.size());
  std::vector<std::string_view> names;
  names.reserve(node.children.size());
  for (const Slot& child : node.children) {
    held.push_back(child.load());
    names.push_back(held.back()->name);
  }
  node.index = ChildIndex::of(names);
}

}  // namespace disk
