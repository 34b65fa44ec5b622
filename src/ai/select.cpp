/*
 * Picks the scan items the assistant discusses by walking a TreeSnapshot depth first, with one
 * path buffer and one component buffer shared across the whole walk. At each node it classifies
 * the path relative to the home folder and runs the project-marker and package.json checks on the
 * disk. It then ranks the node as a location match, large file, media collection or nothing.
 * Ranked, markable nodes become candidates; with a focus, only the node at that exact path does.
 * select sorts the candidates by rank and size, drops any nested in one already kept, sorts again
 * by size and caps the list.
 */
#include "ai/select.h"

#include <algorithm>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "ai/classify.h"
#include "util/path_components.h"
#include "util/utf8.h"

namespace ai {

namespace {

// The folder that holds `path`, none for the root and for a bare name.
std::optional<std::string_view> holder(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto cut = path.rfind('/');
  // Trailing slashes are gone but a lone "/" is kept, so "/a/b/" gives "/a", "/a" gives "/", and
  // "a" or "/" gives none.
  if (cut == std::string_view::npos || path == "/") return std::nullopt;
  return cut == 0 ? std::string_view("/") : path.substr(0, cut);
}

std::string_view last_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto cut = path.rfind('/');
  // With no slash the whole path is the name; "/" yields an empty name.
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// A regular entry (neither a folder nor a link) at `path`; errors count as none.
bool plain_entry(const fs::FileSystem& file_system, const std::string& path) {
  // Metadata of the entry itself, not of a link's target, so a link named like a marker file does
  // not count.
  auto md = file_system.symlink_metadata(path);
  return md && !md->is_dir && !md->is_symlink;
}

// A folder with one of these names counts as build output when its parent holds a regular file of
// one of the paired names; an empty second slot is skipped.
constexpr std::array<std::pair<std::string_view, std::array<std::string_view, 2>>, 3>
    kProjectMarkers = {{
        {"build", {"build.gradle", "build.gradle.kts"}},
        {"target", {"Cargo.toml", {}}},
        {".build", {"Package.swift", {}}},
    }};

// The size threshold of the folder signature test that `sig` passes, if any.
std::optional<std::uint64_t> folder_threshold(std::string_view sig,
                                              std::optional<std::string_view> rule,
                                              bool manifest) {
  constexpr std::string_view kArchivesSig = "~/Library/Developer/Xcode/Archives";
  constexpr std::string_view kDeviceSig = "~/Library/Developer/CoreSimulator/Devices/<device>";
  // Archives and simulator devices need at least 1 GiB. Known caches, a node_modules beside a
  // package.json, build output and device-support versions need 100 MiB. Any other signature is no
  // location match.
  if (sig == kArchivesSig || sig == kDeviceSig) return kGiB;
  if (sig == "~/.cache" || sig == "~/.npm/_cacache" || sig == "~/.gradle/caches" ||
      sig == "~/AppData/Local/CrashDumps" || sig == "~/Library/Developer/Xcode/DerivedData" ||
      sig.starts_with("~/Library/Caches/") ||
      (sig.starts_with("~/Library/Containers/") && sig.ends_with("/Data/Library/Caches")) ||
      sig.starts_with("~/.cache/") || manifest || rule == rules::kBuildOutput ||
      sig.ends_with("DeviceSupport/<version>")) {
    return kMiB100;
  }
  return std::nullopt;
}

bool can_enrich(std::optional<std::string_view> rule, std::string_view sig) {
  // An unclassified item may always be enriched. node_modules may be enriched only in the
  // project-relative form without a parent placeholder, and tool or app caches only under the
  // listed cache roots and without an app placeholder. Every other rule never may.
  if (!rule) return true;
  if (*rule == rules::kNodeModules)
    return sig.starts_with("*/") && sig.find("/<parent>/") == std::string_view::npos;
  if (*rule == rules::kToolCache || *rule == rules::kAppCache) {
    return (sig.starts_with("~/Library/Caches/") || sig.starts_with("~/.cache/") ||
            sig.starts_with("~/Library/Containers/")) &&
           sig.find("<app>") == std::string_view::npos;
  }
  return false;
}

std::uint64_t saturating_times(std::uint64_t a, std::uint64_t b) {
  // Clamps to the largest value instead of wrapping, so seven times a huge size still compares
  // correctly; a zero factor skips the division.
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
    return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

}  // namespace

std::vector<std::string> children_summary(const disk::TreeSnapshot& node) {
  std::map<std::string, std::uint64_t> counts;
  for (const auto& child : node.children) {
    if (child.is_file) {
      auto ext = safe_extension(child.name);
      // Keys are ".ext" for a file with a safe extension, "files" for other files and "folders"
      // for subfolders; the map keeps them in byte order, so "." keys come before "files" and
      // "folders".
      ++counts[ext ? "." + *ext : std::string("files")];
    } else {
      ++counts["folders"];
    }
  }
  // Files counted in file_count but not listed as children are added to "files", and a zero
  // "files" entry is skipped below. Example: two .mp4 children, one folder and file_count 3 give
  // "2 .mp4", "3 files", "1 folders".
  counts["files"] += node.file_count;
  std::vector<std::string> out;
  for (const auto& [key, count] : counts) {
    if (count == 0) continue;
    // The cap keeps the first six keys in byte order, not the largest counts.
    if (out.size() == kMaxSummaryEntries) break;
    out.push_back(fmt::format("{} {}", count, key));
  }
  return out;
}

namespace {

// The bytes on the disk of the folder the snapshot writes as `text`.
std::string on_disk(const SelectContext& context, std::string_view text) {
  std::string path(text);
  // Without a mapping the text is taken as the disk path.
  return context.real ? context.real(path) : path;
}

// Buffers the walk reuses from node to node rather than allocate per node.
struct Scratch {
  // Reused by every recursive call, so its contents belong to the node being visited only until
  // that node starts walking its children.
  std::vector<std::string_view> rel;
};

// The walk with the path's UTF-8 validity known: a child's path is valid
// exactly when its parent's path and its own name are. `path` is one buffer
// for the whole walk: each child's name is appended and taken off again.
void walk_valid(const disk::TreeSnapshot& node, std::string& path, bool valid, Candidates& out,
                const SelectContext& context, Scratch& scratch) {
  // Prunes any subtree whose path is not a prefix of the focus, since nothing below it can be the
  // focused node.
  if (context.focus && !util::path_starts_with(*context.focus, path)) return;
  // Items and the markable test see this text, with invalid bytes replaced; classification and the
  // disk checks use the raw path.
  std::string lossy = valid ? std::string() : util::utf8_lossy(path);
  const std::string& text = valid ? path : lossy;
  const fs::FileSystem& file_system = context.file_system;

  // The components below the home folder; views into the path unless it
  // needs converting. Used only before the children are walked, which
  // changes the path.
  std::vector<std::string> owned;
  std::vector<std::string_view>& rel = scratch.rel;
  rel.clear();
  if (valid) {
    std::string_view home = context.home;
    while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
    // Splits the part after the home folder into views, skipping empty and "." parts; home
    // "/home/u" and path "/home/u/a//b" give "a", "b".
    if (!home.empty() && home != "/" && path_within(path, home) && path.size() > home.size()) {
      std::string_view rest = std::string_view(path).substr(home.size());
      std::size_t i = 0;
      while (i <= rest.size()) {
        std::size_t end = rest.find('/', i);
        if (end == std::string_view::npos) end = rest.size();
        std::string_view part = rest.substr(i, end - i);
        if (!part.empty() && part != ".") rel.push_back(part);
        i = end + 1;
      }
    } else if (home == "/" || home.find("//") != std::string_view::npos ||
               home.find("/./") != std::string_view::npos) {
      owned = home_relative(path, context.home);
    }
  } else {
    // An invalid path's components are converted copies, so they must be owned.
    owned = home_relative(path, context.home);
  }
  // owned lives until this call returns, so the views in rel stay valid for the item built below.
  if (!owned.empty()) rel.assign(owned.begin(), owned.end());
  // The personal form (no rule) is built only for an item that is kept.
  std::optional<Classification> c = classify_named(path, rel, node.is_file);
  const auto rule = [&]() -> std::optional<std::string_view> {
    return c ? c->rule : std::nullopt;
  };

  // Only an unclassified folder gets the project-marker test, which reads the disk at its parent.
  if (!node.is_file && !rule()) {
    std::string_view own = last_name(path);
    auto up = holder(path);
    // A root or bare name has no parent to hold a marker, and the name must be valid UTF-8 to
    // compare and to enter the signature.
    if (up && util::is_valid_utf8(own)) {
      for (const auto& [name, markers] : kProjectMarkers) {
        if (own != name) continue;
        for (std::string_view marker : markers) {
          if (marker.empty()) continue;
          // The marker is looked up in the parent's folder on the disk, through the context's
          // mapping.
          if (plain_entry(file_system, join_path(on_disk(context, *up), marker))) {
            c = Classification{"*/<project>/" + std::string(own), false, rules::kBuildOutput};
            // Only the marker loop ends; no other name in the outer loop can match anyway.
            break;
          }
        }
      }
    }
  }
  // The personal form's signature passes none of the tests below.
  const std::string_view sig = c ? std::string_view(c->sig) : std::string_view();
  // Only a project-relative node_modules signature checks for a regular package.json beside it.
  bool manifest = false;
  if (sig.size() >= 13 && sig.starts_with("*/") && sig.ends_with("/node_modules")) {
    if (auto up = holder(path))
      manifest = plain_entry(file_system, join_path(on_disk(context, *up), "package.json"));
  }

  // User area means below home but outside Library, AppData and Applications; an empty rel, as for
  // a path outside home, is never user area.
  const bool user_area = !rel.empty() && rel[0] != "Library" && rel[0] != "AppData" &&
                         rel[0] != "Applications";
  // A node_modules or .git component anywhere below home excludes the node from the large-file and
  // media tests.
  const bool tool_area = std::any_of(rel.begin(), rel.end(), [](std::string_view s) {
    return s == "node_modules" || s == ".git";
  });

  std::optional<std::string_view> large_rule;
  bool large_file = false;
  if (node.is_file && user_area && !tool_area) {
    large_rule = large_file_rule(path);
    // A large-file rule alone is not enough: the file must also be at least 1 GiB.
    large_file = large_rule && node.total_size >= kGiB;
  }

  bool media = false;
  // Media needs a folder at least two levels below home that holds 5 GiB or more.
  if (!node.is_file && user_area && rel.size() >= 2 && node.total_size >= kGiB5 && !tool_area) {
    std::uint64_t video = 0;
    // Only direct file children count as video. Their total must reach 5 GiB and 70% of the
    // folder: 8 GiB with 6 GiB of video passes, since 6 ≥ 7·8/10 = 5.6. The disk-reading
    // source-tree test runs last, only when both hold.
    for (const auto& child : node.children)
      if (child.is_file && large_file_rule(child.name) == rules::kVideo) video += child.total_size;
    // The disk look-ups of the source-tree test only where the videos qualify.
    media = video >= kGiB5 && video >= saturating_times(7, node.total_size) / 10 &&
            !is_source_tree(file_system, path, context.home, node, context.real);
  }

  bool location = false;
  if (node.is_file) {
    // A file is a location match only under the Docker disk rule and at 100 MiB or more.
    location = rule() == rules::kDockerDisk && node.total_size >= kMiB100;
  } else if (auto threshold = folder_threshold(sig, rule(), manifest)) {
    location = node.total_size >= *threshold;
  }

  // One rank per node, by priority: a location match outranks a large file, which outranks a media
  // collection.
  CandidateClass cls = location ? 3 : large_file ? 2 : media ? 1 : 0;
  // A node with any unreadable entry is never markable, whatever its rank.
  bool can_mark = cls != 0 && node.unreadable_count == 0 && context.markable(text);
  // With a focus, only the exact focused node is appended, ranked or not and markable or not;
  // without one, every ranked, markable node is.
  bool append = context.focus ? text == *context.focus : can_mark;

  if (append) {
    // The personal form is built only here, for an unclassified node that is kept.
    if (!c) c = personal_form(rel, path, node.is_file);
    Item item;
    item.path = text;
    item.input.sig = c->sig;
    item.input.personal = c->personal;
    item.input.kind = node.is_file ? "file" : "folder";
    item.input.size = node.total_size;
    item.input.children = children_summary(node);
    // The classification's rule comes first, then the large-file rule, then the media rule.
    if (c->rule)
      item.rule = std::string(*c->rule);
    else if (large_file)
      item.rule = std::string(*large_rule);
    else if (media)
      item.rule = std::string(rules::kMediaCollection);
    item.can_mark = can_mark;
    // Judged by the item's final rule, so a large file or media folder without a classification
    // rule is judged by that rule.
    item.can_enrich = ai::can_enrich(item.rule, c->sig);
    out.emplace_back(std::move(item), cls);
  }

  // The path is cut back to this length after each child, so every sibling reuses the buffer.
  const std::size_t own_size = path.size();
  for (const auto& child : node.children) {
    // As join_path: one separator.
    if (path.empty() || path.back() != '/') path += '/';
    path += child.name;
    // Validity only ever goes from true to false down the tree.
    walk_valid(child, path, valid && util::is_valid_utf8(child.name), out, context, scratch);
    path.resize(own_size);
  }
}

}  // namespace

void walk(const disk::TreeSnapshot& node, std::string path, Candidates& out,
          const SelectContext& context) {
  // The root path is checked once; below it, each call checks only the child's name.
  const bool valid = util::is_valid_utf8(path);
  Scratch scratch;
  walk_valid(node, path, valid, out, context, scratch);
}

std::expected<std::vector<Item>, std::string> select(const disk::TreeSnapshot& root,
                                                     const std::optional<std::string>& focus,
                                                     const std::string& home,
                                                     const fs::FileSystem& file_system,
                                                     const Markable& markable,
                                                     const RealPath& real) {
  Candidates pairs;
  SelectContext context{focus, home, file_system, markable, real};
  walk(root, root.name, pairs, context);
  // A focus that matched no node is the only failure.
  if (focus && pairs.empty()) return std::unexpected(std::string(kNotInScan));

  // Rank first, then size, then path, so the nesting filter below meets stronger candidates first.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    if (a.first.input.size != b.first.input.size) return a.first.input.size > b.first.input.size;
    return a.first.path < b.first.path;
  });
  std::vector<Item> accepted;
  for (auto& [item, cls] : pairs) {
    // A candidate inside or around an accepted one is dropped, so a ranked subfolder kept first
    // hides its larger, lower-ranked parent.
    bool nested = std::any_of(accepted.begin(), accepted.end(), [&](const Item& kept) {
      return path_within(item.path, kept.path) || path_within(kept.path, item.path);
    });
    if (!nested) accepted.push_back(std::move(item));
  }
  // The kept items are listed by size alone; rank no longer matters.
  std::stable_sort(accepted.begin(), accepted.end(), [](const Item& a, const Item& b) {
    if (a.input.size != b.input.size) return a.input.size > b.input.size;
    return a.path < b.path;
  });
  // The cap applies after the nesting filter, so at most 30 non-overlapping items remain.
  if (accepted.size() > kMaxSelected) accepted.resize(kMaxSelected);
  for (std::size_t n = 0; n < accepted.size(); ++n) accepted[n].input.i = n;
  return accepted;
}

}  // namespace ai
