#include "disk/snapshot.h"

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "disk/disk.h"
#include "scan_support.h"
#include "support/temp_dir.h"
#include "util/utf8.h"

namespace {

using disk::SnapshotLimits;
using disk::TreeSnapshot;

constexpr std::uint64_t KiB = 1024, MiB = 1024 * KiB, GiB = 1024 * MiB;

// A tree written as plain values, turned into published nodes in slots.
struct N {
  std::string name;
  std::uint64_t self_size = 0;
  std::uint64_t file_count = 0;
  std::vector<N> children = {};
  bool unreadable = false;
  bool privacy_protected = false;
  bool was_unreadable = false;
  bool is_file = false;
};

disk::NodePtr build(const N& n) {
  auto node = std::make_shared<disk::Node>();
  node->name = n.name;
  node->self_size = n.self_size;
  node->file_count = n.file_count;
  node->unreadable = n.unreadable;
  node->privacy_protected = n.privacy_protected;
  node->was_unreadable = n.was_unreadable;
  node->is_file = n.is_file;
  node->children = std::vector<disk::Slot>(n.children.size());
  for (std::size_t i = 0; i < n.children.size(); ++i) node->children[i].store(build(n.children[i]));
  return node;
}

N unreadable(std::string name, bool privacy_protected = false) {
  N n{std::move(name)};
  n.unreadable = true;
  n.privacy_protected = privacy_protected;
  return n;
}

N large_file(std::string name, std::uint64_t size) {
  N n{std::move(name), size};
  n.is_file = true;
  return n;
}

disk::MeasuredSnapshot snap(const N& root, std::optional<SnapshotLimits> limits = std::nullopt,
                            std::optional<std::string> path = std::nullopt) {
  disk::Tree tree(build(root));
  return tree.to_snapshot_measured(limits, path);
}

std::vector<std::string> names(const TreeSnapshot& s) {
  std::vector<std::string> out;
  for (const auto& c : s.children) out.push_back(c.name);
  return out;
}

const TreeSnapshot* child(const TreeSnapshot& s, const std::string& name) {
  for (const auto& c : s.children)
    if (c.name == name) return &c;
  return nullptr;
}

// The identities a snapshot keeps on its own, whatever the tree: sizes add
// up and what is hidden is still counted.
void expect_self_consistent(const TreeSnapshot& s) {
  std::uint64_t written = 0, unreadable_below = 0;
  for (const auto& c : s.children) {
    written += c.total_size;
    unreadable_below += c.unreadable_count;
    expect_self_consistent(c);
  }
  EXPECT_EQ(s.self_size + written, s.total_size) << s.name;
  EXPECT_GE(s.self_size, s.hidden_size) << s.name;
  EXPECT_LE(s.files_size, s.self_size - s.hidden_size) << s.name;
  EXPECT_GE(s.unreadable_count, unreadable_below + (s.unreadable ? 1 : 0)) << s.name;
  EXPECT_LE(s.protected_count, s.unreadable_count) << s.name;
  if (s.hidden_count == 0) {
    EXPECT_EQ(s.hidden_size, 0u) << s.name;
    EXPECT_EQ(s.unreadable_count, unreadable_below + (s.unreadable ? 1 : 0)) << s.name;
  }
}

TEST(Snapshot, RootOnly) {
  auto m = snap(N{"/data/r", 12 * KiB, 3});
  const auto& s = m.snapshot;
  EXPECT_EQ(s.name, "/data/r");
  EXPECT_EQ(s.self_size, 12 * KiB);
  EXPECT_EQ(s.total_size, 12 * KiB);
  EXPECT_EQ(s.file_count, 3u);
  EXPECT_EQ(s.files_size, 12 * KiB);
  EXPECT_EQ(s.hidden_count, 0u);
  EXPECT_EQ(s.hidden_size, 0u);
  EXPECT_EQ(s.unreadable_count, 0u);
  EXPECT_TRUE(s.children.empty());
  EXPECT_FALSE(m.measured_size);
}

TEST(Snapshot, HundredEqualChildrenWriteSixtyFourByName) {
  N root{"/r", 4 * KiB};
  // Listed in reverse name order, so the name order is the snapshot's own.
  for (int i = 99; i >= 0; --i) {
    char name[8];
    std::snprintf(name, sizeof name, "c%03d", i);
    root.children.push_back(N{name, GiB, 1});
  }
  const auto s = snap(root).snapshot;
  ASSERT_EQ(s.children.size(), 64u);
  for (int i = 0; i < 64; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "c%03d", i);
    EXPECT_EQ(s.children[i].name, name);
  }
  EXPECT_EQ(s.hidden_count, 36u);
  EXPECT_EQ(s.hidden_size, 36 * GiB);
  EXPECT_EQ(s.self_size, 4 * KiB + 36 * GiB);
  EXPECT_EQ(s.total_size, 4 * KiB + 100 * GiB);
  // The same order on the next poll.
  EXPECT_EQ(names(snap(root).snapshot), names(s));
}

TEST(Snapshot, MinimumSizeIsAThousandthCappedAt32MiB) {
  struct Case {
    std::uint64_t root_total;
    std::uint64_t min_size;
  };
  for (auto c : {Case{10'000'000'000, 10'000'000}, Case{100'000'000'000, 33'554'432},
                 Case{33'554'432'000, 33'554'432}, Case{999, 0}}) {
    SCOPED_TRACE(c.root_total);
    // One child just below the minimum size, one at it, the rest as own bytes.
    std::uint64_t below = c.min_size == 0 ? 0 : c.min_size - 1;
    N root{"/r", c.root_total - below - c.min_size};
    root.children = {N{"at", c.min_size}, N{"below", below}};
    const auto s = snap(root).snapshot;
    ASSERT_EQ(s.total_size, c.root_total);
    if (c.min_size == 0) {
      // Nothing is too small for a tree below 1,000 bytes.
      EXPECT_EQ(names(s), (std::vector<std::string>{"at", "below"}));
      continue;
    }
    EXPECT_EQ(names(s), std::vector<std::string>{"at"});
    EXPECT_EQ(s.hidden_count, 1u);
    EXPECT_EQ(s.hidden_size, below);
  }
}

TEST(Snapshot, EmptyUnreadableFolderDeepDownStaysVisibleWithItsAncestors) {
  N d{"d", 4 * KiB, 0, {unreadable("locked"), N{"tiny", 4 * KiB, 1}}};
  N root{"/r", 4 * KiB, 0,
         {N{"big1", 50 * GiB, 1}, N{"a", 4 * KiB, 0, {N{"b", 4 * KiB, 0, {N{"c", 4 * KiB, 0, {d}}}}}},
          N{"big2", 40 * GiB, 1}}};
  const auto s = snap(root).snapshot;
  EXPECT_EQ(names(s), (std::vector<std::string>{"a", "big1", "big2"}));
  EXPECT_EQ(s.unreadable_count, 1u);
  const TreeSnapshot* node = &s;
  for (const char* name : {"a", "b", "c", "d"}) {
    node = child(*node, name);
    ASSERT_TRUE(node) << name;
    EXPECT_EQ(node->unreadable_count, 1u) << name;
  }
  EXPECT_EQ(names(*node), std::vector<std::string>{"locked"});
  EXPECT_EQ(node->hidden_count, 1u);  // "tiny" is only small
  EXPECT_EQ(node->hidden_size, 4 * KiB);
  const TreeSnapshot* locked = child(*node, "locked");
  EXPECT_TRUE(locked->unreadable);
  EXPECT_EQ(locked->total_size, 0u);
  expect_self_consistent(s);
}

TEST(Snapshot, SortGroupsUnreadableThenKeptVisibleThenBySize) {
  N rescanned{"rescanned", 4 * KiB, 1};
  rescanned.was_unreadable = true;
  N root{"/r", 0, 0,
         {N{"big", 60 * GiB, 1}, rescanned, N{"small", 1 * KiB, 1},
          N{"holds", 4 * KiB, 0, {unreadable("x")}}, N{"mid", 30 * GiB, 1}}};
  const auto s = snap(root).snapshot;
  // A tiny folder that was unreadable before is still shown.
  EXPECT_EQ(names(s), (std::vector<std::string>{"holds", "rescanned", "big", "mid"}));
  EXPECT_EQ(s.hidden_count, 1u);
  EXPECT_EQ(s.hidden_size, 1 * KiB);
}

TEST(Snapshot, DepthAndChildLimits) {
  N root{"/r", 4 * KiB, 0,
         {N{"a", GiB, 1, {N{"a1", GiB, 1}}}, N{"b", 2 * GiB, 1}, unreadable("u")}};
  struct Case {
    SnapshotLimits limits;
    std::vector<std::string> top;
    bool grandchildren;
  };
  for (const auto& c : {Case{{0, std::nullopt}, {}, false},
                        Case{{std::nullopt, 0}, {}, false},
                        Case{{1, std::nullopt}, {"u", "a", "b"}, false},
                        Case{{std::nullopt, 2}, {"u", "a"}, true},
                        Case{{}, {"u", "a", "b"}, true}}) {
    SCOPED_TRACE(testing::PrintToString(c.top));
    const auto s = snap(root, c.limits).snapshot;
    EXPECT_EQ(names(s), c.top);
    EXPECT_EQ(s.hidden_count, 3 - c.top.size());
    EXPECT_EQ(s.total_size, 4 * KiB + 4 * GiB);
    EXPECT_EQ(s.unreadable_count, 1u);
    if (const TreeSnapshot* a = child(s, "a")) {
      EXPECT_EQ(a->children.size(), c.grandchildren ? 1u : 0u);
    }
    if (c.top.empty()) {
      EXPECT_EQ(s.self_size, s.total_size);
      EXPECT_EQ(s.hidden_size, 4 * GiB);
    }
    expect_self_consistent(s);
  }
}

TEST(Snapshot, FieldsOfFoldersAndFiles) {
  N root{"/r", 8 * KiB, 0,  // no small files: only subfolder entries
         {N{"docs", 300 * MiB, 3}, large_file("movie.bin", 200 * MiB), unreadable("p", true),
          unreadable("q")}};
  // Privacy flag without a failed listing is not counted as protected.
  N odd{"odd", 4 * KiB};
  odd.privacy_protected = true;
  root.children.push_back(odd);
  const auto s = snap(root, SnapshotLimits{std::nullopt, std::nullopt}).snapshot;
  EXPECT_EQ(s.files_size, 0u);
  EXPECT_EQ(s.file_count, 0u);
  EXPECT_EQ(s.unreadable_count, 2u);
  EXPECT_EQ(s.protected_count, 1u);
  ASSERT_TRUE(child(s, "docs"));
  EXPECT_EQ(child(s, "docs")->files_size, 300 * MiB);
  const TreeSnapshot* movie = child(s, "movie.bin");
  ASSERT_TRUE(movie);
  EXPECT_TRUE(movie->is_file);
  EXPECT_EQ(movie->file_count, 0u);
  EXPECT_EQ(movie->files_size, 0u);
  EXPECT_EQ(movie->self_size, 200 * MiB);
  EXPECT_TRUE(movie->children.empty());
  const TreeSnapshot* p = child(s, "p");
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->unreadable);
  EXPECT_TRUE(p->privacy_protected);
  EXPECT_EQ(p->unreadable_count, 1u);
  EXPECT_EQ(p->protected_count, 1u);
  EXPECT_EQ(child(s, "q")->protected_count, 0u);
}

TEST(Snapshot, MeasuresPathsInTheFullTree) {
  N root{"/home/me", 4 * KiB, 0,
         {N{"big", 100 * GiB, 1, {N{"inner", 3 * GiB, 1}}},
          N{"hidden", 8 * KiB, 2, {N{"deeper", 4 * KiB, 1}}}}};
  struct Case {
    std::optional<std::string> path;
    std::optional<std::uint64_t> size;
  };
  for (const auto& c : {Case{"/home/me", 4 * KiB + 103 * GiB + 12 * KiB},
                        Case{"/home/me/", 4 * KiB + 103 * GiB + 12 * KiB},
                        Case{"/home/me/big/inner", 3 * GiB},
                        Case{"/home/me/hidden", 12 * KiB},
                        Case{"/home/me/hidden/deeper", 4 * KiB},
                        Case{"/home/me/hidden/small.txt", std::nullopt},
                        Case{"/home/me/hid", std::nullopt},
                        Case{"/home/other", std::nullopt},
                        Case{std::nullopt, std::nullopt}}) {
    SCOPED_TRACE(c.path.value_or("(none)"));
    auto m = snap(root, std::nullopt, c.path);
    EXPECT_EQ(m.measured_size, c.size);
    EXPECT_FALSE(child(m.snapshot, "hidden"));
  }
}

TEST(Snapshot, NamesThatAreNotUtf8GetReplacementCharacters) {
  N root{"/r/\xff", 0, 0, {N{"caf\xc3\xa9", 4 * KiB}, N{"bad\xc3(", 4 * KiB}}};
  auto m = snap(root);
  EXPECT_EQ(m.snapshot.name, "/r/\xEF\xBF\xBD");
  EXPECT_EQ(names(m.snapshot), (std::vector<std::string>{"bad\xEF\xBF\xBD(", "caf\xc3\xa9"}));
  std::string text;
  disk::append_json(text, m.snapshot);
  auto parsed = nlohmann::json::parse(text);
  EXPECT_EQ(parsed["name"], "/r/\xEF\xBF\xBD");
  // The raw name is still what a measured path is compared with.
  EXPECT_EQ(snap(root, std::nullopt, "/r/\xff/bad\xc3(").measured_size, 4 * KiB);
}

// Names that read alike as text (bytes that are not UTF-8 turn into U+FFFD):
// only such children carry their name's bytes, listed or not, whatever
// their order, and every other child is written as before.
TEST(Snapshot, NamesThatReadAlikeCarryTheirBytes) {
  const std::string shown = "caf\xEF\xBF\xBD";  // how all three "caf" names read
  struct Case {
    std::string what;
    N root;
    // Each written child's name as text, its bytes in hex ("" for none), in order.
    std::vector<std::pair<std::string, std::string>> written;
  };
  const std::vector<Case> cases = {
      {"two look-alikes, the larger first",
       N{"/h", 0, 0, {N{"caf\xe9", 3 * GiB}, N{"caf\xe8", 1 * GiB}, N{"Docs", GiB / 2}}},
       {{shown, "636166e9"}, {shown, "636166e8"}, {"Docs", ""}}},
      {"the other one grown past it: each keeps its own bytes",
       N{"/h", 0, 0, {N{"caf\xe9", 3 * GiB}, N{"caf\xe8", 4 * GiB}, N{"Docs", GiB / 2}}},
       {{shown, "636166e8"}, {shown, "636166e9"}, {"Docs", ""}}},
      {"a name that holds U+FFFD itself reads like one that is not UTF-8",
       N{"/h", 0, 0, {N{"caf\xe9", 3 * GiB}, N{shown, 2 * GiB}}},
       {{shown, "636166e9"}, {shown, "636166efbfbd"}}},
      {"a look-alike too small to be written still counts",
       N{"/h", 0, 0, {N{"caf\xe9", 3 * GiB}, N{"caf\xe8", 1 * KiB}}},
       {{shown, "636166e9"}}},
      {"lone names, UTF-8 or not, carry nothing",
       N{"/h", 0, 0, {N{"caf\xe9", 3 * GiB}, N{"bad\xff", 2 * GiB}, N{"caf\xc3\xa9", GiB}}},
       {{shown, ""}, {"bad\xEF\xBF\xBD", ""}, {"caf\xc3\xa9", ""}}},
      {"names alike in different folders are not look-alikes",
       N{"/h", 0, 0, {N{"a", 0, 0, {N{"caf\xe9", 2 * GiB}}}, N{"b", 0, 0, {N{"caf\xe8", GiB}}}}},
       {{"a", ""}, {"b", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto s = snap(c.root).snapshot;
    std::vector<std::pair<std::string, std::string>> written;
    for (const auto& child : s.children) written.emplace_back(child.name, child.name_bytes);
    EXPECT_EQ(written, c.written);
    for (const auto& child : s.children)
      for (const auto& grandchild : child.children)
        EXPECT_EQ(grandchild.name_bytes, "") << grandchild.name;

    // Written last, only where set; the document writer agrees.
    std::string text;
    disk::append_json(text, s);
    nlohmann::ordered_json j;
    disk::to_json(j, s);
    EXPECT_EQ(text, j.dump());
    EXPECT_FALSE(j.contains("name_bytes"));
    for (std::size_t k = 0; k < c.written.size(); ++k) {
      const auto& child = j["children"][k];
      std::vector<std::string> keys;
      for (const auto& item : child.items()) keys.push_back(item.key());
      EXPECT_EQ(keys.back(), c.written[k].second.empty() ? "children" : "name_bytes") << k;
      EXPECT_EQ(keys.size(), c.written[k].second.empty() ? 13u : 14u) << k;
    }
  }
}

TEST(SnapshotJson, FieldsInOrderCompact) {
  TreeSnapshot s{"a\"b\\c\n\x01\x1f\x7f/é", 1, 2, 3, 4, true, false, true, 5, 6, 7, 8, {}, {}};
  s.children.push_back(
      TreeSnapshot{"kid", 0, UINT64_MAX, 0, 0, false, false, false, 0, 0, 0, 0, {}, {}});
  std::string text;
  disk::append_json(text, s);
  EXPECT_EQ(text,
            "{\"name\":\"a\\\"b\\\\c\\n\\u0001\\u001f\x7f/é\",\"self_size\":1,\"total_size\":2,"
            "\"unreadable_count\":3,\"protected_count\":4,\"unreadable\":true,"
            "\"privacy_protected\":false,\"is_file\":true,\"file_count\":5,\"files_size\":6,"
            "\"hidden_count\":7,\"hidden_size\":8,\"children\":[{\"name\":\"kid\",\"self_size\":0,"
            "\"total_size\":18446744073709551615,\"unreadable_count\":0,\"protected_count\":0,"
            "\"unreadable\":false,\"privacy_protected\":false,\"is_file\":false,\"file_count\":0,"
            "\"files_size\":0,\"hidden_count\":0,\"hidden_size\":0,\"children\":[]}]}");
  nlohmann::ordered_json j;
  disk::to_json(j, s);
  EXPECT_EQ(j.dump(), text);
}

// Random trees: names with every kind of byte a JSON writer must handle,
// sizes drawn from a few values so that ties are common, rare unreadable
// and once-unreadable folders, some folders with more than 64 children.
class RandomTree {
 public:
  explicit RandomTree(unsigned seed) : rng_(seed) {}

  N make(std::string name, int depth) {
    N n{std::move(name)};
    if (pick(12) == 0) return large_file(n.name, kLargeSizes[pick(std::size(kLargeSizes))]);
    n.self_size = kSizes[pick(std::size(kSizes))];
    n.file_count = pick(3) == 0 ? 0 : pick(50) + 1;
    if (pick(25) == 0) {
      n.unreadable = true;
      n.privacy_protected = pick(2) == 0;
      n.self_size = 0;
      n.file_count = 0;
      return n;
    }
    n.was_unreadable = pick(30) == 0;
    if (depth >= 7 || budget_ == 0) return n;
    std::size_t count = pick(10) == 0 ? 60 + pick(30) : pick(depth < 2 ? 8 : 4);
    count = std::min(count, budget_);
    budget_ -= count;
    for (std::size_t i = 0; i < count; ++i) n.children.push_back(make(child_name(i), depth + 1));
    return n;
  }

  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

 private:
  static constexpr std::uint64_t kSizes[] = {0, 4096, 4096, 40'000, 1'000'000, 50'000'000, GiB};
  static constexpr std::uint64_t kLargeSizes[] = {104'857'600, 104'857'600, 3 * GiB};

  // Unique within the parent through the index prefix.
  std::string child_name(std::size_t i) {
    static const std::string kPieces[] = {"a", "\"", "\\", "\n", "\t", "\x01", "\x7f", "/",
                                          "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
                                          "\xff", "\xc3", "\xed\xa0\x80", " "};
    std::string name = std::to_string(i);
    for (std::size_t k = pick(4); k > 0; --k) name += kPieces[pick(std::size(kPieces))];
    // A listed name never holds a separator.
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
  }

  std::mt19937 rng_;
  std::size_t budget_ = 1500;  // nodes per tree
};

std::uint64_t unreadable_below(const disk::Node& n) {
  std::uint64_t count = n.unreadable ? 1 : 0;
  for (const auto& c : n.children) count += unreadable_below(*c.load());
  return count;
}

bool kept_visible(const disk::Node& n) {
  if (n.unreadable || n.was_unreadable) return true;
  for (const auto& c : n.children)
    if (kept_visible(*c.load())) return true;
  return false;
}

// Checks one snapshot node against the tree it was taken from, by brute
// force: totals, counts and exactly which children are written in which order.
void expect_matches_tree(const TreeSnapshot& s, const disk::Node& n, std::size_t depth,
                         std::size_t max_depth, std::size_t max_children, std::uint64_t min_size) {
  SCOPED_TRACE(s.name);
  EXPECT_EQ(s.name, util::utf8_lossy(n.name));
  EXPECT_EQ(s.total_size, disk::total_size(n));
  EXPECT_EQ(s.self_size, n.self_size + s.hidden_size);
  EXPECT_EQ(s.unreadable_count, unreadable_below(n));
  EXPECT_EQ(s.hidden_count, n.children.size() - s.children.size());
  EXPECT_EQ(s.files_size, n.file_count > 0 ? n.self_size : 0);

  struct Child {
    disk::NodePtr node;
    std::uint64_t total;
    bool clean, hidden_ok;
  };
  std::vector<Child> eligible;
  for (const auto& slot : n.children) {
    auto c = slot.load();
    std::uint64_t total = disk::total_size(*c);
    bool keep = kept_visible(*c);
    if (keep || total >= min_size) eligible.push_back({c, total, unreadable_below(*c) == 0, !keep});
  }
  std::sort(eligible.begin(), eligible.end(), [](const Child& a, const Child& b) {
    return std::tuple(a.clean, a.hidden_ok, b.total, a.node->name) <
           std::tuple(b.clean, b.hidden_ok, a.total, b.node->name);
  });
  if (depth == max_depth) eligible.clear();
  if (eligible.size() > max_children) eligible.resize(max_children);
  ASSERT_EQ(s.children.size(), eligible.size());
  for (std::size_t i = 0; i < eligible.size(); ++i) {
    expect_matches_tree(s.children[i], *eligible[i].node, depth + 1, max_depth, max_children,
                        min_size);
    // A name's bytes go out only when another child of the folder reads alike.
    const std::string text = util::utf8_lossy(eligible[i].node->name);
    const auto alike = std::count_if(
        n.children.begin(), n.children.end(),
        [&](const disk::Slot& slot) { return util::utf8_lossy(slot.load()->name) == text; });
    EXPECT_EQ(s.children[i].name_bytes.empty(), alike == 1) << s.children[i].name;
  }
}

TEST(SnapshotProperty, RandomTreesMatchTheTreeAndAddUp) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    RandomTree gen(seed);
    N root = gen.make("/root", 0);
    root.is_file = false;
    disk::Tree tree(build(root));
    SnapshotLimits limits;
    if (seed % 3 == 1) limits = {gen.pick(5), gen.pick(70)};
    auto m = tree.to_snapshot_measured(limits);
    disk::NodePtr node = tree.load();
    std::uint64_t min_size = std::min<std::uint64_t>(disk::total_size(*node) / 1000, 33'554'432);
    expect_matches_tree(m.snapshot, *node, 0, limits.max_depth.value_or(16),
                        limits.max_children.value_or(64), min_size);
    expect_self_consistent(m.snapshot);
  }
}

TEST(SnapshotProperty, StreamingWriterEqualsTheDocument) {
  for (unsigned seed = 100; seed < 130; ++seed) {
    SCOPED_TRACE(seed);
    RandomTree gen(seed);
    N root = gen.make("/root \"quoted\"\\", 0);
    auto s = snap(root, SnapshotLimits{std::nullopt, 1000}).snapshot;
    std::string text;
    disk::append_json(text, s);
    nlohmann::ordered_json j;
    disk::to_json(j, s);
    ASSERT_EQ(text, j.dump());
    EXPECT_EQ(nlohmann::ordered_json::parse(text), j);
  }
}

TEST(SnapshotConcurrency, SnapshotsDuringARealScanAddUp) {
  test::TempDir dir;
  for (int a = 0; a < 40; ++a)
    for (int b = 0; b < 40; ++b) {
      std::string folder = "d" + std::to_string(a) + "/e" + std::to_string(b);
      dir.write(folder + "/f1", 100);
      dir.write(folder + "/f2", 5000);
    }
  scan_test::Scan scan(dir.path(), std::make_shared<fs::RealFs>());
  auto started = disk::TreeBuilder::trigger_rebuild(scan.builder, std::nullopt);
  ASSERT_TRUE(started) << started.error().display();

  int taken = 0;
  for (bool done = false; !done; ++taken) {
    done = scan.progress->count() > 0;
    auto m = scan.builder->tree().to_snapshot_measured(std::nullopt, dir.path());
    ASSERT_EQ(m.snapshot.name, dir.path());
    ASSERT_EQ(m.measured_size, m.snapshot.total_size);
    expect_self_consistent(m.snapshot);
    std::string text;
    disk::append_json(text, m.snapshot);
    EXPECT_TRUE(nlohmann::json::accept(text));
    std::this_thread::yield();
  }
  ASSERT_EQ(scan.kind(), disk::TreeBuilderState::Kind::Complete);
  auto last = scan.builder->tree().to_snapshot_measured();
  EXPECT_EQ(last.snapshot.total_size, scan.item(dir.path())->size);
  EXPECT_EQ(last.snapshot.children.size(), 40u);
  EXPECT_GE(taken, 1);
}

}  // namespace
