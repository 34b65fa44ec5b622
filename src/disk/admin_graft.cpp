#include "disk/admin_graft.h"

#include <chrono>
#include <deque>
#include <string_view>
#include <unordered_map>

#include "disk/path.h"
#include "disk/tree_builder.h"
#include "util/utf8.h"

namespace disk {

namespace {

void copy_fields(const Node& node, AdminTree& out) {
  out.name = util::utf8_lossy(node.name);
  out.self_size = node.self_size;
  out.file_count = node.file_count;
  out.inode = node.inode;
  out.unreadable = node.unreadable;
  out.privacy_protected = node.privacy_protected;
  out.is_file = node.is_file;
  out.children.resize(node.children.size());
}

// Whether the user's own measurement of a folder stands against the
// administrator's: the administrator could not read the very folder the
// user could.
bool keeps_current(const AdminTree& tree, const NodePtr& current) {
  return tree.unreadable && current && !current->unreadable && current->inode == tree.inode &&
         !current->is_file;
}

// The node of `tree` without its children's nodes: its slots are sized and
// filled by the caller.
std::shared_ptr<Node> node_of(const AdminTree& tree, const NodePtr& current) {
  const bool matched = current && current->inode == tree.inode;
  auto node = std::make_shared<Node>();
  // A name the text could not carry keeps its bytes from the node it matched.
  node->name = matched && path::written_as(current->name, tree.name) ? current->name : tree.name;
  node->self_size = tree.self_size;
  node->file_count = tree.file_count;
  node->inode = tree.inode;
  node->unreadable = tree.unreadable;
  node->privacy_protected = tree.privacy_protected;
  node->is_file = tree.is_file;
  node->was_unreadable = matched && (current->unreadable || current->was_unreadable);
  node->children = std::vector<Slot>(tree.children.size());
  return node;
}

}  // namespace

// Both conversions go top down with a list of their own instead of the
// stack, so a deep tree costs no stack frame per level.
AdminTree from_node(const Node& node) {
  AdminTree out;
  copy_fields(node, out);
  // Each child's place is fixed once its parent's list is sized.
  std::vector<std::pair<NodePtr, AdminTree*>> pending;
  auto push_children = [&](const Node& n, AdminTree& t) {
    for (std::size_t i = 0; i < n.children.size(); ++i)
      pending.emplace_back(n.children[i].load(), &t.children[i]);
  };
  push_children(node, out);
  while (!pending.empty()) {
    auto [n, t] = std::move(pending.back());
    pending.pop_back();
    copy_fields(*n, *t);
    push_children(*n, *t);
  }
  return out;
}

NodePtr into_node(const AdminTree& tree, const NodePtr& current) {
  if (keeps_current(tree, current)) return current;
  struct Pending {
    const AdminTree* tree;
    NodePtr current;
    std::shared_ptr<Node> node;  // not published yet: its slots are filled here
  };
  auto root = node_of(tree, current);
  std::vector<Pending> pending{{&tree, current, root}};
  while (!pending.empty()) {
    Pending p = std::move(pending.back());
    pending.pop_back();
    // The user's children by their names as text: a name that is not UTF-8
    // reads like its twin there, and the inode tells them apart.
    std::deque<std::string> texts;
    std::unordered_multimap<std::string_view, NodePtr> by_name;
    if (p.current && p.current->inode == p.tree->inode) {
      for (const Slot& child : p.current->children) {
        NodePtr c = child.load();
        std::string_view key = c->name;
        if (!util::is_valid_utf8(key)) key = texts.emplace_back(util::utf8_lossy(key));
        by_name.emplace(key, std::move(c));
      }
    }
    for (std::size_t i = 0; i < p.tree->children.size(); ++i) {
      const AdminTree& child = p.tree->children[i];
      // Only a node of the same inode is ever reused or matched, and each
      // once: hard links of one file may read alike too.
      NodePtr child_current;
      auto [first, last] = by_name.equal_range(child.name);
      for (auto it = first; it != last; ++it) {
        if (it->second->inode != child.inode) continue;
        child_current = std::move(it->second);
        by_name.erase(it);
        break;
      }
      if (keeps_current(child, child_current)) {
        p.node->children[i].store(std::move(child_current));
        continue;
      }
      auto made = node_of(child, child_current);
      p.node->children[i].store(made);
      pending.push_back(Pending{&child, std::move(child_current), std::move(made)});
    }
    index_children(*p.node);
  }
  return root;
}

namespace {

using Clock = std::chrono::steady_clock;

// Puts the state from before the re-measure back unless the re-measure
// ended it itself.
class Restore {
 public:
  Restore(const Swappable<TreeBuilderState>& state, StatePtr previous, StatePtr building)
      : state_(state), previous_(std::move(previous)), building_(std::move(building)) {}
  ~Restore() { state_.compare_exchange(building_, previous_); }
  Restore(const Restore&) = delete;
  Restore& operator=(const Restore&) = delete;

 private:
  const Swappable<TreeBuilderState>& state_;
  StatePtr previous_;
  StatePtr building_;
};

}  // namespace

err::Status TreeBuilder::scan_as_admin() {
  StatePtr building = TreeBuilderState::make(TreeBuilderState::Kind::Building);
  StatePtr previous;
  {
    std::lock_guard lock(writers_);
    previous = state_.load();
    if (previous->is_building() || !state_.compare_exchange(previous, building))
      return err::fail("a scan is already running");
  }
  Restore restore(state_, previous, building);

  auto start = Clock::now();
  std::string root_text = util::utf8_lossy(root_path_);
  auto measured = file_system_->measure_as_admin({root_text});
  if (!measured) return std::unexpected(std::move(measured.error()));
  const fs::Measured* mine = nullptr;
  for (const auto& m : *measured) {
    if (m.path == root_text) {
      mine = &m;
      break;
    }
  }
  if (!mine) return err::fail("the administrator scan returned no result for the selected disk or folder");
  if (!mine->tree) return err::fail("the administrator scan could not read the selected disk or folder");
  if (!set_admin_tree(root_path_, *mine->tree))
    return err::fail("the administrator scan returned an unexpected scan root");

  scan_duration_ms.store(static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()));
  state_.compare_exchange(building, TreeBuilderState::make(TreeBuilderState::Kind::Complete));
  return {};
}

bool TreeBuilder::set_admin_tree(std::string_view path, const AdminTree& tree) {
  if (!path::same(tree.name, path)) return false;
  std::lock_guard lock(writers_);
  auto grafted = find_slot_by_path(tree_.root(), path, [&](const Slot& slot) -> std::optional<bool> {
    slot.store(into_node(tree, slot.load()));
    return true;
  });
  return grafted.has_value();
}

err::Result<AdminTree> TreeBuilder::blocking_admin_tree(
    std::string root_path, std::shared_ptr<const fs::FileSystem> file_system) {
  auto built = blocking_builder(std::move(root_path), std::move(file_system));
  if (!built) return std::unexpected(std::move(built.error()));
  return from_node(*(*built)->tree().load());
}

}  // namespace disk
