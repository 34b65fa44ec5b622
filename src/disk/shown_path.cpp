// Paths as the page writes them, resolved into the items' own bytes.
#include <string>
#include <vector>

#include "disk/path.h"
#include "disk/tree_builder.h"
#include "util/utf8.h"

namespace disk {
namespace {

using util::has_replacement;

// One item whose path so far reads as the page's: its node and the position
// of its parent folder's match one level up.
struct Match {
  NodePtr node;
  std::size_t parent = 0;
  bool exact = true;  // every name on the way matched byte for byte
};

// Why the last level's matches (two or more) name no single item: twins of
// one folder, or items whose folders on the way read alike.
template <typename Level>
Unresolved alike(const Level& matches) {
  for (const auto& match : matches)
    if (match.parent != matches.front().parent) return Unresolved::SameNameOnTheWay;
  return Unresolved::SameName;
}

// A path on the disk whose text so far reads as the page's, with the
// position of its parent's match one level up.
struct OnDisk {
  std::string path;
  std::size_t parent = 0;
};

}  // namespace

std::optional<std::string_view> alike_code(Unresolved why) {
  switch (why) {
    case Unresolved::NotInScan: return std::nullopt;
    case Unresolved::SameName: return "same_name";
    case Unresolved::SameNameOnTheWay: return "same_name_folder";
  }
  return std::nullopt;
}

std::expected<std::string, Unresolved> resolve_on_disk(const fs::FileSystem& file_system,
                                                       std::string_view shown) {
  if (!has_replacement(shown) || !shown.starts_with('/')) return std::string(shown);
  const auto parts = path::components(shown);
  std::vector<OnDisk> here{{"/", 0}};
  for (std::size_t k = 1; k < parts.size(); ++k) {
    const std::string_view part = parts[k];
    std::vector<OnDisk> next;
    for (std::size_t j = 0; j < here.size(); ++j) {
      if (!has_replacement(part)) {
        std::string child = path::join(here[j].path, part);
        if (file_system.symlink_metadata(child)) next.push_back({std::move(child), j});
        continue;
      }
      // Every name of the folder: U+FFFD may stand for any byte that is not UTF-8.
      auto entries = file_system.read_dir(here[j].path);
      if (!entries) continue;
      for (const fs::DirEntry& entry : *entries) {
        if (entry.name == part || path::written_as(entry.name, part))
          next.push_back({path::join(here[j].path, entry.name), j});
      }
    }
    if (next.empty()) return std::unexpected(Unresolved::NotInScan);
    here = std::move(next);
  }
  if (here.size() > 1) return std::unexpected(alike(here));
  return std::move(here.front().path);
}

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

  if (levels.back().size() > 1) return std::unexpected(alike(levels.back()));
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
