// Paths as the page writes them, resolved into the items' own bytes.
#include <string>
#include <vector>

#include "disk/path.h"
#include "disk/tree_builder.h"

namespace disk {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool has_replacement(std::string_view text) { return text.find(kReplacement) != std::string_view::npos; }

// One item whose path so far reads as the page's: its node and the position
// of its parent folder's match one level up.
struct Match {
  NodePtr node;
  std::size_t parent = 0;
  bool exact = true;  // every name on the way matched byte for byte
};

}  // namespace

std::expected<std::string, Unresolved> TreeBuilder::resolve_shown(std::string_view shown) const {
  // A text without U+FFFD can only be the very bytes of a name: the tree's
  // own lookup answers it, at no more cost than before.
  if (!has_replacement(shown)) {
    auto found = find_slot_by_path(tree_.root(), shown,
                                   [](const Slot&) -> std::optional<bool> { return true; });
    if (!found) return std::unexpected(Unresolved::NotInScan);
    return std::string(shown);
  }

  const auto parts = path::components(shown);
  NodePtr root = tree_.load();
  const auto root_parts = path::components(root->name);
  if (root_parts.size() > parts.size()) return std::unexpected(Unresolved::NotInScan);
  bool exact = true;
  for (std::size_t i = 0; i < root_parts.size(); ++i) {
    if (root_parts[i] == parts[i]) continue;
    if (!path::written_as(root_parts[i], parts[i])) return std::unexpected(Unresolved::NotInScan);
    exact = false;
  }

  // Level by level, every item whose path reads alike; twins are told apart
  // only when the rest of the path leaves one of them.
  std::vector<std::vector<Match>> levels{{Match{root, 0, exact}}};
  for (std::size_t k = root_parts.size(); k < parts.size(); ++k) {
    const std::string_view part = parts[k];
    const bool replaced = has_replacement(part);
    std::vector<Match> next;
    const std::vector<Match>& here = levels.back();
    for (std::size_t j = 0; j < here.size(); ++j) {
      const Node& folder = *here[j].node;
      if (!replaced) {
        visit_children_named(folder, part, [&](const Slot& slot) {
          NodePtr child = slot.load();
          if (child->name == part) next.push_back({std::move(child), j, here[j].exact});
          return false;
        });
        continue;
      }
      // The index hashes the names' bytes, which U+FFFD hides: every child.
      for (const Slot& slot : folder.children) {
        NodePtr child = slot.load();
        if (child->name == part)
          next.push_back({std::move(child), j, here[j].exact});
        else if (path::written_as(child->name, part))
          next.push_back({std::move(child), j, false});
      }
    }
    if (next.empty()) return std::unexpected(Unresolved::NotInScan);
    levels.push_back(std::move(next));
  }

  if (levels.back().size() > 1) return std::unexpected(Unresolved::SameName);
  if (levels.back().front().exact) return std::string(shown);
  // The names on the way, from the item up to the root.
  std::vector<std::string_view> names;
  for (std::size_t level = levels.size() - 1, at = 0; level > 0; --level) {
    names.push_back(levels[level][at].node->name);
    at = levels[level][at].parent;
  }
  std::string real = root->name;
  for (auto it = names.rbegin(); it != names.rend(); ++it) real = path::join(real, *it);
  return real;
}

}  // namespace disk
