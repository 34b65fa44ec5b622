/*
 * Drives ai::select over in-memory scan trees built with dir_node and file_node. FakeFs supplies
 * the marker files and symlinks that select looks up on disk, and a markable callback refuses
 * chosen paths. The tests pin which nodes become items: per-rule size thresholds, nesting where
 * the higher class or larger node wins, a cap of 30, marker checks, places never suggested, and
 * media folders. They also check the signatures and child summaries in each item's input. Given a
 * focus, select describes that one node or returns ai_not_in_scan.
 */
#include "ai/select.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ai/classify.h"
#include "ai/snapshots.h"
#include "support/fake_fs.h"

namespace {

using test::dir_node;
using test::file_node;
constexpr std::uint64_t MiB = 1024 * 1024;
constexpr std::uint64_t GiB = 1024 * MiB;
const std::string kHome = "/home/ann";

// Each case builds its own file system and refusal set. markable captures this, so a Selection
// must stay where it was constructed for the callback to see its own refusals.
struct Selection {
  test::FakeFs fs;
  std::set<std::string> refused;  // paths the markable test refuses
  ai::Markable markable = [this](const std::string& p) { return !refused.contains(p); };

  // Runs select with the shared home path. With a focus it describes that path instead of
  // searching.
  std::expected<std::vector<ai::Item>, std::string> run(
      const disk::TreeSnapshot& root, std::optional<std::string> focus = std::nullopt) {
    return ai::select(root, focus, kHome, fs, markable);
  }
  // Records a failure if select refuses, then lists item paths in result order.
  std::vector<std::string> paths(const disk::TreeSnapshot& root) {
    auto items = run(root);
    EXPECT_TRUE(items);
    std::vector<std::string> out;
    for (const auto& i : *items) out.push_back(i.path);
    return out;
  }
};

using Paths = std::vector<std::string>;

disk::TreeSnapshot home(std::vector<disk::TreeSnapshot> children) {
  return dir_node(kHome, std::move(children));
}

// The home folder holding `leaf` below the folders `names`.
disk::TreeSnapshot nest(std::vector<std::string> names, disk::TreeSnapshot leaf) {
  // Wraps from the innermost name outward, so names {a, b} around leaf give home/a/b/leaf.
  for (auto it = names.rbegin(); it != names.rend(); ++it) leaf = dir_node(*it, {leaf});
  return home({leaf});
}

// A scan with nothing large gives an empty list, not an error. A focus missing from the tree, or
// below a file, gives ai_not_in_scan. A focused folder without a rule cannot be marked but can be
// enriched, and it carries a personal signature and a children summary.
TEST(AiSelect, NothingToSuggestAndFocusNotInScan) {
  Selection s;
  auto root = home({dir_node("src", {file_node("a.txt", 10)})});
  EXPECT_EQ(s.run(root), std::vector<ai::Item>{});
  EXPECT_EQ(s.run(root, "/home/ann/elsewhere").error(), "ai_not_in_scan");
  EXPECT_EQ(s.run(root, "/home/ann/src/a.txt/x").error(), "ai_not_in_scan");

  auto focus = s.run(root, "/home/ann/src");
  ASSERT_TRUE(focus);
  ASSERT_EQ(focus->size(), 1u);
  const ai::Item& item = focus->front();
  EXPECT_EQ(item.path, "/home/ann/src");
  EXPECT_FALSE(item.can_mark);
  EXPECT_TRUE(item.can_enrich);  // no rule
  EXPECT_EQ(item.rule, std::nullopt);
  EXPECT_EQ(item.input, (ai::Input{0, "<personal>/folder", true, "folder", 10, {"1 .txt"}}));
  EXPECT_EQ(item.source, "local");
  // The scan root itself can be asked about.
  EXPECT_EQ(s.run(root, kHome)->front().path, kHome);
}

// Each rule has its own minimum. The cache is chosen at exactly 100 MiB but not one byte less, and
// a simulator device and archives each need 1 GiB. The app cache and the disk image are chosen at
// 100 MiB.
TEST(AiSelect, SizeThresholds) {
  struct Case {
    std::string name;
    disk::TreeSnapshot root;
    Paths selected;
  };
  auto cache_tool = [](std::uint64_t size) { return nest({".cache"}, dir_node("tool", {}, size)); };
  auto simulator = [](std::uint64_t size) {
    return nest({"Library", "Developer", "CoreSimulator", "Devices"}, dir_node("ABC", {}, size));
  };
  auto archives = [](std::uint64_t size) {
    return nest({"Library", "Developer", "Xcode"}, dir_node("Archives", {}, size));
  };
  std::vector<Case> cases;
  // ~/.cache itself stays under 100 MiB when its one child is below it.
  cases.push_back({"100 MiB exactly", cache_tool(100 * MiB), {"/home/ann/.cache"}});
  cases.push_back({"one byte less", cache_tool(100 * MiB - 1), {}});
  cases.push_back({"simulator device 900 MiB", simulator(900 * MiB), {}});
  cases.push_back({"simulator device 1 GiB", simulator(GiB),
                   {"/home/ann/Library/Developer/CoreSimulator/Devices/ABC"}});
  cases.push_back({"archives 1.5 GiB", archives(3 * GiB / 2),
                   {"/home/ann/Library/Developer/Xcode/Archives"}});
  cases.push_back({"archives 1 GiB - 1", archives(GiB - 1), {}});
  cases.push_back({"app cache", nest({"Library", "Caches"}, dir_node("com.example.App", {}, 100 * MiB)),
                   {"/home/ann/Library/Caches/com.example.App"}});
  cases.push_back({"docker disk",
                   nest({"Library", "Containers", "com.docker.docker", "Data", "vms", "0", "data"},
                        file_node("Docker.raw", 100 * MiB)),
                   {"/home/ann/Library/Containers/com.docker.docker/Data/vms/0/data/Docker.raw"}});
  // A fresh Selection per case keeps refusals and fake files apart.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Selection s;
    EXPECT_EQ(s.paths(c.root), c.selected);
  }
}

// .cache holds 30 MiB of its own plus 120 MiB in pip, 150 MiB in all, and only the outer folder is
// kept. A rule-matched item cannot be enriched, while pip asked about directly can.
TEST(AiSelect, NestingKeepsTheHigherClassThenTheLarger) {
  Selection s;
  // ~/.cache (150 MiB) holds ~/.cache/pip (120 MiB): only the outer one.
  auto root = home({dir_node(".cache", {dir_node("pip", {}, 120 * MiB)}, 30 * MiB)});
  auto items = s.run(root);
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ(items->front().path, "/home/ann/.cache");
  EXPECT_FALSE(items->front().can_enrich);
  EXPECT_EQ(items->front().rule, "toolCache");
  auto pip = s.run(root, "/home/ann/.cache/pip");
  EXPECT_TRUE(pip->front().can_enrich);

  // A 3 GiB cache folder holding a 2 GiB archive: the folder wins.
  auto tool = home({dir_node(".cache", {dir_node("tool", {file_node("a.zip", 2 * GiB)}, GiB)})});
  EXPECT_EQ(s.paths(tool), (Paths{"/home/ann/.cache"}));

  // Equal sizes: path bytes, " " before "/".
  auto equal = home({dir_node("d", {file_node("b c.zip", 2 * GiB),
                                    dir_node("b", {file_node("c.zip", 2 * GiB)})})});
  EXPECT_EQ(s.paths(equal), (Paths{"/home/ann/d/b c.zip", "/home/ann/d/b/c.zip"}));
  auto ordered = s.run(equal);
  EXPECT_EQ((*ordered)[0].input.i, 0u);
  EXPECT_EQ((*ordered)[1].input.i, 1u);
  EXPECT_EQ((*ordered)[0].rule, "archive");
  EXPECT_FALSE((*ordered)[0].can_enrich);
}

// 31 files of 1 GiB plus k bytes. Only the 30 largest survive, numbered 0 to 29 from the largest
// down, so f00 at exactly 1 GiB is dropped.
TEST(AiSelect, KeepsThe30Largest) {
  Selection s;
  std::vector<disk::TreeSnapshot> files;
  for (int k = 0; k < 31; ++k) files.push_back(file_node(fmt::format("f{:02}.iso", k), GiB + k));
  auto items = s.run(home({dir_node("isos", files)}));
  ASSERT_EQ(items->size(), 30u);
  for (std::size_t n = 0; n < 30; ++n) {
    EXPECT_EQ((*items)[n].input.i, n);
    EXPECT_EQ((*items)[n].input.size, GiB + 30 - n);
  }
}

// target does not qualify when its manifest beside it is only a symlink. build needs its build
// script beside it, and node_modules needs package.json. The larger node_modules comes first; it
// has no rule, so it can be enriched, and its signature names its parent folder. The build
// folder's signature hides the project name and is not personal.
TEST(AiSelect, BuildOutputsAndNodeModulesNeedTheirMarkers) {
  Selection s;
  s.fs.add_dir("/home/ann/rs/target");
  s.fs.add_symlink("/home/ann/rs/Cargo.toml", "/elsewhere");
  s.fs.add_dir("/home/ann/kt/build");
  s.fs.add_file("/home/ann/kt/build.gradle.kts", 1);
  s.fs.add_dir("/home/ann/js/node_modules");
  s.fs.add_dir("/home/ann/ok/node_modules");
  s.fs.add_file("/home/ann/ok/package.json", 1);
  auto root = home({dir_node("rs", {dir_node("target", {}, 200 * MiB)}),
                    dir_node("kt", {dir_node("build", {}, 300 * MiB)}),
                    dir_node("js", {dir_node("node_modules", {}, 400 * MiB)}),
                    dir_node("ok", {dir_node("node_modules", {}, 500 * MiB)})});
  auto items = s.run(root);
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].path, "/home/ann/ok/node_modules");
  EXPECT_EQ((*items)[0].input.sig, "*/ok/node_modules");
  EXPECT_TRUE((*items)[0].can_enrich);
  EXPECT_EQ((*items)[1].path, "/home/ann/kt/build");
  EXPECT_EQ((*items)[1].input.sig, "*/<project>/build");
  EXPECT_EQ((*items)[1].rule, "buildOutput");
  EXPECT_FALSE((*items)[1].input.personal);
}

// Nothing here is suggested: a folder with an unreadable entry, a path that markable refuses, and
// large files under node_modules, Library, Applications, AppData or .git.
TEST(AiSelect, UnreadableRefusedAndPlaceRules) {
  Selection s;
  auto unreadable = dir_node("tool", {}, 200 * MiB);
  unreadable.unreadable_count = 1;
  auto root = home({dir_node(".cache", {unreadable}),
                    dir_node("hidden", {file_node("big.iso", 2 * GiB)}),
                    dir_node("web", {dir_node("node_modules", {file_node("x.zip", 3 * GiB)})}),
                    dir_node("Library", {file_node("x.zip", 3 * GiB)}),
                    dir_node("Applications", {file_node("x.dmg", 3 * GiB)}),
                    dir_node("AppData", {file_node("x.iso", 3 * GiB)}),
                    dir_node("src", {dir_node(".git", {file_node("pack.zip", 3 * GiB)})})});
  s.refused.insert("/home/ann/hidden/big.iso");
  EXPECT_EQ(s.paths(root), Paths{});
  // Asked about directly, the unreadable folder is described but not markable.
  auto focus = s.run(root, "/home/ann/.cache/tool");
  EXPECT_FALSE(focus->front().can_mark);
  EXPECT_EQ(focus->front().rule, "toolCache");
}

// A folder under Videos counts as a collection when its videos reach 70 %: 8 × 7/8 GiB = 7 GiB of
// 10 GiB passes, and 8 more bytes of other data drop it below. Videos of 1 GiB each are chosen one
// by one instead. The same folder directly in home or under Library is not a collection.
TEST(AiSelect, MediaCollections) {
  // 10 GiB folders; the videos add up to exactly 70 % unless said otherwise.
  auto trip = [](std::uint64_t each, int count, std::uint64_t rest) {
    std::vector<disk::TreeSnapshot> files;
    for (int k = 0; k < count; ++k) files.push_back(file_node(fmt::format("v{}.mp4", k), each));
    return dir_node("Trip", files, rest);
  };
  const std::uint64_t ten = 10 * GiB;
  struct Case {
    std::string name;
    disk::TreeSnapshot root;
    Paths selected;
  } cases[] = {
      {"70 % in small videos", home({dir_node("Videos", {trip(7 * GiB / 8, 8, ten - 7 * GiB)})}),
       {"/home/ann/Videos/Trip"}},
      {"one byte under 70 %",
       home({dir_node("Videos", {trip(7 * GiB / 8, 8, ten - 7 * GiB + 8)})}), {}},
      {"large videos win as files", home({dir_node("Videos", {trip(GiB, 7, ten - 7 * GiB)})}),
       {"/home/ann/Videos/Trip/v0.mp4", "/home/ann/Videos/Trip/v1.mp4",
        "/home/ann/Videos/Trip/v2.mp4", "/home/ann/Videos/Trip/v3.mp4",
        "/home/ann/Videos/Trip/v4.mp4", "/home/ann/Videos/Trip/v5.mp4",
        "/home/ann/Videos/Trip/v6.mp4"}},
      {"directly in the home folder", home({trip(7 * GiB / 8, 8, ten - 7 * GiB)}), {}},
      {"under Library", home({dir_node("Library", {trip(7 * GiB / 8, 8, ten - 7 * GiB)})}), {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Selection s;
    auto got = s.paths(c.root);
    // Sorted so the check covers only which paths were chosen.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.selected);
  }
  Selection s;
  // The .git folder is found through the file system and disqualifies Trip. Asked about directly,
  // Trip has no rule.
  s.fs.add_dir("/home/ann/Videos/Trip/.git");
  auto tree = home({dir_node("Videos", {trip(7 * GiB / 8, 8, ten - 7 * GiB)})});
  EXPECT_EQ(s.paths(tree), Paths{}) << "a source tree is no media collection";
  auto item = s.run(tree, "/home/ann/Videos/Trip");
  EXPECT_EQ(item->front().rule, std::nullopt);
}

// A media folder becomes <personal>/folder, and a disk image keeps only its extension. A file in
// Downloads keeps that folder but hides its name and lowercases ISO to iso. Items come by size:
// Trip 8 GiB, the qcow2 3 GiB, the ISO 2 GiB.
TEST(AiSelect, KeptItemsCarryTheirPersonalSignatures) {
  // Built only for the items kept, from the path as it stood at that node.
  Selection s;
  std::vector<disk::TreeSnapshot> clips;
  for (int k = 0; k < 8; ++k) clips.push_back(file_node(fmt::format("c{}.mp4", k), 7 * GiB / 8));
  auto root = home({dir_node("Downloads", {file_node("Disk.ISO", 2 * GiB)}),
                    dir_node("Videos", {dir_node("Trip", clips, GiB)}),
                    dir_node("vm", {file_node("big.qcow2", 3 * GiB)})});
  auto items = s.run(root);
  ASSERT_TRUE(items);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& i : *items) {
    EXPECT_TRUE(i.input.personal) << i.path;
    got.emplace_back(i.path, i.input.sig);
  }
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"/home/ann/Videos/Trip", "<personal>/folder"},
                     {"/home/ann/vm/big.qcow2", "<personal>/file.qcow2"},
                     {"/home/ann/Downloads/Disk.ISO", "~/Downloads/<personal>/file.iso"},
                 }));
}

// Extensions are counted case-insensitively, so 1.mp4 and 2.MP4 give 2 .mp4. They are followed by
// a files count that reflects the raised file_count and then a folders count. With seven
// extensions only six appear, in name order when counts tie, and the files and folders entries are
// absent.
TEST(AiSelect, ChildrenSummary) {
  auto folder = dir_node("x", {dir_node("a", {}), dir_node("b", {}), dir_node("c", {}),
                               file_node("1.mp4", 1), file_node("2.MP4", 1), file_node("notes", 1)});
  folder.file_count = 40;
  EXPECT_EQ(ai::children_summary(folder), (std::vector<std::string>{"2 .mp4", "41 files", "3 folders"}));
  auto seven = dir_node("y", {file_node("a.pdf", 1), file_node("a.zip", 1), file_node("a.txt", 1),
                              file_node("a.csv", 1), file_node("a.png", 1), file_node("a.jpg", 1),
                              file_node("a.mov", 1), file_node("a", 1), dir_node("d", {})});
  EXPECT_EQ(ai::children_summary(seven),
            (std::vector<std::string>{"1 .csv", "1 .jpg", "1 .mov", "1 .pdf", "1 .png", "1 .txt"}));
}

}  // namespace
