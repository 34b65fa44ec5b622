/*
 * Tests the classification helpers. These turn a path into a shareable signature and a cleanup
 * rule, pick a file's extension and large-file rule, bound and screen short labels, and look for
 * version-control markers and source trees. Signatures replace the home prefix with ~ and hide
 * personal names behind placeholders such as <app>, <parent> and <personal>, and an item with no
 * rule is marked personal. The marker and source-tree checks go through test::FakeFs, which can
 * also fail a listing with a chosen errno.
 */
#include "ai/classify.h"

#include <cerrno>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ai/snapshots.h"
#include "support/fake_fs.h"

namespace {

const std::string kHome = "/home/ann";

TEST(AiClassify, SignaturesAndRules) {
  struct Case {
    std::string path;
    bool is_file;
    std::string sig;
    std::optional<std::string_view> rule;
  };
  // 81 is one past the longest app name kept as is; the 80-character case below still shows in
  // full.
  const std::string long81(81, 'a');
  // Names with a tab or @ are hidden like overlong ones. A folder two levels below Caches, a
  // lower-case ios before DeviceSupport and an .avd one level deeper all lose their rule. A
  // node_modules under Documents is personal, and /home/annabel does not count as inside
  // /home/ann.
  const Case cases[] = {
      {"/home/ann/Library/Caches/com.example.App", false, "~/Library/Caches/com.example.App",
       ai::rules::kAppCache},
      {"/home/ann/Library/Caches/" + long81, false, "~/Library/Caches/<app>", ai::rules::kAppCache},
      {"/home/ann/Library/Caches/" + std::string(80, 'a'), false,
       "~/Library/Caches/" + std::string(80, 'a'), ai::rules::kAppCache},
      {"/home/ann/Library/Caches/a\tb", false, "~/Library/Caches/<app>", ai::rules::kAppCache},
      {"/home/ann/Library/Caches/me@host", false, "~/Library/Caches/<app>", ai::rules::kAppCache},
      {"/home/ann/Library/Caches", false, "~/Library/Caches", ai::rules::kAppCache},
      {"/home/ann/Library/Caches/a/b", false, "<personal>/folder", std::nullopt},
      {"/home/ann/.cache", false, "~/.cache", ai::rules::kToolCache},
      {"/home/ann/.cache/pip", false, "~/.cache/pip", ai::rules::kToolCache},
      {"/home/ann/Library/Developer/Xcode/iOS DeviceSupport/17.2", false,
       "~/Library/Developer/Xcode/iOS DeviceSupport/<version>", ai::rules::kDeviceSupport},
      {"/home/ann/Library/Developer/Xcode/ios DeviceSupport/17.2", false, "<personal>/folder",
       std::nullopt},
      {"/home/ann/Library/Developer/CoreSimulator/Devices/ABC", false,
       "~/Library/Developer/CoreSimulator/Devices/<device>", ai::rules::kSimulatorDevice},
      {"/home/ann/Library/Developer/CoreSimulator", false, "~/Library/Developer/CoreSimulator",
       ai::rules::kSimulator},
      {"/home/ann/Library/Containers/com.x/Data/Library/Caches", false,
       "~/Library/Containers/com.x/Data/Library/Caches", ai::rules::kAppCache},
      {"/home/ann/.npm/_cacache", false, "~/.npm/_cacache", ai::rules::kNpm},
      {"/home/ann/.gradle/caches", false, "~/.gradle/caches", ai::rules::kGradleCache},
      {"/home/ann/AppData/Local/CrashDumps", false, "~/AppData/Local/CrashDumps",
       ai::rules::kCrashDumps},
      {"/opt/app/node_modules", false, "*/app/node_modules", ai::rules::kNodeModules},
      {"/node_modules", false, "*/<parent>/node_modules", ai::rules::kNodeModules},
      {"/srv/a@b/node_modules", false, "*/<parent>/node_modules", ai::rules::kNodeModules},
      // Holder names that would give a person or a drive away.
      {"/home/ann/node_modules", false, "*/<parent>/node_modules", ai::rules::kNodeModules},
      {"/home/bob/node_modules", false, "*/<parent>/node_modules", ai::rules::kNodeModules},
      {"/media/ann/USB/node_modules", false, "*/<parent>/node_modules", ai::rules::kNodeModules},
      {"/home/ann/web/node_modules", false, "*/web/node_modules", ai::rules::kNodeModules},
      {"/home/ann/Documents/project/node_modules", false, "~/Documents/<personal>/folder",
       std::nullopt},
      {"/home/ann/src/x/.git", false, "*/.git", ai::rules::kGit},
      {"/media/disk/Music/x", false, "<personal>/folder", std::nullopt},
      {"/home/ann/Documents/report.PDF", true, "~/Documents/<personal>/file.pdf", std::nullopt},
      {"/home/ann/notes.md", true, "<personal>/file", std::nullopt},
      {"/home/ann/README", true, "<personal>/file", std::nullopt},
      {"/home/ann/.android/avd/Pixel_7.avd/userdata-qemu.img.qcow2", true,
       "~/.android/avd/<device>.avd/userdata-qemu.img.qcow2", ai::rules::kAndroidEmulatorData},
      {"/home/ann/.android/avd/x/Pixel_7.avd/userdata-qemu.img.qcow2", true, "<personal>/file.qcow2",
       std::nullopt},
      {"/home/ann/Library/Containers/com.docker.docker/Data/vms/0/data/Docker.raw", true,
       "~/Library/Containers/com.docker.docker/Data/vms/<n>/data/Docker.raw",
       ai::rules::kDockerDisk},
      {"/home/ann", false, "<personal>/folder", std::nullopt},
      {"/home/annabel/.cache", false, "<personal>/folder", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = ai::classify(c.path, kHome, c.is_file);
    EXPECT_EQ(got.sig, c.sig);
    EXPECT_EQ(got.rule, c.rule);
    EXPECT_EQ(got.personal, !c.rule.has_value());
  }
}

TEST(AiClassify, ExtensionsAndLabels) {
  // Extensions come back in lower case, and only for a single listed ASCII extension: tar.gz, a
  // name starting with a dot, a non-ASCII byte, sqlite3 and an accented pdf all give none.
  EXPECT_EQ(ai::safe_extension("/x/photo.JPEG"), "jpeg");
  EXPECT_EQ(ai::safe_extension("/x/archive.tar.gz"), std::nullopt);
  EXPECT_EQ(ai::safe_extension("/x/.bashrc"), std::nullopt);
  EXPECT_EQ(ai::safe_extension("/x/a.\xff"), std::nullopt);
  EXPECT_EQ(ai::safe_extension("/x/db.SQLite"), "sqlite");  // the longest listed
  EXPECT_EQ(ai::safe_extension("/x/db.sqlite3"), std::nullopt);
  EXPECT_EQ(ai::safe_extension("/x/a.p\xc3\xa9" "f"), std::nullopt);
  // large_file_rule ignores case and has no rule for .db.
  EXPECT_EQ(ai::large_file_rule("clip.MOV"), ai::rules::kVideo);
  EXPECT_EQ(ai::large_file_rule("a.iso"), ai::rules::kDiskImage);
  EXPECT_EQ(ai::large_file_rule("a.zip"), ai::rules::kArchive);
  EXPECT_EQ(ai::large_file_rule("a.qcow2"), ai::rules::kVirtualDisk);
  EXPECT_EQ(ai::large_file_rule("data.db"), std::nullopt);

  // A label must be 1 to 80 characters with no DEL or C1 control; accented letters are allowed.
  EXPECT_EQ(ai::previewable_label(""), std::nullopt);
  EXPECT_TRUE(ai::previewable_label(std::string(80, 'x')));
  EXPECT_EQ(ai::previewable_label(std::string(81, 'x')), std::nullopt);
  EXPECT_EQ(ai::previewable_label("a\xc2\x85" "b"), std::nullopt);  // U+0085
  EXPECT_EQ(ai::previewable_label("a\x7f"), std::nullopt);
  EXPECT_TRUE(ai::previewable_label("caf\xc3\xa9"));

  // bounded_text drops tabs and line feeds and keeps the first 80 characters. With two-byte Greek
  // letters that is 160 bytes, so the bound counts characters, not bytes.
  EXPECT_EQ(ai::bounded_text(std::string(100, 'x')), std::string(80, 'x'));
  EXPECT_EQ(ai::bounded_text("a\tb\nc"), "abc");
  std::string greek;
  for (int k = 0; k < 90; ++k) greek += "\xce\xb1";  // 90 x U+03B1, 180 bytes
  EXPECT_EQ(ai::bounded_text(greek).size(), 160u);
}

TEST(AiClassify, VersionControlMarkers) {
  // A .git file counts as well as a .git folder, and a .hg entry whose listing fails with EACCES
  // still counts as a marker.
  test::FakeFs fs;
  fs.add_dir("/w/file-link");
  fs.add_file("/w/file-link/.git", 1);  // a worktree's link file
  fs.add_dir("/w/denied");
  fs.fail_listing("/w/denied/.hg", EACCES);
  fs.add_dir("/w/plain");
  fs.add_dir("/w/svn/.svn");
  EXPECT_TRUE(ai::has_vcs_marker(fs, "/w/file-link"));
  EXPECT_TRUE(ai::has_vcs_marker(fs, "/w/denied"));
  EXPECT_TRUE(ai::has_vcs_marker(fs, "/w/svn"));
  EXPECT_FALSE(ai::has_vcs_marker(fs, "/w/plain"));
}

TEST(AiClassify, SourceTreeLooksUpToTheBoundaryAndAt24ChildFolders) {
  // The marker sits in child folder 24 or 25 of 30. Only the first 24 child folders are looked
  // into, so 25 gives false. The file placed in front does not use up one of the 24.
  for (int marked : {24, 25}) {
    SCOPED_TRACE(marked);
    test::FakeFs fs;
    std::vector<disk::TreeSnapshot> children;
    children.push_back(test::file_node("a-file", 1));  // files are not counted
    for (int k = 1; k <= 30; ++k) {
      std::string name = fmt::format("c{:02}", k);
      fs.add_dir("/home/ann/p/" + name);
      children.push_back(test::dir_node(name, {}));
    }
    fs.add_dir(fmt::format("/home/ann/p/c{:02}/.git", marked));
    auto node = test::dir_node("p", children);
    EXPECT_EQ(ai::is_source_tree(fs, "/home/ann/p", kHome, node), marked == 24);
  }
  // With no marker below it, the search walks up from /home/ann/p/q and finds /home/ann/.git. It
  // fails when the boundary is /home/ann/p, and a path outside the boundary gives false.
  test::FakeFs fs;
  fs.add_dir("/home/ann/.git");
  fs.add_dir("/home/ann/p/q");
  fs.add_dir("/home/.git");  // above the boundary: never looked at
  auto leaf = test::dir_node("q", {});
  EXPECT_TRUE(ai::is_source_tree(fs, "/home/ann/p/q", kHome, leaf));
  EXPECT_FALSE(ai::is_source_tree(fs, "/home/ann/p/q", "/home/ann/p", leaf));
  EXPECT_FALSE(ai::is_source_tree(fs, "/srv/x", kHome, leaf));
}

}  // namespace
