/*
 * Tests how ai::review::candidates picks review candidates from a disk tree snapshot: large files
 * and folders below the home folder, managed game folders, and items the caller has already
 * selected. Each test builds a tree with test::dir_node and test::file_node, runs it through the
 * Review helper, and checks the paths chosen, their order, and the brief and detail attached to
 * each. The helper's FakeFs answers file system lookups, and its refused set feeds the suggestible
 * predicate so a test can withdraw single paths.
 */
#include <set>

#include <gtest/gtest.h>

#include "ai/review.h"
#include "ai/snapshots.h"
#include "support/fake_fs.h"

namespace {

using test::dir_node;
using test::file_node;
using Paths = std::vector<std::string>;

constexpr std::uint64_t MiB = 1024 * 1024;
constexpr std::uint64_t GiB = 1024 * MiB;
const std::string kHome = "/home/ann";

// Runs candidates with /home/ann as the home folder; each test makes its own, so the refused set
// always starts empty.
struct Review {
  test::FakeFs fs;
  std::set<std::string> refused;
  // The lambda captures this, so paths inserted into refused after construction are rejected on
  // the next run, as the selected-items test does with the cache folder.
  ai::review::Suggestible suggestible = [this](const std::string& p) { return !refused.contains(p); };

  std::vector<ai::review::ReviewCandidate> run(const disk::TreeSnapshot& root,
                                               std::vector<ai::Item> selected = {}) {
    return ai::review::candidates(root, kHome, "", fs, std::move(selected), suggestible);
  }
  Paths paths(const disk::TreeSnapshot& root, std::vector<ai::Item> selected = {}) {
    Paths out;
    for (const auto& c : run(root, std::move(selected))) out.push_back(c.item.path);
    return out;
  }
};

disk::TreeSnapshot home(std::vector<disk::TreeSnapshot> children) {
  return dir_node(kHome, std::move(children));
}

// A folder item with can_enrich set, so a test can check that a selected item keeps its own fields
// instead of getting fresh ones.
ai::Item selected_item(const std::string& path, std::optional<std::string> rule = std::nullopt) {
  ai::Item item;
  item.path = path;
  item.rule = std::move(rule);
  item.input.kind = "folder";
  item.can_enrich = true;
  return item;
}

TEST(AiCandidates, LargeFilesNeedTheirThresholdAndAPlaceBelowAHomeFolder) {
  Review r;
  const auto root = home({
      dir_node("dOWNloads", {file_node("a.iso", 150 * MiB)}),
      dir_node("Videos", {file_node("b.mov", 150 * MiB), file_node("c.mov", GiB)}),
      file_node("top.bin", 2 * GiB),
      dir_node("src", {dir_node(".git", {file_node("pack", 2 * GiB)}),
                       dir_node("node_modules", {file_node("big", 2 * GiB)})}),
  });
  // 150 MiB is enough under dOWNloads, spelled in mixed case, but not under Videos, where only the
  // 1 GiB file passes. top.bin lies directly in the home folder, and the files inside .git and
  // node_modules are skipped. c.mov comes first because the list runs from largest down.
  EXPECT_EQ(r.paths(root), (Paths{"/home/ann/Videos/c.mov", "/home/ann/dOWNloads/a.iso"}));
}

TEST(AiCandidates, AFolderIsLargeUnlessOneChildFolderHoldsNineTenths) {
  Review r;
  // inner holds 5.5 of dominated's 6 GiB, about 92 percent, so dominated drops out and inner
  // stays. by_file has the same split, but its big child is a file, so it stays. p splits 6 and 6
  // GiB between two folders and stays. The three 5.5 GiB entries tie and are ordered by path.
  const auto dominated = dir_node("dominated", {dir_node("inner", {file_node("x", 5 * GiB + GiB / 2)}),
                                                file_node("y", GiB / 2)});
  const auto by_file = dir_node("by_file", {file_node("x", 5 * GiB + GiB / 2), file_node("y", GiB / 2)});
  // "work" holds all of p, so p dominates it.
  EXPECT_EQ(r.paths(home({dir_node("work", {dir_node("p", {dominated, by_file})})})),
            (Paths{"/home/ann/work/p", "/home/ann/work/p/by_file", "/home/ann/work/p/by_file/x",
                   "/home/ann/work/p/dominated/inner", "/home/ann/work/p/dominated/inner/x"}));
}

TEST(AiCandidates, SelectedItemsJoinWithoutSizeOrHomeTestsButNotTheirInsides) {
  Review r;
  auto unreadable = dir_node("locked", {file_node("z", 6 * GiB)});
  unreadable.unreadable_count = 1;
  // The tree starts at /, so /opt/tool lies outside the home folder. The third dir_node argument
  // adds the folder's own bytes: 10 for node_modules and 1 for proj.
  const auto root = dir_node("/", {
      dir_node("home", {dir_node("ann", {
          dir_node("proj", {dir_node("node_modules", {file_node("big", 2 * GiB)}, 10)}, 1),
          dir_node("cache", {file_node("f", 10)}),
          unreadable})}),
      dir_node("opt", {dir_node("tool", {file_node("t", 2 * GiB)})}),
  });
  // cache holds only 10 bytes yet is kept. node_modules/big is dropped because its folder was
  // selected, and locked is dropped for its unreadable count.
  auto paths = r.paths(root, {selected_item("/home/ann/proj/node_modules", "nodeModules"),
                              selected_item("/home/ann/cache"), selected_item("/opt/tool"),
                              selected_item("/home/ann/locked")});
  EXPECT_EQ(paths, (Paths{"/home/ann/proj/node_modules", "/home/ann/cache"}))
      << "inside a selected item, outside the home folder and unreadable are out";

  r.refused.insert("/home/ann/cache");
  auto kept = r.run(root, {selected_item("/home/ann/proj/node_modules", "nodeModules"),
                           selected_item("/home/ann/cache"), selected_item("/home/ann/locked")});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].item.rule, "nodeModules");
  EXPECT_TRUE(kept[0].item.can_enrich) << "a selected item keeps its own fields";
  // 2 GiB from big plus the folder's own 10 bytes.
  EXPECT_EQ(kept[0].item.input.size, 2 * GiB + 10);
  EXPECT_EQ(kept[0].brief.known_type, "nodeModules");
  EXPECT_FALSE(kept[0].brief.vcs);
}

TEST(AiCandidates, ManagedGamesCountOnlyAtTheirTopFolderWhereverTheyLie) {
  Review r;
  // The steamapps folder and an appmanifest file go into the fake file system, not into the
  // snapshot, for candidates to look up.
  r.fs.add_dir("/games/steamapps");
  r.fs.add_file("/games/steamapps/appmanifest_10.acf", 1);
  const auto root = dir_node("/games", {dir_node("steamapps", {dir_node("common", {
      dir_node("BigGame", {dir_node("data", {file_node("pak", 2 * GiB)})}),
      dir_node("Small", {file_node("pak", GiB - 1)}),
  })})});
  // Only BigGame's own folder is listed, not its data folder or its pak file. Small, one byte
  // under a GiB, is left out. /games lies outside the home folder, yet BigGame still counts.
  EXPECT_EQ(r.paths(root), Paths{"/games/steamapps/common/BigGame"});
}

TEST(AiCandidates, CandidatesCarryTheirBriefAndDetail) {
  Review r;
  std::vector<disk::TreeSnapshot> children;
  for (int n = 0; n < 10; ++n) children.push_back(file_node("part" + std::to_string(n), GiB));
  // Ten 1 GiB files plus 100 own bytes; the tab in the name checks that location drops control
  // characters.
  auto big = dir_node("Big\tData", std::move(children), 100);
  big.file_count = 10;
  const auto list = r.run(home({dir_node("data", {big})}));
  // Big plus its ten parts; data holds all of Big, so it is dominated and left out.
  ASSERT_EQ(list.size(), 11u);
  const auto& c = list[0];
  EXPECT_EQ(c.item.path, "/home/ann/data/Big\tData");
  EXPECT_EQ(c.item.input.kind, "folder");
  EXPECT_EQ(c.item.source, "local");
  EXPECT_FALSE(c.item.can_enrich);
  EXPECT_TRUE(c.item.can_mark);
  EXPECT_EQ(c.brief.location, "~/data/BigData");
  EXPECT_EQ(c.brief.size, 10 * GiB + 100);
  EXPECT_FALSE(c.brief.opened) << "the real and fake file systems know no last-opened time";
  // Eight of the ten children are listed; the two remaining parts plus the 100 own bytes make up
  // other_bytes.
  ASSERT_EQ(c.detail.largest_children.size(), 8u);
  EXPECT_EQ(c.detail.largest_children[0], (ai::review::ReviewChild{"part0", GiB, "file"}));
  EXPECT_EQ(c.detail.other_bytes, 2 * GiB + 100);
  EXPECT_EQ(c.detail.other_file_count, 10u);
  EXPECT_EQ(static_cast<const ai::review::ReviewBrief&>(c.detail), c.brief);
  for (std::size_t k = 0; k < list.size(); ++k) {
    EXPECT_EQ(list[k].item.input.i, k);
    EXPECT_EQ(list[k].brief.i, k);
    EXPECT_EQ(list[k].detail.i, k);
  }
  EXPECT_EQ(list[1].item.path, "/home/ann/data/Big\tData/part0") << "equal sizes by path";
}

TEST(AiCandidates, EightyAreKeptRulesFirstThenBySizeAlone) {
  Review r;
  std::vector<disk::TreeSnapshot> files;
  std::vector<ai::Item> selected;
  // Sizes run from 1 GiB for f100 to 1 GiB + 99 MiB for f199, so size alone orders them by name.
  for (int n = 0; n < 100; ++n) {
    const std::string name = "f" + std::to_string(100 + n);
    files.push_back(file_node(name, GiB + static_cast<std::uint64_t>(n) * MiB));
  }
  // Five small selected items with a rule survive the cut.
  for (int n = 0; n < 5; ++n) {
    const std::string name = "s" + std::to_string(n);
    files.push_back(file_node(name, MiB));
    selected.push_back(selected_item("/home/ann/d/" + name, "archives"));
  }
  const auto list = r.run(home({dir_node("d", std::move(files))}), selected);
  // The five rule items take five of the 80 places, leaving 75 for size: f199 down to f125. Within
  // the kept set the order is by size alone, so the 1 MiB rule items come last.
  ASSERT_EQ(list.size(), 80u);
  EXPECT_EQ(list.front().item.path, "/home/ann/d/f199");
  EXPECT_EQ(list[74].item.path, "/home/ann/d/f125");
  EXPECT_EQ(list[75].item.path, "/home/ann/d/s0");
  EXPECT_EQ(list[79].item.path, "/home/ann/d/s4");
}

}  // namespace
