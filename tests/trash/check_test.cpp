// The rules that read the tree and the disk: a fake file system for what a
// real one can't show on demand, real folders for the rest.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/api.h"
#include "disk/node.h"
#include "disk/tree_builder.h"
#include "item_actions/item_actions.h"
#include "support/fake_fs.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "trash/trash.h"
#include "util/data_home.h"
#include "volumes/volumes.h"

namespace {

using Code = trash::Refusal::Code;

// A run that knows of `home` alone, and of $XDG_DATA_HOME when set.
util::KnownHomes homes_of(const std::string& home) {
  util::KnownHomes known;
  known.add_home(home);
  if (auto data = util::xdg_data_home()) known.add_data_dir(*data);
  return known;
}
namespace stdfs = std::filesystem;

std::shared_ptr<disk::TreeBuilder> scan(const std::string& root,
                                        std::shared_ptr<const fs::FileSystem> fs) {
  auto built = disk::TreeBuilder::blocking_builder(root, std::move(fs));
  EXPECT_TRUE(built) << (built ? "" : built.error().display());
  return built ? *built : nullptr;
}

// The refusal's code, or none when accepted.
std::optional<Code> code_of(const trash::Checked& checked) {
  if (checked) return std::nullopt;
  return checked.error().code;
}

std::string describe(const trash::Checked& checked) {
  return checked ? "accepted" : checked.error().debug();
}

// A file of exactly `bytes` allocated bytes (big files are items of their own).
void allocate(const std::string& path, off_t bytes) {
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::posix_fallocate(fd, 0, bytes), 0);
  ::close(fd);
}

// The folder `from` and the folders below it shown again at `to`, as a bind
// mount shows them: the same device and inodes under other names.
void mirror(test::FakeFs& fake, const std::string& from, const std::string& to) {
  std::vector<std::string> below{""};
  for (std::size_t i = 0; i < below.size(); ++i) {
    const std::string rel = below[i];
    const auto md = fake.symlink_metadata(from + rel);
    ASSERT_TRUE(md && md->dev) << rel;
    fake.add_dir(to + rel, {.dev = *md->dev, .ino = md->ino});
    const auto entries = fake.read_dir(from + rel);
    ASSERT_TRUE(entries) << rel;
    for (const auto& entry : *entries) below.push_back(rel + "/" + entry.name);
  }
}

class FakeTree : public ::testing::Test {
 protected:
  FakeTree() : fake(std::make_shared<test::FakeFs>()) {
    fake->add_dir("/r/a");
    fake->add_file("/r/a/f", 4096);
    fake->add_dir("/r/m");
    fake->add_file("/r/big", disk::kLargeFileBytes);
  }

  trash::Checked check(const std::string& path) {
    return trash::check(*fake, *builder, path, context);
  }

  std::shared_ptr<test::FakeFs> fake;
  std::shared_ptr<disk::TreeBuilder> builder;
  trash::Context context;
};

TEST_F(FakeTree, AcceptedItemsCarryTheTreesSize) {
  builder = scan("/r", fake);
  ASSERT_TRUE(builder);
  auto folder = check("/r/a");
  ASSERT_TRUE(folder) << describe(folder);
  EXPECT_EQ(*folder, builder->scanned_item("/r/a"));
  EXPECT_FALSE(folder->is_file);
  EXPECT_EQ(folder->size, 4096u) << "its file; the folder's own entry counts in its parent";

  auto file = check("/r/big");
  ASSERT_TRUE(file) << describe(file);
  EXPECT_TRUE(file->is_file);
  EXPECT_EQ(file->size, disk::kLargeFileBytes);

  EXPECT_EQ(code_of(check("/r/a/f")), Code::NotInScan) << "a small file is no item of its own";
  EXPECT_EQ(code_of(check("/r/nothing")), Code::NotInScan);
}

TEST_F(FakeTree, AnotherFileSystemMountedOnAFolderIsAVolumeRoot) {
  builder = scan("/r", fake);
  ASSERT_TRUE(builder);
  ASSERT_TRUE(check("/r/m"));
  // Something is mounted there after the scan: same inode number, other device.
  auto before = fake->symlink_metadata("/r/m");
  ASSERT_TRUE(before);
  fake->add_dir("/r/m", {.dev = 2, .ino = before->ino});
  EXPECT_EQ(code_of(check("/r/m")), Code::VolumeRoot);
}

TEST_F(FakeTree, AVolumesMountPointIsAVolumeRoot) {
  builder = scan("/r", fake);
  ASSERT_TRUE(builder);
  context.volume_paths = {"/", "/r/m/"};
  EXPECT_EQ(code_of(check("/r/m")), Code::VolumeRoot);
  EXPECT_TRUE(check("/r/a"));
}

TEST_F(FakeTree, AFolderWithAMountBelowItIsAVolumeRoot) {
  fake->add_dir("/r/a/b/usb");
  fake->add_dir("/r/ab");
  builder = scan("/r", fake);
  ASSERT_TRUE(builder);
  // Any mount of the table counts, whatever its type; the mount point itself
  // is no item of the tree (the scan leaves other volumes out).
  context.mount_points = {"/", "/proc", "/r/a/b/usb", "/r/ab/"};
  struct Case {
    const char* path;
    std::optional<Code> refused;
  };
  const std::vector<Case> cases{
      {"/r/a", Code::VolumeRoot},
      {"/r/a/", Code::VolumeRoot},
      {"/r//a/./b", Code::VolumeRoot},
      {"/r/a/f", Code::NotInScan},
      {"/r/c", Code::NotInScan},
      {"/r/m", std::nullopt},   // "/r/m" is no prefix of another mount's components
      {"/r/ab", std::nullopt},  // the mount at /r/ab/ is not strictly below it
      {"/r/big", std::nullopt},
  };
  for (const auto& c : cases) {
    auto checked = check(c.path);
    EXPECT_EQ(code_of(checked), c.refused) << c.path << ": " << describe(checked);
  }
}

TEST_F(FakeTree, TheHomeAndItsStandardFoldersAreRefusedWhereverTheyAre) {
  // An image-based system's homes live under /var/home, reached through the
  // link /home; the standard folders have translated names and one lies
  // outside the home.
  fake = std::make_shared<test::FakeFs>();
  for (const char* dir : {"/var/home/u/Dokumente", "/var/home/u/Téléchargements",
                          "/var/home/u/keep", "/var/home/u/Documents/report", "/var/home/u/Pictures", "/srv/photos",
                          "/root/Documents", "/other/h/Pictures"})
    fake->add_dir(dir);
  fake->add_symlink("/home", "/var/home");
  builder = scan("/", fake);
  ASSERT_TRUE(builder);
  test::ScopedEnv home_env("HOME", "/home/u");
  context = trash::Context::read(
      *fake, homes_of("/var/home/u"),
      {"/home/u/Dokumente", "/var/home/u/Téléchargements", "/srv/photos", "relative/ignored"});
  struct Case {
    const char* path;
    std::optional<Code> refused;
  };
  const std::vector<Case> cases{
      {"/var/home/u", Code::UserFolder},
      {"/var/home/u/", Code::UserFolder},
      {"/var/home/u/Dokumente", Code::UserFolder},
      {"/var/home/u/Téléchargements", Code::UserFolder},
      {"/srv/photos", Code::UserFolder},
      // The standard names inside the real home, as under /home by name.
      {"/var/home/u/Documents", Code::UserFolder},
      {"/var/home/u/Pictures", Code::UserFolder},
      {"/other/h/Pictures", std::nullopt},
      {"/var/home/u/keep", std::nullopt},
      {"/var/home/u/Documents/report", std::nullopt},
      // Folders that hold the home or a standard folder go with them;
      // a folder some rule refuses already keeps its reason.
      {"/var/home", Code::UserFolder},
      {"/srv", Code::System},
      {"/other", std::nullopt},
      {"/root/Documents", std::nullopt},  // not this user's home: the names alone decide
  };
  for (const auto& c : cases) {
    auto checked = check(c.path);
    EXPECT_EQ(code_of(checked), c.refused) << c.path << ": " << describe(checked);
  }
}

// A folder holding the home trash would be moved into a folder of its own,
// which fails only at the move; the program's data folder, anything in it
// or a folder holding it would take the program's files away while it
// runs. None may be marked. The trash may not be made yet, below a linked
// $XDG_DATA_HOME.
TEST_F(FakeTree, FoldersHoldingTheHomeTrashOrTheProgramsFilesStay) {
  fake = std::make_shared<test::FakeFs>();
  for (const char* dir : {"/home/u/.local/share/keep", "/home/u/.local/state", "/data/xdg/share/keep",
                          "/data/other", "/apps/own/quillmere/inner", "/apps/own/quillmere-old",
                          "/apps/other"})
    fake->add_dir(dir);
  fake->add_symlink("/lnk", "/data/xdg");
  builder = scan("/", fake);
  ASSERT_TRUE(builder);
  test::ScopedEnv home_env("HOME", "/home/u");
  struct Case {
    const char* path;
    std::optional<Code> refused;
  };
  struct Setup {
    const char* data_home;  // $XDG_DATA_HOME, null when unset
    std::vector<Case> cases;
  };
  const std::vector<Setup> setups{
      {nullptr,
       {
           {"/home/u/.local", Code::System},
           {"/home/u/.local/", Code::System},
           {"/home/u/.local/share", Code::System},
           {"/home/u/.local/share/keep", std::nullopt},
           {"/home/u/.local/state", std::nullopt},
           {"/home/u", Code::UserFolder},  // keeps its own reason
           {"/data/xdg", std::nullopt},
           {"/apps", Code::System},
           {"/apps/own", Code::System},
           {"/apps/own/quillmere", Code::System},
           {"/apps/own/quillmere/", Code::System},
           {"/apps/own/quillmere/inner", Code::System},
           {"/apps/own/quillmere-old", std::nullopt},  // only a name alike
           {"/apps/other", std::nullopt},
       }},
      {"/lnk/share",
       {
           {"/data", Code::System},
           {"/data/xdg", Code::System},
           {"/data/xdg/share", Code::System},
           {"/data/xdg/share/keep", std::nullopt},
           {"/data/other", std::nullopt},
           {"/home/u/.local/share", Code::System},  // the trash without it
       }},
  };
  for (const auto& setup : setups) {
    SCOPED_TRACE(setup.data_home ? setup.data_home : "no XDG_DATA_HOME");
    test::ScopedEnv data_env("XDG_DATA_HOME", setup.data_home);
    context = trash::Context::read(*fake, homes_of("/home/u"), {});
    context.add_own_folders(*fake, {"/apps/own/quillmere"});
    for (const auto& c : setup.cases) {
      auto checked = check(c.path);
      EXPECT_EQ(code_of(checked), c.refused) << c.path << ": " << describe(checked);
    }
  }
}

// The disk holding the home mounted a second time elsewhere (a bind mount:
// the same device and inodes, and no link on the way). Each folder reached
// there gets the answer it gets at its own path, and so does what lies
// inside the home trash and the program's data folder.
TEST_F(FakeTree, FoldersReachedThroughABindMountGetTheirOwnAnswer) {
  fake = std::make_shared<test::FakeFs>();
  constexpr std::uint64_t kDisk = 5;
  fake->add_dir("/disk", {.dev = kDisk});
  for (const char* rel :
       {"/users/u/.local/share/Trash/files/old/deeper", "/users/u/.local/share/Trash/info",
        "/users/u/.local/share/quillmere/webview/storage", "/users/u/.local/state",
        "/users/u/Musik", "/users/u/documents", "/users/u/project", "/users/other"})
    fake->add_dir(std::string("/disk") + rel, {.dev = kDisk});
  fake->add_dir("/srv");
  ASSERT_NO_FATAL_FAILURE(mirror(*fake, "/disk", "/srv/bind"));
  test::ScopedEnv home_env("HOME", "/disk/users/u");
  test::ScopedEnv data_env("XDG_DATA_HOME", nullptr);
  context = trash::Context::read(*fake, homes_of("/disk/users/u"), {"/disk/users/u/Musik"});
  context.add_own_folders(*fake, {"/disk/users/u/.local/share/quillmere"});

  struct Case {
    const char* rel;
    std::optional<Code> refused;
  };
  const std::vector<Case> cases{
      {"/users", Code::UserFolder},  // holds the home
      {"/users/u", Code::UserFolder},
      {"/users/u/Musik", Code::UserFolder},      // the desktop's standard folder
      {"/users/u/documents", Code::UserFolder},  // a standard name in the home
      {"/users/u/.local", Code::System},         // holds the home trash
      {"/users/u/.local/share", Code::System},
      {"/users/u/.local/share/Trash", Code::System},
      {"/users/u/.local/share/quillmere", Code::System},  // the program's own
      // Inside the home trash and the program's data folder.
      {"/users/u/.local/share/Trash/files", Code::System},
      {"/users/u/.local/share/Trash/files/old", Code::System},
      {"/users/u/.local/share/Trash/files/old/deeper", Code::System},
      {"/users/u/.local/share/Trash/info", Code::System},
      {"/users/u/.local/share/quillmere/webview", Code::System},
      {"/users/u/.local/share/quillmere/webview/storage", Code::System},
      {"/users/u/.local/state", std::nullopt},
      {"/users/u/project", std::nullopt},
      {"/users/other", std::nullopt},
  };
  for (const char* root : {"/disk", "/srv/bind"}) {
    SCOPED_TRACE(root);
    builder = scan(root, fake);
    ASSERT_TRUE(builder);
    for (const auto& c : cases) {
      auto checked = check(std::string(root) + c.rel);
      EXPECT_EQ(code_of(checked), c.refused) << c.rel << ": " << describe(checked);
    }
  }
  // Scanned from inside the bound home trash or data folder: the folder
  // that refuses what it holds lies at or above the scan root, where the
  // tree has no number for it.
  struct Inside {
    const char* root;
    const char* item;
  };
  for (const Inside& c : {Inside{"/Trash", "/files/old"}, Inside{"/Trash", "/files/old/deeper"},
                          Inside{"/Trash/files", "/old/deeper"},
                          Inside{"/quillmere", "/webview/storage"}}) {
    const std::string root = std::string("/srv/bind/users/u/.local/share") + c.root;
    SCOPED_TRACE(root);
    builder = scan(root, fake);
    ASSERT_TRUE(builder);
    auto checked = check(root + c.item);
    EXPECT_EQ(code_of(checked), Code::System) << c.item << ": " << describe(checked);
  }
  // The disk's top, a mount point at its own path, mounted again inside
  // itself.
  fake->add_dir("/disk/users/other/again", {.dev = kDisk, .ino = fake->symlink_metadata("/disk")->ino});
  builder = scan("/disk", fake);
  ASSERT_TRUE(builder);
  auto again = check("/disk/users/other/again");
  EXPECT_EQ(code_of(again), Code::VolumeRoot) << describe(again);
}

// A disk whose volumes are a drive and a network share that stopped
// answering: every status read at the share's top times out, as the timed
// file system answers it.
class SilentShareFs : public test::FakeFs {
 public:
  err::Result<fs::Metadata> symlink_metadata(const std::string& path) const override {
    if (path.starts_with("/net/share/")) {
      ++asked;
      return std::unexpected(
          err::Error::io(err::Kind::TimedOut, "reading the item's status took longer than 20s"));
    }
    return FakeFs::symlink_metadata(path);
  }
  std::vector<std::string> volume_paths() const override {
    if (share_mounted) return {"/", "/media/usb", "/net/share"};
    return {"/", "/media/usb"};
  }
  std::vector<std::string> mount_points() const override { return volume_paths(); }

  std::atomic<bool> share_mounted{true};
  mutable std::atomic<int> asked{0};
};

// The trash folders the desktop makes at the top of a volume, reached under
// another name (a bind of the folder itself hides its name): what they hold
// is refused as at their own paths. A volume that does not answer is asked
// once, not by every context, until it has left the mount table and come
// back, so that a dead share holds no later check for the time limit.
TEST_F(FakeTree, AVolumesTrashFoldersHoldWhatTheyHoldUnderAnyName) {
  auto silent = std::make_shared<SilentShareFs>();
  fake = silent;
  const std::string own = ".Trash-" + std::to_string(::getuid());
  constexpr std::uint64_t kDrive = 7;
  fake->add_dir("/media/usb", {.dev = kDrive});
  for (const std::string& rel : {own + "/files/old/deeper", own + "/info",
                                std::string(".Trash/1000/files/older"),
                                std::string(".trash-other/files")})  // not a name the desktop makes
    fake->add_dir("/media/usb/" + rel, {.dev = kDrive});
  fake->add_dir("/net/share", {.dev = 8});
  fake->add_dir("/srv");
  ASSERT_NO_FATAL_FAILURE(mirror(*fake, "/media/usb/" + own, "/srv/own"));
  ASSERT_NO_FATAL_FAILURE(mirror(*fake, "/media/usb/.Trash", "/srv/shared"));
  ASSERT_NO_FATAL_FAILURE(mirror(*fake, "/media/usb/.trash-other", "/srv/other"));
  test::ScopedEnv home_env("HOME", "/home/u");
  test::ScopedEnv data_env("XDG_DATA_HOME", nullptr);
  // What an earlier run in this process learnt of the share is forgotten
  // while it is not mounted.
  silent->share_mounted = false;
  context = trash::Context::read(*fake, homes_of("/home/u"), {});
  silent->share_mounted = true;
  context = trash::Context::read(*fake, homes_of("/home/u"), {});
  EXPECT_EQ(silent->asked, 1) << "the share's first trash name, then none";

  struct Case {
    const char* root;
    const char* item;
    std::optional<Code> refused;
  };
  for (const Case& c : {Case{"/srv/own", "/files", Code::System},
                        Case{"/srv/own", "/files/old", Code::System},
                        Case{"/srv/own", "/files/old/deeper", Code::System},
                        Case{"/srv/own", "/info", Code::System},
                        Case{"/srv/shared", "/1000", Code::System},
                        Case{"/srv/shared", "/1000/files/older", Code::System},
                        Case{"/srv/other", "/files", std::nullopt}}) {
    SCOPED_TRACE(std::string(c.root) + c.item);
    builder = scan(c.root, fake);
    ASSERT_TRUE(builder);
    auto checked = check(std::string(c.root) + c.item);
    EXPECT_EQ(code_of(checked), c.refused) << describe(checked);
  }

  context = trash::Context::read(*fake, homes_of("/home/u"), {});
  EXPECT_EQ(silent->asked, 1) << "not asked again while it stays mounted";
  silent->share_mounted = false;
  context = trash::Context::read(*fake, homes_of("/home/u"), {});
  silent->share_mounted = true;
  context = trash::Context::read(*fake, homes_of("/home/u"), {});
  EXPECT_EQ(silent->asked, 2) << "asked again once mounted anew";
  builder = scan("/srv/own", fake);
  ASSERT_TRUE(builder);
  EXPECT_EQ(code_of(check("/srv/own/files")), Code::System) << "the drive's trash still";
}

TEST_F(FakeTree, TheMoveGoesAheadOnlyWhileParentAndItemAreTheOnesChecked) {
  builder = scan("/r", fake);
  ASSERT_TRUE(builder);
  auto accepted = trash::check_for_move(*fake, *builder, "/r/a", context);
  ASSERT_TRUE(accepted);
  ASSERT_TRUE(accepted->seen.parent && accepted->seen.item);
  const fs::TrashFailure changed{true, {}};

  fs::TrashExpect other_item = accepted->seen;
  other_item.item->ino += 1000;
  EXPECT_EQ(fake->trash_checked("/r/a", other_item), std::unexpected(changed));
  fs::TrashExpect other_parent = accepted->seen;
  other_parent.parent->dev += 1;
  EXPECT_EQ(fake->trash_checked("/r/a", other_parent), std::unexpected(changed));
  EXPECT_TRUE(fake->trashed().empty());

  // The parent replaced by a link to a folder holding an item of that name.
  fake->add_dir("/elsewhere/a");
  fake->remove("/r");
  fake->add_symlink("/r", "/elsewhere");
  EXPECT_EQ(fake->trash_checked("/r/a", {}), std::unexpected(changed));
  EXPECT_TRUE(fake->trashed().empty());
  EXPECT_EQ(fake->trash_checked("/elsewhere/a", {}), fs::TrashStatus());
}

TEST_F(FakeTree, ReadErrorsOtherThanNotFoundCarryTheSystemsText) {
  builder = scan("/r", fake);
  ASSERT_TRUE(builder);
  fake->fail_listing("/r/a", EACCES);
  auto refused = check("/r/a");
  ASSERT_EQ(code_of(refused), Code::Error);
  EXPECT_EQ(refused.error().detail, err::Error::from_errno(EACCES).display());

  fake->remove("/r/m");
  EXPECT_EQ(code_of(check("/r/m")), Code::Missing);
}

TEST_F(FakeTree, AScanRootGivenThroughALinkRefusesEverythingBelowIt) {
  fake->add_symlink("/link", "/r");
  builder = scan("/link", fake);
  ASSERT_TRUE(builder);
  ASSERT_TRUE(builder->scanned_item("/link/a"));
  EXPECT_EQ(code_of(check("/link/a")), Code::Symlink);
  EXPECT_EQ(code_of(check("/link/big")), Code::Symlink);
}

TEST(TrashParentResolution, AFolderAboveReplacedByALinkRefusesWhatIsBelowIt) {
  test::TempDir dir;
  const std::string root = dir.mkdir("tree");
  dir.write("tree/mid/low/item/f", 5000);
  dir.write("tree/other/item/f", 5000);
  auto real = std::make_shared<fs::RealFs>();
  auto builder = scan(root, real);
  ASSERT_TRUE(builder);
  const trash::Context context;
  auto check = [&](const std::string& rel) {
    return trash::check(*real, *builder, dir / ("tree/" + rel), context);
  };
  ASSERT_TRUE(check("mid/low/item"));

  // The same folders, now reached through a link two levels up.
  stdfs::rename(dir / "tree/mid", dir / "mid-away");
  stdfs::create_directory_symlink(dir / "mid-away", dir / "tree/mid");
  auto through_link = check("mid/low/item");
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error().code, Code::Symlink) << describe(through_link);
  auto beside = check("other/item");
  EXPECT_TRUE(beside) << describe(beside);

  // And gone altogether.
  stdfs::remove(dir / "tree/mid");
  auto gone = check("mid/low/item");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, Code::Missing) << describe(gone);
}

// Resolving the parent fails with a chosen errno; the item itself reads fine.
class FailingParentFs : public test::FakeFs {
 public:
  void fail(const std::string& path, int code) {
    std::lock_guard lock(mutex_);
    failures_[path] = code;
  }
  err::Result<std::string> canonicalize(const std::string& path) const override {
    {
      std::lock_guard lock(mutex_);
      if (auto f = failures_.find(path); f != failures_.end()) return err::fail_errno(f->second);
    }
    return FakeFs::canonicalize(path);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, int> failures_;
};

TEST(TrashParentResolution, AFailedResolutionIsMissingOrTheSystemsText) {
  auto fake = std::make_shared<FailingParentFs>();
  fake->add_dir("/r/p/item");
  fake->add_file("/r/p/item/f", 4096);
  auto builder = scan("/r", fake);
  ASSERT_TRUE(builder);
  ASSERT_TRUE(trash::check(*fake, *builder, "/r/p/item", trash::Context{}));

  struct Case {
    int code;
    Code refused;
  };
  for (const Case& c : {Case{ENOENT, Code::Missing}, Case{EACCES, Code::Error},
                        Case{ELOOP, Code::Error}, Case{EIO, Code::Error}}) {
    fake->fail("/r/p", c.code);
    auto checked = trash::check(*fake, *builder, "/r/p/item", trash::Context{});
    ASSERT_FALSE(checked) << c.code;
    EXPECT_EQ(checked.error().code, c.refused) << c.code << ": " << describe(checked);
    if (c.refused == Code::Error) {
      EXPECT_EQ(checked.error().detail, err::Error::from_errno(c.code).display());
    }
  }
}

TEST_F(FakeTree, SteamGameFoldersBelongToSteam) {
  struct Case {
    std::string name;  // what the steamapps folder holds
    bool folder;
    std::optional<std::string> manager;
  };
  const std::vector<Case> cases{
      {"appmanifest_730.acf", false, "Steam"},
      {"appmanifest_.acf", false, std::nullopt},
      {"appmanifest_73a.acf", false, std::nullopt},
      {"AppManifest_730.acf", false, std::nullopt},
      {"appmanifest_730.ACF", false, std::nullopt},
      {"appmanifest_730.acf", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + (c.folder ? " (folder)" : ""));
    fake = std::make_shared<test::FakeFs>();
    fake->add_dir("/r/Lib/STEAMAPPS/Common/Game/x");
    if (c.folder) fake->add_dir("/r/Lib/STEAMAPPS/" + c.name);
    else fake->add_file("/r/Lib/STEAMAPPS/" + c.name, 4096);
    builder = scan("/r", fake);
    ASSERT_TRUE(builder);
    for (const char* path : {"/r/Lib/STEAMAPPS/Common/Game", "/r/Lib/STEAMAPPS/Common/Game/x"}) {
      EXPECT_EQ(item_actions::manager(*fake, path), c.manager) << path;
      auto checked = check(path);
      if (c.manager) {
        ASSERT_EQ(code_of(checked), Code::ManagedApp) << path;
        EXPECT_EQ(checked.error().detail, *c.manager);
      } else {
        EXPECT_TRUE(checked) << path << ": " << describe(checked);
      }
    }
    // "common" itself, and the library above it, are not a game's folder.
    EXPECT_EQ(item_actions::manager(*fake, "/r/Lib/STEAMAPPS/Common"), std::nullopt);
    EXPECT_TRUE(check("/r/Lib/STEAMAPPS/Common"));
  }

  // An unreadable steamapps folder: nothing manages the game, the rules do
  // not refuse it as managed.
  fake = std::make_shared<test::FakeFs>();
  fake->add_dir("/r/lib/steamapps/common/Game");
  fake->add_file("/r/lib/steamapps/appmanifest_1.acf", 4096);
  builder = scan("/r", fake);
  ASSERT_TRUE(builder);
  EXPECT_EQ(code_of(check("/r/lib/steamapps/common/Game")), Code::ManagedApp);
  fake->fail_listing("/r/lib/steamapps", EACCES);
  EXPECT_TRUE(check("/r/lib/steamapps/common/Game"));
}

TEST(TrashCheckVolumes, MountPointsComeFromTheTableWithoutStatistics) {
  // The same table the volume list reads; the paths must agree with its
  // volumes while no statvfs runs at all.
  const std::string table =
      "/dev/sda2 / ext4 rw 0 0\n"
      "/dev/sda1 /boot/efi vfat rw 0 0\n"
      "proc /proc proc rw 0 0\n"
      "/dev/sdb1 /run/media/user/My\\040Disk exfat rw 0 0\n"
      "server:/export /mnt/share nfs4 rw 0 0\n"
      "/dev/sda2 /home ext4 rw 0 0\n"
      "/dev/sdc1 /data/\\377raw ext4 rw 0 0\n";
  EXPECT_EQ(volumes::imp::mount_points_from(table),
            (std::vector<std::string>{"/", "/run/media/user/My Disk", "/mnt/share",
                                      "/data/\xff" "raw"}))
      << "raw bytes, so a name that is not UTF-8 still compares with the path";
  // Every mount, for the folders that hold one: virtual file systems, bind
  // mounts and repeats of a device too.
  EXPECT_EQ(volumes::imp::all_mount_points_from(table),
            (std::vector<std::string>{"/", "/boot/efi", "/proc", "/run/media/user/My Disk",
                                      "/mnt/share", "/home", "/data/\xff" "raw"}));

  // Shared: the network mount's statvfs runs on a helper thread.
  auto statvfs_calls = std::make_shared<std::atomic<int>>(0);
  volumes::imp::SizeOptions counting;
  counting.statvfs = [statvfs_calls](const char*, struct statvfs*) {
    ++*statvfs_calls;
    return -1;
  };
  counting.stuck = std::make_shared<volumes::imp::StuckPaths>();
  std::vector<std::string> listed;
  for (const auto& v : volumes::imp::list_from(table, counting)) listed.push_back(v.path);
  EXPECT_GT(statvfs_calls->load(), 0) << "the volume list does read statistics";
  EXPECT_EQ(listed.size(), 4u);

  EXPECT_EQ(volumes::imp::mount_points_from(""), std::vector<std::string>{"/"});
  EXPECT_EQ(volumes::imp::mount_points_from("rootfs / overlay rw 0 0\n"),
            std::vector<std::string>{"/"});
}

// Real folders: what a user's disk does between the scan and the move.
TEST(TrashCheckReal, TheDiskMustStillBeWhatTheScanMeasured) {
  test::TempDir dir;
  const std::string root = dir.mkdir("tree");
  dir.write("tree/gone/f", 5000);
  dir.write("tree/kind/f", 5000);
  dir.write("tree/grows/f", 5000);
  dir.mkdir("tree/linked");
  dir.mkdir("tree/elsewhere");
  dir.write("tree/moved/f", 5000);
  allocate(dir / "tree/big", disk::kLargeFileBytes);
  allocate(dir / "tree/same", disk::kLargeFileBytes);
  dir.write("tree/small", 5000);
  auto real = std::make_shared<fs::RealFs>();
  auto builder = scan(root, real);
  ASSERT_TRUE(builder);
  trash::Context context;
  auto check = [&](const std::string& rel) {
    return trash::check(*real, *builder, dir / ("tree/" + rel), context);
  };
  const auto grows_size = builder->scanned_item(dir / "tree/grows")->size;

  stdfs::remove_all(dir / "tree/gone");
  stdfs::remove_all(dir / "tree/kind");
  dir.write("tree/kind", 5000);
  dir.write("tree/grows/new", 50000);
  allocate(dir / "tree/big", disk::kLargeFileBytes + 1024 * 1024);
  stdfs::remove(dir / "tree/linked");
  stdfs::create_directory_symlink(dir / "tree/elsewhere", dir / "tree/linked");
  // The folder itself moves away and a link to it takes its name: the same
  // inode behind the link.
  stdfs::rename(dir / "tree/moved", dir / "moved-away");
  stdfs::create_directory_symlink(dir / "moved-away", dir / "tree/moved");

  struct Case {
    std::string rel;
    std::optional<Code> refused;
  };
  const std::vector<Case> cases{
      {"gone", Code::Missing},
      {"kind", Code::Changed},
      {"big", Code::Changed},
      {"linked", Code::Symlink},
      {"linked/", Code::Symlink},
      {"moved", Code::Symlink},
      {"moved/", Code::Symlink},  // a trailing separator must not follow the link
      {"moved//.", Code::Symlink},
      {"small", Code::NotInScan},
      {"same", std::nullopt},
      {"elsewhere", std::nullopt},
      {"grows", std::nullopt},  // folders are not compared by size
  };
  for (const auto& c : cases) {
    auto checked = check(c.rel);
    EXPECT_EQ(code_of(checked), c.refused) << c.rel << ": " << describe(checked);
  }
  EXPECT_EQ(check("grows")->size, grows_size) << "the size is the tree's, not measured again";
  EXPECT_EQ(code_of(trash::check(*real, *builder, root, context)), Code::ScanRoot);
}

TEST(TrashCheckReal, ARootReachedThroughALinkRefusesItsItems) {
  test::TempDir dir;
  dir.write("tree/a/f", 5000);
  const std::string link = dir.symlink(dir / "tree", "via");
  auto real = std::make_shared<fs::RealFs>();
  auto builder = scan(link, real);
  ASSERT_TRUE(builder);
  auto checked = trash::check(*real, *builder, link + "/a", trash::Context{});
  EXPECT_EQ(code_of(checked), Code::Symlink) << describe(checked);
}

}  // namespace
