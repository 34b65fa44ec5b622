/*
 * Builds the description of one scanned item that an explanation sends. It finds the item's node
 * in the scan snapshot and takes up to kSnapshotChildren children from it, then tops the sample up
 * from one live folder listing, skipping excluded names and names already present. Every location
 * and child name passes through the privacy helpers: below the home folder only the login is
 * hidden, while elsewhere person, drive and server pieces are masked. The to_json overloads write
 * each record as an object in field order, with absent optionals as null.
 */
#include "ai/metadata.h"

#include <algorithm>

#include "ai/classify.h"
#include "ai/privacy.h"
#include "util/json_fields.h"
#include "util/path_components.h"
#include "util/utf8.h"

namespace ai::metadata {

namespace {

using util::json_fields::or_null;

// With 19 or more pieces, 8 kept on each side plus the ellipsis give 17, so shortening never
// lengthens a path: 19 pieces become 8 + "…" + 8.
constexpr std::size_t kShortenFrom = 19;
constexpr std::size_t kKeptEachSide = 8;

// Backslashes become "/" after the lossy UTF-8 conversion, so a path and the home folder compare
// and split on one separator.
std::string slashed(std::string_view bytes) {
  std::string text = util::utf8_lossy(bytes);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// The rest of `text` after `home` when it lies there ("" or "/..."), by
// text as the location is written.
std::optional<std::string_view> below_home(std::string_view text, std::string_view home) {
  // The separator check after the prefix match keeps "/home/bobby" from counting as below the home
  // "/home/bob". An empty home never matches, so every path is then masked instead.
  if (home.empty() || !text.starts_with(home)) return std::nullopt;
  std::string_view rest = text.substr(home.size());
  if (!rest.empty() && rest.front() != '/') return std::nullopt;
  return rest;
}

// The rest below home keeps its leading empty piece, so the rest "/docs" joins back to "/docs" and
// becomes "~/docs", and the rest "" becomes just "~".
std::string shortened_join(std::vector<std::string> pieces) {
  if (pieces.size() >= kShortenFrom) {
    std::vector<std::string> kept(pieces.begin(), pieces.begin() + kKeptEachSide);
    kept.push_back("\u2026");
    kept.insert(kept.end(), pieces.end() - kKeptEachSide, pieces.end());
    pieces = std::move(kept);
  }
  std::string out;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    if (k) out += '/';
    out += pieces[k];
  }
  return out;
}

// The root's own components must be a prefix of the path. Each remaining component then descends
// into the first child with exactly that name, so the root's own path returns the root, and a path
// outside it or a missing child returns nullptr.
const disk::TreeSnapshot* find_node(const disk::TreeSnapshot& root, std::string_view path) {
  auto base = util::path_components(root.name);
  auto parts = util::path_components(path);
  if (base.size() > parts.size() || !std::equal(base.begin(), base.end(), parts.begin()))
    return nullptr;
  const disk::TreeSnapshot* node = &root;
  for (std::size_t k = base.size(); k < parts.size(); ++k) {
    auto it = std::find_if(node->children.begin(), node->children.end(),
                           [&](const disk::TreeSnapshot& c) { return c.name == parts[k]; });
    if (it == node->children.end()) return nullptr;
    node = &*it;
  }
  return node;
}

// Unreadable metadata gives "unknown" with no size. The symlink test comes before the folder test,
// so an entry marked as both is a symlink with its size, and folders carry no size here.
Child listed(std::string name, const err::Result<fs::Metadata>& md) {
  if (!md) return {std::move(name), std::nullopt, "unknown"};
  if (md->is_symlink) return {std::move(name), md->size, "symlink"};
  if (md->is_dir) return {std::move(name), std::nullopt, "folder"};
  return {std::move(name), md->size, "file"};
}

}  // namespace

void to_json(Json& j, const Drive& drive) {
  j = Json::object();
  j["kind"] = drive.kind;
  j["network"] = or_null<Json>(drive.network);
  j["removable"] = or_null<Json>(drive.removable);
}

void to_json(Json& j, const Environment& environment) {
  j = Json::object();
  j["platform"] = environment.platform;
  j["drive"] = environment.drive;
}

void to_json(Json& j, const Child& child) {
  j = Json::object();
  j["name"] = child.name;
  j["size"] = or_null<Json>(child.size);
  j["kind"] = child.kind;
}

void to_json(Json& j, const Metadata& m) {
  j = Json::object();
  j["i"] = m.i;
  j["location"] = m.location;
  j["size"] = m.size;
  j["kind"] = m.kind;
  j["known_type"] = or_null<Json>(m.known_type);
  j["can_move_to_trash"] = m.can_move_to_trash;
  j["environment"] = m.environment;
  j["children"] = m.children;
  j["children_sample_incomplete"] = m.children_sample_incomplete;
  j["contents_unreadable"] = m.contents_unreadable;
}

std::string bounded_name(std::string_view text) { return bounded_text(text, kMaxNameChars); }

std::string location(std::string_view path, std::string_view home, std::string_view login) {
  std::string text = slashed(path);
  std::string home_text = slashed(home);
  if (auto rest = below_home(text, home_text))
    return "~" + shortened_join(split_pieces(*rest, login));
  return shortened_join(masked_pieces(text, login));
}

// The home test is made on the parent, so children of the home folder itself keep their names,
// with only the login hidden.
std::string child_name(std::string_view parent, std::string_view name, std::string_view home,
                       std::string_view login) {
  if (below_home(slashed(parent), slashed(home)))
    return sent_name(util::utf8_lossy(name), login, kMaxNameChars);
  return masked_child_name(parent, name, login);
}

std::expected<Metadata, std::string> inspect(const Item& item, std::string_view real_path,
                                             const disk::TreeSnapshot& root,
                                             const std::string& home, std::string_view login,
                                             const fs::FileSystem& file_system,
                                             const Environment& environment,
                                             const Excludes& excludes) {
  // The lookup uses item.path, the snapshot's text, while the listing below uses real_path, the
  // bytes on disk.
  const disk::TreeSnapshot* node = find_node(root, item.path);
  if (!node) return std::unexpected(std::string("ai_not_in_scan"));

  Metadata m;
  m.contents_unreadable = node->unreadable_count != 0;
  if (!node->is_file) {
    // Snapshot children come first, in snapshot order, and at most kSnapshotChildren of them;
    // because that is below kMaxChildren, they never need the limit check the listing loop makes.
    const std::size_t from_snapshot = std::min(node->children.size(), kSnapshotChildren);
    for (std::size_t k = 0; k < from_snapshot; ++k) {
      const auto& child = node->children[k];
      if (excludes(util::utf8_lossy(join_path(item.path, child.name)))) continue;
      m.children.push_back({child_name(item.path, child.name, home, login),
                            child.total_size, child.is_file ? "file" : "folder"});
    }
    // There is one listing of at most kListingLimit entries. If it fails, both flags are set and
    // only the snapshot children remain.
    auto listing = file_system.sample_dir(std::string(real_path), kListingLimit);
    if (!listing) {
      m.contents_unreadable = true;
      m.children_sample_incomplete = true;
    } else {
      // The flag starts true when the listing reports more entries or holds more than
      // kMaxChildren; reaching kMaxChildren in the loop sets it as well.
      m.children_sample_incomplete = listing->more || listing->entries.size() > kMaxChildren;
      for (const auto& entry : listing->entries) {
        if (m.children.size() == kMaxChildren) {
          m.children_sample_incomplete = true;
          break;
        }
        std::string name = util::utf8_lossy(entry.name);
        if (excludes(join_path(item.path, name))) continue;
        std::string sent = child_name(item.path, name, home, login);
        // Matching on the sent name drops a snapshot child seen again in the listing, and also
        // drops a second name that masks to the same text.
        if (std::any_of(m.children.begin(), m.children.end(),
                        [&](const Child& c) { return c.name == sent; }))
          continue;
        // The entry is still listed, as "unknown", but marks the contents unreadable.
        if (!entry.metadata) m.contents_unreadable = true;
        m.children.push_back(listed(std::move(sent), entry.metadata));
      }
    }
    // The sort is stable and by sent name in byte order, so children with equal names keep their
    // snapshot-then-listing order.
    std::stable_sort(m.children.begin(), m.children.end(),
                     [](const Child& a, const Child& b) { return a.name < b.name; });
  }
  // Apart from the location, which is rebuilt from the path, these fields are copied from the item
  // as they stand.
  m.i = item.input.i;
  m.location = location(item.path, home, login);
  m.size = item.input.size;
  m.kind = item.input.kind;
  m.known_type = item.rule;
  m.can_move_to_trash = item.can_mark;
  m.environment = environment;
  return m;
}

}  // namespace ai::metadata
