#include "util/utf8.h"
#include "disk/admin_graft.h"

#include <chrono>
#include <deque>
#include <string_view>
#include <unordered_map>

#include "disk/path.h"
#include "disk/tree_builder.h"

namespace disk {

AdminTree from_node(const Node& node) {
  AdminTree out;
  out.name = util::utf8_lossy(node.name);
  out.self_size = node.self_size;
  out.file_count = node.file_count;
  out.inode = node.inode;
  out.unreadable = node.unreadable;
  out.privacy_protected = node.privacy_protected;
  out.is_file = node.is_file;
  out.children.reserve(node.children.size());
  for (const Slot& child : node.children) out.children.push_back(from_node(*child.load()));
  return out;
}

namespace {

// Whether the administrator's tree, which carries names as text, writes the
// user's node name `bytes` as `text`.
bool written_as(std::string_view bytes, std::string_view text) {
  return bytes == text || (!util::is_valid_utf8(bytes) && util::utf8_lossy(bytes) == text);
}

}  // namespace

NodePtr into_node(const AdminTree& tree, const NodePtr& current) {
  if (tree.unreadable && current && !current->unreadable && current->inode == tree.inode &&
      !current->is_file)
    return current;
  bool matched = current && current->inode == tree.inode;
  // The user's children by their names as text: a name that is not UTF-8
  // reads like its twin there, and the inode tells them apart.
  std::deque<std::string> texts;
  std::unordered_multimap<std::string_view, NodePtr> by_name;
  if (matched) {
    for (const Slot& child : current->children) {
      NodePtr c = child.load();
      std::string_view key = c->name;
      if (!util::is_valid_utf8(key)) key = texts.emplace_back(util::utf8_lossy(key));
      by_name.emplace(key, std::move(c));
    }
  }
  auto node = std::make_shared<Node>();
  // A name the text could not carry keeps its bytes from the node it matched.
  node->name = matched && written_as(current->name, tree.name) ? current->name : tree.name;
  node->self_size = tree.self_size;
  node->file_count = tree.file_count;
  node->inode = tree.inode;
  node->unreadable = tree.unreadable;
  node->privacy_protected = tree.privacy_protected;
  node->is_file = tree.is_file;
  node->was_unreadable = matched && (current->unreadable || current->was_unreadable);
  node->children = std::vector<Slot>(tree.children.size());
  for (std::size_t i = 0; i < tree.children.size(); ++i) {
    const AdminTree& child = tree.children[i];
    // Only a node of the same inode is ever reused or matched, and each
    // once: hard links of one file may read alike too.
    NodePtr found;
    auto [first, last] = by_name.equal_range(child.name);
    for (auto it = first; it != last; ++it) {
      if (it->second->inode != child.inode) continue;
      found = std::move(it->second);
      by_name.erase(it);
      break;
    }
    node->children[i].store(into_node(child, found));
  }
  index_children(*node);
  return node;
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
