// The review's candidates: the selected items fit for a review, plus large
// files and folders of the home folder and the top folders of managed games.
#include <algorithm>
#include <map>

#include "ai/classify.h"
#include "ai/engine.h"
#include "ai/privacy.h"
#include "ai/review.h"
#include "item_actions/item_actions.h"
#include "util/path_components.h"
#include "util/utf8.h"

namespace ai::review {

namespace {

// Sizes in bytes: 1 GiB for large files and managed games, 100 MiB for files under a downloads
// folder, 5 GiB for folders. At most 80 candidates are kept, and each detail lists at most 8
// children.
constexpr std::uint64_t kGiB = 1ull << 30;
constexpr std::uint64_t kLargeDownload = 100ull << 20;
constexpr std::uint64_t kLargeFolder = 5 * kGiB;
constexpr std::size_t kMaxCandidates = 80;
constexpr std::size_t kDetailChildren = 8;

// Only A to Z are folded; bytes of 0x80 and above must match exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

// Holds references shared by every level of the recursion. It lives only for the walk call in
// candidates, and out collects the candidates found.
struct Walk {
  const std::string& home;
  std::string_view login;
  const fs::FileSystem& file_system;
  const Suggestible& suggestible;
  const std::map<std::string, Item>& selected;
  std::uint64_t now;
  std::vector<ReviewCandidate>& out;
};

// `rel` must have at least two components, none of them a version-control folder or node_modules.
// Because of this check, is_large may read rel.front().
bool in_home_tree(const std::string& path, const std::vector<std::string>& rel, const std::string& home) {
  if (home.empty() || rel.size() < 2 || !util::path_starts_with(path, home)) return false;
  return std::none_of(rel.begin(), rel.end(), [](const std::string& c) {
    return c == ".git" || c == ".hg" || c == ".svn" || c == "node_modules";
  });
}

// Example: a 2 GiB folder at "/g/common/Big" has components "/", "g", "common", "Big". Its parent
// component is "common", so with a manager it counts; at 900 MiB it would not.
bool is_managed_game(const std::string& path, const disk::TreeSnapshot& node,
                     const std::optional<std::string>& manager) {
  if (!manager || node.is_file || node.total_size < kGiB) return false;
  const auto parts = util::path_components(path);
  if (parts.size() < 3) return false;  // "/" and the node's own name at least, plus a parent
  const std::string_view parent = parts[parts.size() - 2];
  return util::is_valid_utf8(parent) && equals_ignoring_ascii_case(parent, "common");
}

// A folder of at least 5 GiB is not large when one child folder holds 90% or more of it. For
// example, a 10 GiB folder with a 9.5 GiB subfolder is refused here, and the walk judges the
// subfolder on its own. File children never block a folder.
bool is_large(const disk::TreeSnapshot& node, bool home_tree, const std::vector<std::string>& rel) {
  if (node.is_file) {
    const bool download = home_tree && rel.front().size() == 9 && equals_ignoring_ascii_case(rel.front(), "downloads");
    return node.total_size >= (download ? kLargeDownload : kGiB);
  }
  if (node.total_size < kLargeFolder) return false;
  const std::uint64_t dominant = 9 * (node.total_size / 10);
  return std::none_of(node.children.begin(), node.children.end(), [&](const disk::TreeSnapshot& c) {
    return !c.is_file && c.total_size >= dominant;
  });
}

// An unknown open time, or one later than now, gives no bucket; otherwise the first threshold the
// age stays under picks the bucket.
std::optional<std::string> age_bucket(std::optional<std::uint64_t> opened, std::uint64_t now) {
  if (!opened || *opened > now) return std::nullopt;
  const std::uint64_t age = now - *opened;
  if (age < 2'678'400) return "within_month";
  if (age < 15'811'200) return "1_6_months";
  if (age < 31'622'400) return "6_12_months";
  return "over_a_year";
}

// "/a/b" gives "/a", "/a" gives "/", and a path with no slash is returned as it is.
std::string parent_or_self(const std::string& path) {
  const auto cut = path.find_last_of('/');
  if (cut == std::string::npos) return path;
  return cut == 0 ? std::string("/") : path.substr(0, cut);
}

// A selected item is copied as given, keeping its rule and marks. Any other item is classified
// here and may be marked. Either way the size is reset to the node's total.
ReviewCandidate make_candidate(const Walk& w, const disk::TreeSnapshot& node, const std::string& path,
                               const std::string& text, const Item* selected,
                               const std::optional<std::string>& manager) {
  ReviewCandidate c;
  if (selected != nullptr) {
    c.item = *selected;
  } else {
    const Classification found = classify(text, w.home, node.is_file);
    c.item.path = text;
    c.item.input.sig = found.sig;
    c.item.input.personal = found.personal;
    c.item.input.kind = node.is_file ? "file" : "folder";
    c.item.can_mark = true;
  }
  c.item.input.size = node.total_size;

  ReviewBrief& b = c.brief;
  b.location = relative_location(text, w.home, w.login);
  b.size = node.total_size;
  b.kind = c.item.input.kind;
  b.known_type = c.item.rule;
  b.managed_by = manager;
  b.opened = age_bucket(w.file_system.last_opened(path), w.now);
  // A file is checked through the folder that holds it.
  b.vcs = selected == nullptr &&
          is_source_tree(w.file_system, node.is_file ? parent_or_self(path) : path, w.home, node);

  // Copies the brief into the detail's base part, so the two agree before the detail adds its
  // children.
  static_cast<ReviewBrief&>(c.detail) = b;
  std::uint64_t listed = 0;
  // Takes the first eight children in stored order. Example: a total of 100 with children of 60
  // and 30 leaves other_bytes 10, clamped at 0 if the children sum to more.
  for (std::size_t k = 0; k < node.children.size() && k < kDetailChildren; ++k) {
    const auto& child = node.children[k];
    c.detail.largest_children.push_back(
        {sent_name(util::utf8_lossy(child.name), w.login), child.total_size,
         child.is_file ? "file" : "folder"});
    listed += child.total_size;
  }
  c.detail.other_bytes = node.total_size > listed ? node.total_size - listed : 0;
  c.detail.other_file_count = node.file_count;
  return c;
}

// Visits every node, so a candidate's descendants are still considered, except those strictly
// inside a selected item.
void walk(const Walk& w, const disk::TreeSnapshot& node, std::string path) {
  const std::string text = util::utf8_lossy(path);
  const std::vector<std::string> rel = home_relative(path, w.home);
  const bool home_tree = in_home_tree(path, rel, w.home);
  const auto match = w.selected.find(text);
  const Item* selected = match == w.selected.end() ? nullptr : &match->second;
  const std::optional<std::string> manager = item_actions::manager(w.file_system, path);
  const bool game = is_managed_game(path, node, manager);
  const bool large = is_large(node, home_tree, rel);

  const bool inside_selected = std::any_of(w.selected.begin(), w.selected.end(), [&](const auto& s) {
    return util::path_starts_with(path, s.first) && path != s.first;
  });
  const bool at_home = !w.home.empty() && util::path_starts_with(path, w.home);
  // A node must be under home with no manager, or be a managed game. So a selected item outside
  // home, or one that has a manager, qualifies only as a game.
  const bool placed = (!manager && at_home) || game;
  const bool fit = node.unreadable_count == 0 &&
                   ((selected != nullptr || game) || (home_tree && large));
  // suggestible is asked last, only for nodes that passed every other test.
  if (!inside_selected && placed && fit && w.suggestible(text)) {
    w.out.push_back(make_candidate(w, node, path, text, selected, manager));
  }
  for (const auto& child : node.children) walk(w, child, join_path(path, child.name));
}

// Larger first; equal sizes fall back to ascending path, which makes the order total.
bool by_size_then_path(const ReviewCandidate& a, const ReviewCandidate& b) {
  if (a.item.input.size != b.item.input.size) return a.item.input.size > b.item.input.size;
  return a.item.path < b.item.path;
}

}  // namespace

std::vector<ReviewCandidate> candidates(const disk::TreeSnapshot& root, const std::string& home,
                                        std::string_view login, const fs::FileSystem& file_system,
                                        std::vector<Item> selected,
                                        const Suggestible& suggestible) {
  // When two selected items share a path, the later one replaces the earlier.
  std::map<std::string, Item> by_path;
  for (Item& item : selected) {
    std::string key = item.path;
    by_path.insert_or_assign(std::move(key), std::move(item));
  }
  std::vector<ReviewCandidate> out;
  walk(Walk{home, login, file_system, suggestible, by_path, ai::now(), out}, root, root.name);
  if (out.size() > 1) {
    // Items with a known rule sort ahead of the rest, so the cut to 80 keeps them first. For
    // example, with 100 candidates of which 30 have a rule, all 30 stay along with the 50 largest
    // others. The second sort then orders the survivors by size alone.
    std::stable_sort(out.begin(), out.end(), [](const ReviewCandidate& a, const ReviewCandidate& b) {
      if (a.item.rule.has_value() != b.item.rule.has_value()) return a.item.rule.has_value();
      return by_size_then_path(a, b);
    });
    if (out.size() > kMaxCandidates) out.resize(kMaxCandidates);
    std::stable_sort(out.begin(), out.end(), by_size_then_path);
  }
  // Numbers the candidates in their final order, giving the item, brief and detail of each the
  // same index.
  for (std::size_t k = 0; k < out.size(); ++k) {
    out[k].item.input.i = k;
    out[k].brief.i = k;
    out[k].detail.i = k;
  }
  return out;
}

}  // namespace ai::review
