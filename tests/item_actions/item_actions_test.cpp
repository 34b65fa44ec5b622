// Item actions on fixtures: the Steam library test, the checks that an item
// is still the one scanned, the managed-application openers and the safe
// open of the page's "open" and "show in file manager".
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "disk/tree_builder.h"
#include "fs/fs.h"
#include "item_actions/item_actions.h"
#include "support/fake_fs.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::ordered_json;
// 200 << 20 is 209,715,200 bytes (200 MiB), big enough for the scan to make the file an item,
// unlike the 4096-byte small.txt.
constexpr std::uint64_t kBig = 200ull << 20;  // a file large enough to be an item

// Each case builds its own fake disk; an empty expected means manager finds no managing
// application.
struct ManagerCase {
  const char* name;
  std::vector<std::string> files;  // files added to the fake disk
  std::vector<std::string> dirs;   // folders added
  std::string path;
  std::optional<std::string> expected;
};

// The cases show the rule: a path at or below steamapps/common/<game> is Steam's when steamapps
// holds a regular file named appmanifest_, one or more digits, then .acf. The manifest's prefix
// and suffix must match exactly, "steamapps" and "common" match in any ASCII case, and common must
// sit directly under steamapps.
TEST(ItemActionsManager, SteamLibraryGameFolders) {
  const std::string lib = "/data/SteamLibrary/steamapps";
  const std::string game = lib + "/common/Game/x";
  const std::vector<ManagerCase> cases{
      {"a manifest", {lib + "/appmanifest_730.acf"}, {}, game, "Steam"},
      {"the game folder itself", {lib + "/appmanifest_730.acf"}, {},
       lib + "/common/Game", "Steam"},
      {"no digits", {lib + "/appmanifest_.acf"}, {}, game, std::nullopt},
      {"a letter among the digits", {lib + "/appmanifest_73a.acf"}, {}, game, std::nullopt},
      {"other case of the prefix", {lib + "/AppManifest_730.acf"}, {}, game, std::nullopt},
      {"other case of the suffix", {lib + "/appmanifest_730.ACF"}, {}, game, std::nullopt},
      {"a folder with the manifest's name", {}, {lib + "/appmanifest_730.acf"}, game,
       std::nullopt},
      {"no manifest at all", {lib + "/libraryfolder.vdf"}, {}, game, std::nullopt},
      {"common itself", {lib + "/appmanifest_730.acf"}, {}, lib + "/common", std::nullopt},
      {"the library folder", {lib + "/appmanifest_730.acf"}, {}, lib, std::nullopt},
      {"names ignore ASCII case", {"/x/STEAMAPPS/appmanifest_1.acf"}, {},
       "/x/STEAMAPPS/Common/Game", "Steam"},
      {"no steamapps", {"/x/appmanifest_1.acf"}, {}, "/x/common/Game", std::nullopt},
      {"common not right after steamapps", {lib + "/appmanifest_730.acf"}, {},
       lib + "/other/common/Game", std::nullopt},
  };
  for (const auto& c : cases) {
    test::FakeFs fs;
    // Every disk gets the same three folders, so the paths being asked about exist and only the
    // manifest entries differ between cases.
    fs.add_dir(lib + "/common/Game/x");
    fs.add_dir("/x/STEAMAPPS/Common/Game");
    fs.add_dir("/x/common/Game");
    for (const auto& f : c.files) fs.add_file(f, 4096);
    for (const auto& d : c.dirs) fs.add_dir(d);
    EXPECT_EQ(item_actions::manager(fs, c.path), c.expected) << c.name;
  }
}

// A link named like a manifest, an entry that fails with EACCES, and a steamapps that cannot be
// listed each give no manager rather than an error.
TEST(ItemActionsManager, ALinkOrAnUnreadableEntryIsNoManifest) {
  const std::string lib = "/lib/steamapps";
  {
    test::FakeFs fs;
    fs.add_dir(lib + "/common/Game");
    fs.add_file("/elsewhere/appmanifest_9.acf", 4096);
    fs.add_symlink(lib + "/appmanifest_9.acf", "/elsewhere/appmanifest_9.acf");
    EXPECT_EQ(item_actions::manager(fs, lib + "/common/Game"), std::nullopt);
  }
  {
    test::FakeFs fs;
    fs.add_dir(lib + "/common/Game");
    fs.add_file(lib + "/appmanifest_9.acf", 4096);
    fs.fail_entry(lib + "/appmanifest_9.acf", EACCES);
    EXPECT_EQ(item_actions::manager(fs, lib + "/common/Game"), std::nullopt);
  }
  {
    test::FakeFs fs;
    fs.add_dir(lib + "/common/Game");
    fs.add_file(lib + "/appmanifest_9.acf", 4096);
    fs.fail_listing(lib, EACCES);
    EXPECT_EQ(item_actions::manager(fs, lib + "/common/Game"), std::nullopt);
  }
}

// On the real disk, a name that only starts with the manifest pattern (a trailing .bak) is not a
// manifest.
TEST(ItemActionsManager, RealLibraryFolders) {
  test::TempDir dir;
  dir.mkdir("with/steamapps/common/Game/save");
  dir.write("with/steamapps/appmanifest_440.acf", 10);
  dir.mkdir("without/steamapps/common/Game");
  dir.write("without/steamapps/appmanifest_440.acf.bak", 10);
  const fs::RealFs fs;
  EXPECT_EQ(item_actions::manager(fs, dir / "with/steamapps/common/Game/save"), "Steam");
  EXPECT_EQ(item_actions::manager(fs, dir / "without/steamapps/common/Game"), std::nullopt);
}

// Every row's open_url must pass fs::is_openable and every guide must be an https page; other
// tests rely on Steam being the first row, with no guide.
TEST(ItemActionsTable, LinksCanBeOpenedAndGuidesAreWebPages) {
  for (const auto& row : item_actions::MANAGED_APPS) {
    if (row.open_url) {
      EXPECT_TRUE(fs::is_openable(std::string(*row.open_url))) << row.name;
    }
    if (row.guide) {
      EXPECT_TRUE(row.guide->starts_with("https://")) << row.name;
    }
  }
  EXPECT_EQ(item_actions::MANAGED_APPS[0].name, "Steam");
  EXPECT_FALSE(item_actions::MANAGED_APPS[0].guide.has_value());
}

// A scanned fake disk: /r with a game of a Steam library, a big file and a
// plain folder.
class ScannedItems : public ::testing::Test {
 protected:
  // The tree is built from the shared fake disk, and later changes to that same disk are what the
  // tests make actions compare against the scan.
  void SetUp() override {
    fs->add_dir("/r/plain/sub");
    fs->add_file("/r/big.iso", kBig);
    fs->add_file("/r/small.txt", 4096);
    fs->add_dir("/r/games/steamapps/common/Game");
    fs->add_file("/r/games/steamapps/appmanifest_70.acf", 4096);
    auto built = disk::TreeBuilder::blocking_builder("/r", fs);
    ASSERT_TRUE(built) << built.error().display();
    builder = *built;
  }

  std::expected<item_actions::Actions, std::string> actions(const std::string& path) {
    return item_actions::actions(*fs, builder.get(), path);
  }

  std::shared_ptr<test::FakeFs> fs = std::make_shared<test::FakeFs>();
  std::shared_ptr<disk::TreeBuilder> builder;
};

// Actions holds can_preview, which is false throughout, and managed_by. Its JSON lists the fields
// in that order, and a null managed_by is written as null.
TEST_F(ScannedItems, ItemsAsScannedAnswerTheirActions) {
  EXPECT_EQ(actions("/r/plain"), (item_actions::Actions{false, std::nullopt}));
  EXPECT_EQ(actions("/r/big.iso"), (item_actions::Actions{false, std::nullopt}));
  EXPECT_EQ(actions("/r/games/steamapps/common/Game"), (item_actions::Actions{false, "Steam"}));
  EXPECT_EQ(ordered_json(*actions("/r/games/steamapps/common/Game")).dump(),
            R"({"can_preview":false,"managed_by":"Steam"})");
  EXPECT_EQ(ordered_json(*actions("/r/plain")).dump(),
            R"({"can_preview":false,"managed_by":null})");
  // A size that changed since the scan is not a different item.
  fs->remove("/r/big.iso");
  const auto ino = builder->scanned_item("/r/big.iso")->inode;
  fs->add_file("/r/big.iso", kBig * 2, {.ino = ino});
  EXPECT_TRUE(actions("/r/big.iso").has_value());
}

// Refused with the preview-unavailable text: no builder, a relative path, a path with a ".." step,
// a missing path, a path outside /r, and a file too small to be an item.
TEST_F(ScannedItems, PathsThatAreNotItemsAsScannedAreRefused) {
  const std::string refused(item_actions::kPreviewUnavailable);
  EXPECT_EQ(item_actions::actions(*fs, nullptr, "/r/plain").error(), refused) << "no scan";
  for (const char* path : {"r/plain", "/r/plain/../plain", "/r/missing", "/elsewhere",
                           "/r/small.txt" /* too small to be an item of its own */}) {
    EXPECT_EQ(actions(path), std::unexpected(refused)) << path;
  }

  // Replaced by a link.
  fs->add_dir("/target");
  // The folder's name now holds a link, and a link is refused even when it leads to a folder.
  fs->remove("/r/plain/sub");
  fs->add_symlink("/r/plain/sub", "/target");
  EXPECT_EQ(actions("/r/plain/sub"), std::unexpected(refused)) << "a link";

  // Replaced by another kind.
  fs->remove("/r/big.iso");
  fs->add_dir("/r/big.iso");
  EXPECT_EQ(actions("/r/big.iso"), std::unexpected(refused)) << "another kind";

  // Replaced by another folder of the same kind.
  fs->remove("/r/games/steamapps/common/Game");
  fs->add_dir("/r/games/steamapps/common/Game");
  EXPECT_EQ(actions("/r/games/steamapps/common/Game"), std::unexpected(refused))
      << "another inode";
}

TEST_F(ScannedItems, AnItemReachedThroughALinkedParentIsRefused) {
  // /r/plain becomes a link to a copy whose "sub" keeps the scanned inode,
  // so only the parent's resolution tells them apart.
  const auto ino = builder->scanned_item("/r/plain/sub")->inode;
  fs->remove("/r/plain");
  fs->add_dir("/copy/plain/sub", {.ino = ino});
  fs->add_symlink("/r/plain", "/copy/plain");
  EXPECT_EQ(actions("/r/plain/sub"),
            std::unexpected(std::string(item_actions::kPreviewUnavailable)));
}

// On the real disk, where a trailing separator makes the system follow a
// final link: the item must be read as the link itself.
TEST(ScannedItemsReal, AFolderReplacedByALinkToItselfIsRefusedWithOrWithoutASeparator) {
  test::TempDir dir;
  const std::string root = dir.mkdir("tree");
  dir.write("tree/moved/f", 5000);
  dir.write("tree/grows/f", 5000);
  dir.mkdir("tree/kept");
  const std::string big = dir / "tree/big";
  // posix_fallocate reserves the bytes on disk instead of only setting a length; a failure stops
  // the test through the ASSERTs.
  auto allocate = [&](off_t bytes) {
    int fd = ::open(big.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::posix_fallocate(fd, 0, bytes), 0);
    ::close(fd);
  };
  allocate(static_cast<off_t>(kBig));
  auto real = std::make_shared<fs::RealFs>();
  auto built = disk::TreeBuilder::blocking_builder(root, real);
  ASSERT_TRUE(built) << built.error().display();

  // The folder moves away and a link to it takes its name: the same inode
  // behind the link. The others only grow.
  std::filesystem::rename(dir / "tree/moved", dir / "moved-away");
  std::filesystem::create_directory_symlink(dir / "moved-away", dir / "tree/moved");
  dir.write("tree/grows/new", 50000);
  allocate(static_cast<off_t>(kBig + (1 << 20)));

  struct Case {
    const char* rel;
    bool accepted;
  };
  // A trailing "/" or "//." would make the system follow the link, yet "moved" stays refused in
  // every form. Folders with new content are accepted, and so is big, which grew by 1 MiB.
  const std::vector<Case> cases{
      {"moved", false},  {"moved/", false}, {"moved//.", false},
      {"kept", true},    {"kept/", true},   {"grows", true},
      {"big", true},  // a file whose size changed is still the item
  };
  for (const auto& c : cases) {
    auto answer = item_actions::actions(*real, built->get(), dir / (std::string("tree/") + c.rel));
    EXPECT_EQ(answer.has_value(), c.accepted) << c.rel;
    // The refusal text is checked only for cases expected to be refused that were in fact refused.
    if (!c.accepted && !answer) {
      EXPECT_EQ(answer.error(), item_actions::kPreviewUnavailable) << c.rel;
    }
  }
}

// Only a Steam item opens STEAM_LIBRARY_LINK. An item with no manager gets the managed-unavailable
// text, while a path that is no item gets the preview-unavailable text; the single recorded open
// proves neither refusal opened anything.
TEST_F(ScannedItems, OpenManagedOpensTheSteamLibraryOnlyForSteamItems) {
  EXPECT_TRUE(item_actions::open_managed(*fs, builder.get(), "/r/games/steamapps/common/Game"));
  EXPECT_EQ(fs->opened(), (std::vector<std::string>{std::string(fs::STEAM_LIBRARY_LINK)}));

  EXPECT_EQ(item_actions::open_managed(*fs, builder.get(), "/r/plain"),
            std::unexpected(std::string(item_actions::kManagedUnavailable)));
  EXPECT_EQ(item_actions::open_managed(*fs, builder.get(), "/r/missing"),
            std::unexpected(std::string(item_actions::kPreviewUnavailable)));
  EXPECT_EQ(fs->opened().size(), 1u);
}

// preview refuses every path, scanned items included, with the same text.
TEST_F(ScannedItems, PreviewIsNeverAvailable) {
  for (const char* path : {"/r/plain", "/r/games/steamapps/common/Game", "/r/missing", "x"}) {
    EXPECT_EQ(item_actions::preview(*fs, builder.get(), path),
              std::unexpected(std::string(item_actions::kPreviewUnavailable)))
        << path;
  }
}

// A disk on which one application is installed.
class InstalledAppFs : public test::FakeFs {
 public:
  // Only Docker Desktop's bundle id has a location, so every other lookup reports the application
  // as not installed.
  std::optional<std::string> app_location(const std::string& bundle_id) const override {
    if (bundle_id == "com.docker.docker") return "/opt/docker-desktop";
    return std::nullopt;
  }
};

TEST(ItemActionsRemover, OpensTheRowsLinkOrTheInstalledApplication) {
  const std::string unavailable(item_actions::kManagedUnavailable);
  {
    test::FakeFs fs;
    // On a plain fake disk, only the exact name "Steam" opens anything; a different case, a
    // trailing space, an empty name or a row that is not installed are all refused.
    EXPECT_TRUE(item_actions::open_remover(fs, "Steam"));
    for (const char* app : {"Docker Desktop", "Xcode", "Android Studio", "steam", "Steam ", ""}) {
      EXPECT_EQ(item_actions::open_remover(fs, app), std::unexpected(unavailable)) << app;
    }
    EXPECT_EQ(fs.opened(), (std::vector<std::string>{std::string(fs::STEAM_LIBRARY_LINK)}));
  }
  {
    InstalledAppFs fs;
    // An installed application opens at the location app_location gave.
    EXPECT_TRUE(item_actions::open_remover(fs, "Docker Desktop"));
    EXPECT_EQ(item_actions::open_remover(fs, "Xcode"), std::unexpected(unavailable));
    EXPECT_EQ(fs.opened(), (std::vector<std::string>{"/opt/docker-desktop"}));
  }
}

// installed is true for Steam's row when the item is managed by "Steam", or for a row whose
// application app_location finds; the guide is copied from the row.
TEST(ItemActionsRemover, InstalledOnlyWhenFoundOrManagedByTheRowsApplication) {
  test::FakeFs fs;
  const auto& steam = item_actions::MANAGED_APPS[0];
  const auto& docker = item_actions::MANAGED_APPS[1];
  EXPECT_EQ(ordered_json(item_actions::remover(fs, steam, "Steam")).dump(),
            R"({"app":"Steam","installed":true,"guide":null})");
  EXPECT_FALSE(item_actions::remover(fs, steam, std::nullopt).installed);
  const auto docker_remover = item_actions::remover(fs, docker, std::nullopt);
  EXPECT_FALSE(docker_remover.installed);
  EXPECT_EQ(docker_remover.guide, std::string(*docker.guide));
  // Managed by Steam does not make a row without a link installed.
  EXPECT_FALSE(item_actions::remover(fs, docker, "Steam").installed);
  InstalledAppFs installed;
  EXPECT_TRUE(item_actions::remover(installed, docker, std::nullopt).installed);
}

// The page's open: what is launched, what is revealed, what is refused.
struct OpenCase {
  const char* text;
  std::vector<std::string> opened;
  std::vector<std::string> revealed;
  bool ok = true;
};

TEST(ItemActionsOpenPath, FoldersOpenItemsAreRevealedOtherTextsRefused) {
  // Folders and links to folders open; files, links to files included, are revealed rather than
  // launched. http and https in any letter case, and mailto, open; relative or empty paths,
  // missing files and the file, steam, javascript and ftp schemes are refused.
  const std::vector<OpenCase> cases{
      {"/home/u/Music", {"/home/u/Music"}, {}},
      {"/home/u/Music/", {"/home/u/Music/"}, {}},
      {"/", {"/"}, {}},
      {"/home/u/run.desktop", {}, {"/home/u/run.desktop"}},
      {"/home/u/tool.AppImage", {}, {"/home/u/tool.AppImage"}},
      {"/home/u/link-to-folder", {"/home/u/link-to-folder"}, {}},
      {"/home/u/link-to-script", {}, {"/home/u/link-to-script"}},
      {"https://example.org/guide", {"https://example.org/guide"}, {}},
      {"HTTP://example.org", {"HTTP://example.org"}, {}},
      {"mailto:help@example.org", {"mailto:help@example.org"}, {}},
      {"/home/u/missing", {}, {}, false},
      {"home/u/run.desktop", {}, {}, false},
      {"./run.desktop", {}, {}, false},
      {"", {}, {}, false},
      {"file:///home/u/run.desktop", {}, {}, false},
      {"steam://open/games", {}, {}, false},
      {"javascript:alert(1)", {}, {}, false},
      {"ftp://example.org", {}, {}, false},
  };
  for (const auto& c : cases) {
    test::FakeFs fs;
    fs.add_dir("/home/u/Music");
    fs.add_file("/home/u/run.desktop", 4096);
    fs.add_file("/home/u/tool.AppImage", 4096);
    fs.add_symlink("/home/u/link-to-folder", "/home/u/Music");
    fs.add_symlink("/home/u/link-to-script", "/home/u/run.desktop");
    std::vector<std::string> revealed;
    // This reveal callback records the path and reports success, so no fallback runs.
    const auto answer = item_actions::open_path(fs, c.text, [&](const std::string& path) {
      revealed.push_back(path);
      return item_actions::TextStatus{};
    });
    EXPECT_EQ(answer.has_value(), c.ok) << c.text;
    EXPECT_EQ(fs.opened(), c.opened) << c.text;
    EXPECT_EQ(revealed, c.revealed) << c.text;
  }
}

// When revealing fails, the file's parent folder opens instead, and for a file at the top that
// parent is "/".
TEST(ItemActionsOpenPath, WithoutAFileManagerTheParentFolderOpens) {
  test::FakeFs fs;
  fs.add_file("/home/u/Downloads/setup.sh", 4096);
  fs.add_file("/top.sh", 4096);
  auto no_file_manager = [](const std::string&) -> item_actions::TextStatus {
    return std::unexpected(std::string("no file manager"));
  };
  EXPECT_TRUE(item_actions::open_path(fs, "/home/u/Downloads/setup.sh", no_file_manager));
  EXPECT_TRUE(item_actions::open_path(fs, "/top.sh", no_file_manager));
  EXPECT_EQ(fs.opened(), (std::vector<std::string>{"/home/u/Downloads", "/"}));
}

}  // namespace
