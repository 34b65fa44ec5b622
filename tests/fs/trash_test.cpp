// Moving items into the freedesktop trash on real folders: the home trash
// made when missing, the .trashinfo and its unique name, a failed move
// leaving nothing behind, a volume's own trash, mounts the desktop keeps no
// trash on, a full volume, and a parent folder swapped for a link while the
// move runs.
#include <fcntl.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fs/fs.h"
#include "support/immutable.h"
#include "support/mounts.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/file.h"

namespace {

namespace stdfs = std::filesystem;
using test::ScopedEnv;

// A .trashinfo's Path decoded back into the path it names.
std::string decoded(const std::string& encoded) {
  std::string out;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '%' && i + 2 < encoded.size()) {
      out += static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += encoded[i];
    }
  }
  return out;
}

struct Info {
  std::string path;  // as written, still encoded
  std::string date;
};

// The two keys of a .trashinfo, or none when it does not have the form
// other desktop programs read (keys in order, a date without a zone).
std::optional<Info> read_info(const std::string& file) {
  const std::string text = test::read_text(file);
  if (!::testing::Value(text, ::testing::MatchesRegex("\\[Trash Info\\]\nPath=[^\n]*\n"
                                                       "DeletionDate=[0-9]{4}-[0-9]{2}-[0-9]{2}"
                                                       "T[0-9]{2}:[0-9]{2}:[0-9]{2}\n")))
    return std::nullopt;
  const auto path_at = text.find("Path=") + 5;
  const auto date_at = text.find("DeletionDate=", path_at) + 13;
  return Info{text.substr(path_at, text.find('\n', path_at) - path_at),
              text.substr(date_at, text.size() - 1 - date_at)};
}

// What the trash rules saw of `path`: its parent folder and itself.
fs::TrashExpect seen(const std::string& path) {
  fs::RealFs real;
  fs::TrashExpect out;
  auto parent = real.symlink_metadata(stdfs::path(path).parent_path());
  auto item = real.symlink_metadata(path);
  if (parent) out.parent = fs::FileId{*parent->dev, parent->ino};
  if (item) out.item = fs::FileId{*item->dev, item->ino};
  return out;
}

unsigned mode_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

std::uint64_t ino_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_ino;
}

// HOME and XDG_DATA_HOME under the build tree, the trash not made yet.
class HomeTrash : public ::testing::Test {
 protected:
  HomeTrash()
      : data(dir / "home/.local/share"),
        trash(data + "/Trash"),
        data_env("XDG_DATA_HOME", data.c_str()),
        home_env("HOME", (dir / "home").c_str()) {}

  test::TempDir dir;
  std::string data;
  std::string trash;
  ScopedEnv data_env;
  ScopedEnv home_env;
};

TEST_F(HomeTrash, AFileAndAFolderMoveWithTheirTrashinfoIntoATrashMadeOnTheWay) {
  // A time zone far from UTC, so a date written in UTC shows.
  ScopedEnv tz("TZ", "QMT-9:30");
  ::tzset();
  const std::string file = dir.write("tree/my notes%.txt", 100);
  const std::string folder = dir.mkdir("tree/Dépôt");
  dir.write("tree/Dépôt/inner", 100);
  const auto file_ino = ino_of(file);
  const auto folder_ino = ino_of(folder);
  const std::time_t before = std::time(nullptr);

  fs::RealFs real;
  for (const auto& path : {file, folder}) {
    auto moved = real.trash_checked(path, seen(path));
    ASSERT_TRUE(moved) << path << ": " << moved.error().text;
    EXPECT_FALSE(stdfs::exists(path));
  }
  const std::time_t after = std::time(nullptr);

  for (const char* made : {"/Trash", "/Trash/files", "/Trash/info"})
    EXPECT_EQ(mode_of(data + made), 0700u) << made;
  EXPECT_EQ(ino_of(trash + "/files/my notes%.txt"), file_ino);
  EXPECT_EQ(ino_of(trash + "/files/Dépôt"), folder_ino);
  EXPECT_TRUE(stdfs::exists(trash + "/files/Dépôt/inner"));

  auto file_info = read_info(trash + "/info/my notes%.txt.trashinfo");
  ASSERT_TRUE(file_info) << test::read_text(trash + "/info/my notes%.txt.trashinfo");
  EXPECT_EQ(file_info->path, dir.path() + "/tree/my%20notes%25.txt");
  auto folder_info = read_info(trash + "/info/Dépôt.trashinfo");
  ASSERT_TRUE(folder_info);
  EXPECT_EQ(folder_info->path, dir.path() + "/tree/D%C3%A9p%C3%B4t");
  EXPECT_EQ(decoded(folder_info->path), folder);

  // The date is local time: read back as local time it is the moment of the move.
  struct tm local {};
  ASSERT_TRUE(::strptime(file_info->date.c_str(), "%Y-%m-%dT%H:%M:%S", &local));
  local.tm_isdst = -1;
  const std::time_t written = std::mktime(&local);
  EXPECT_GE(written, before);
  EXPECT_LE(written, after);
}

TEST_F(HomeTrash, NamesAlreadyInTheTrashGetANumberAndNothingIsReplaced) {
  dir.mkdir("home/.local/share/Trash/files");
  dir.mkdir("home/.local/share/Trash/info");
  // A stray file in files/ without a .trashinfo holds its name too.
  dir.write("home/.local/share/Trash/files/stray", 10);
  const std::string long_name(250, 'n');
  // Text names cut between characters, never inside one: each cut below
  // would otherwise fall in the middle of a character.
  const auto times = [](std::string_view part, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += part;
    return out;
  };
  const std::string wide = times("日", 85);  // 255 bytes, 3 a character
  const std::string wide_ext = times("月", 83) + ".txt";
  const std::string emoji = times("\U0001F600", 63);  // 252 bytes, 4 a character
  struct Case {
    std::string name;
    std::string lands_as;
  };
  const std::vector<Case> cases{
      {"report.pdf", "report.pdf"},
      {"report.pdf", "report.2.pdf"},
      {"report.pdf", "report.3.pdf"},
      {".bashrc", ".bashrc"},
      {".bashrc", ".bashrc.2"},
      {"stray", "stray.2"},
      {"archive.tar.gz", "archive.tar.gz"},
      {"archive.tar.gz", "archive.2.tar.gz"},
      // cut so that the .trashinfo's name fits the system's limit
      {long_name, std::string(245, 'n')},
      {wide, times("日", 81)},
      {wide_ext, times("月", 81)},
      {emoji, times("\U0001F600", 61)},
      {emoji, times("\U0001F600", 60) + ".2"},
  };
  fs::RealFs real;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " -> " + c.lands_as);
    const std::string item = dir.write("tree/" + c.name, 10);
    const auto ino = ino_of(item);
    auto moved = real.trash_checked(item, seen(item));
    ASSERT_TRUE(moved) << moved.error().text;
    EXPECT_EQ(ino_of(trash + "/files/" + c.lands_as), ino);
    auto info = read_info(trash + "/info/" + c.lands_as + ".trashinfo");
    ASSERT_TRUE(info);
    EXPECT_EQ(decoded(info->path), item);
  }
  EXPECT_EQ(test::read_text(trash + "/files/stray").size(), 10u) << "the stray file stays";
  EXPECT_FALSE(stdfs::exists(trash + "/info/stray.trashinfo"));
}

TEST_F(HomeTrash, AMoveThatFailsLeavesNoTrashinfoBehind) {
  const std::string item = dir.write("tree/keep.txt", 10);
  dir.mkdir("home/.local/share/Trash/info");
  const std::string files = dir.mkdir("home/.local/share/Trash/files");
  // Nothing may enter files/: root passes permission checks, so the
  // immutable flag stands in for them there.
  std::optional<test::Immutable> lock;
  if (::geteuid() == 0) {
    lock.emplace(files);
    if (!lock->set()) GTEST_SKIP() << "the file system here cannot make a folder immutable";
  } else {
    ASSERT_EQ(::chmod(files.c_str(), 0500), 0);
  }

  auto moved = fs::RealFs().trash_checked(item, seen(item));
  ASSERT_FALSE(moved);
  EXPECT_FALSE(moved.error().changed);
  EXPECT_TRUE(moved.error().text.starts_with("Unable to trash file: ")) << moved.error().text;
  EXPECT_TRUE(stdfs::exists(item));
  EXPECT_TRUE(stdfs::is_empty(data + "/Trash/info")) << "the .trashinfo was taken back";

  auto plain = fs::RealFs().trash(item);
  ASSERT_FALSE(plain);
  EXPECT_TRUE(stdfs::is_empty(data + "/Trash/info"));
}

// A second file system of its own (a small ext4 image) at `dir`/volume,
// made in the test's own mount namespace.
std::optional<std::string> second_volume(const test::TempDir& dir, test::Mounts& mounts,
                                         std::string& why) {
  const std::string volume = dir.mkdir("volume");
  if (!mounts.ext4_image(dir / "volume.img", 8 << 20, volume, why)) return std::nullopt;
  return volume;
}

// A volume of its own that does not hold the home trash: items there go to
// the volume's trash, whose .trashinfo names them relative to the volume's
// top.
TEST(VolumeTrash, ItemsGoToTheSharedTrashWhenItIsSafeElseToTheUsersOwn) {
  if (!test::in_own_mount_namespace()) return;
  const std::string uid = std::to_string(::getuid());
  struct Case {
    const char* shared;  // how the volume's .Trash is made
    std::string lands_in;
  };
  const std::vector<Case> cases{
      {"none", ".Trash-" + uid},
      {"sticky, root's", ".Trash/" + uid},
      {"not sticky", ".Trash-" + uid},
      {"sticky, another user's", ".Trash-" + uid},
      {"a link to a sticky folder", ".Trash-" + uid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shared);
    test::TempDir dir;
    ScopedEnv data_env("XDG_DATA_HOME", (dir / "data").c_str());
    test::Mounts mounts;
    std::string why;
    const auto made = second_volume(dir, mounts, why);
    if (!made) GTEST_SKIP() << "cannot mount a second file system here: " << why;
    const std::string& volume = *made;
    const std::string shared = volume + "/.Trash";
    const std::string_view how = c.shared;
    if (how == "a link to a sticky folder") {
      const std::string real = dir.mkdir("volume/sticky");
      ASSERT_EQ(::chmod(real.c_str(), 01777), 0);
      stdfs::create_directory_symlink(real, shared);
    } else if (how != "none") {
      dir.mkdir("volume/.Trash");
      ASSERT_EQ(::chmod(shared.c_str(), how == "not sticky" ? 0777 : 01777), 0);
      if (how == "sticky, another user's") {
        ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0);
      }
    }
    const std::string item = dir.write("volume/a/b/photo.jpg", 100);

    auto moved = fs::RealFs().trash_checked(item, seen(item));
    ASSERT_TRUE(moved) << moved.error().text;
    const std::string trash = volume + "/" + c.lands_in;
    EXPECT_TRUE(stdfs::exists(trash + "/files/photo.jpg"));
    EXPECT_EQ(mode_of(trash), 0700u);
    auto info = read_info(trash + "/info/photo.jpg.trashinfo");
    ASSERT_TRUE(info) << test::read_text(trash + "/info/photo.jpg.trashinfo");
    EXPECT_EQ(info->path, "a/b/photo.jpg");
    EXPECT_FALSE(stdfs::exists(dir / "data/Trash")) << "the home trash is on another mount";
  }
}

// The plain form moves an item reached through a linked folder as well,
// and its .trashinfo names the item where it really lies: from a volume's
// top down in the volume's trash, whichever link led there.
TEST(VolumeTrash, AnItemReachedThroughALinkIsNamedWhereItLies) {
  if (!test::in_own_mount_namespace()) return;
  test::TempDir dir;
  ScopedEnv data_env("XDG_DATA_HOME", (dir / "data").c_str());
  const std::string volume = dir.mkdir("volume");
  test::Mounts mounts;
  std::string why;
  if (!mounts.ext4_image(dir / "volume.img", 32 << 20, volume, why))
    GTEST_SKIP() << "cannot mount a second file system here: " << why;
  const std::string real_folder = dir.mkdir("volume/a/b");
  dir.symlink(real_folder, "volume/shortcut");
  dir.symlink(real_folder, "outside");
  dir.symlink("a", "volume/relative");
  const std::string trash = volume + "/.Trash-" + std::to_string(::getuid());
  const std::vector<std::string> reached_as{
      real_folder + "/photo.jpg",
      volume + "/shortcut/photo.jpg",
      dir / "outside/photo.jpg",
      volume + "/relative/b/photo.jpg",
  };
  for (const auto& path : reached_as) {
    SCOPED_TRACE(path);
    const auto ino = ino_of(dir.write("volume/a/b/photo.jpg", 100));

    auto moved = fs::RealFs().trash(path);
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_FALSE(stdfs::exists(real_folder + "/photo.jpg"));
    EXPECT_EQ(ino_of(trash + "/files/photo.jpg"), ino);
    auto info = read_info(trash + "/info/photo.jpg.trashinfo");
    ASSERT_TRUE(info) << test::read_text(trash + "/info/photo.jpg.trashinfo");
    EXPECT_EQ(info->path, "a/b/photo.jpg");
    stdfs::remove(trash + "/files/photo.jpg");
    stdfs::remove(trash + "/info/photo.jpg.trashinfo");
  }
  EXPECT_TRUE(stdfs::is_symlink(volume + "/shortcut")) << "the link itself stays";
}

// Trades the names of two entries (RENAME_EXCHANGE) as fast as it can
// until it goes out of scope, two trades at a time: while both names stay,
// every pair puts them back as they were.
class NameTrader {
 public:
  NameTrader(std::string a, std::string b)
      : a_(std::move(a)), b_(std::move(b)), thread_([this] { run(); }) {}
  ~NameTrader() {
    stop_ = true;
    thread_.join();
  }
  NameTrader(const NameTrader&) = delete;
  NameTrader& operator=(const NameTrader&) = delete;

  long trades() const { return trades_.load(); }

 private:
  void run() {
    while (!stop_.load(std::memory_order_relaxed)) {
      for (int i = 0; i < 2; ++i) {
        if (::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0)
          trades_.fetch_add(1, std::memory_order_relaxed);
      }
    }
  }

  const std::string a_;
  const std::string b_;
  std::atomic<bool> stop_{false};
  std::atomic<long> trades_{0};
  std::thread thread_;
};

// Rounds of moves into the home trash while a NameTrader races them, and
// what each answer must have left there.
class TrashRace : public HomeTrash {
 protected:
  static constexpr int kRounds = 3000;

  TrashRace() { dir.mkdir("home/.local/share"); }

  // After a move answered as done: whether the item `ino` is what lies in
  // files/ as `name`; its .trashinfo must name `path`. Both are taken out
  // again so that the next round finds the name free.
  bool took_out(const std::string& name, const std::string& path, std::uint64_t ino, int round) {
    const std::string files = trash + "/files/" + name;
    const std::string info_file = trash + "/info/" + name + ".trashinfo";
    const bool held = ino_of(files) == ino;
    auto info = read_info(info_file);
    if (!info || decoded(info->path) != path)
      failures.push_back("round " + std::to_string(round) + ": " + test::read_text(info_file));
    std::error_code ignored;
    stdfs::remove_all(files, ignored);
    stdfs::remove(info_file, ignored);
    return held;
  }

  // After a move answered as not done: nothing of it stays in the trash.
  void expect_nothing_left(const std::string& name, int round) {
    if (stdfs::exists(stdfs::symlink_status(trash + "/files/" + name)) ||
        stdfs::exists(trash + "/info/" + name + ".trashinfo"))
      failures.push_back("round " + std::to_string(round) + ": left in the trash");
  }

  std::vector<std::string> failures;
};

// What the desktop's own `gio trash` answers for `path`: its exit status
// and what it printed.
test::Ran gio_trash(const std::string& path) {
  return test::run_program({"/bin/sh", "-c", "exec /usr/bin/gio trash \"$1\" 2>&1", "sh", path},
                           test::current_env(), std::chrono::seconds(60), true);
}

// Mounts whose trash the desktop neither uses nor shows: emptying its Trash
// would never free what went there, so nothing goes, and nothing is made on
// them. A bind mount of a folder reaches the same file system's top only
// through another mount, which no move can cross. Where the desktop's own
// `gio trash` refuses for the same reason, it is asked too, on the same
// mount, and must agree.
TEST(VolumeTrash, MountsTheDesktopKeepsNoTrashOnAreRefusedBeforeAnythingMoves) {
  if (!test::in_own_mount_namespace()) return;
  ASSERT_EQ(::access("/usr/bin/gio", X_OK), 0) << "gio (libglib2.0-bin) answers as the desktop";
  const std::string internal = "Trashing on system internal mounts is not supported";
  const std::string across = "Unable to trash file across filesystem boundaries";
  struct Case {
    const char* volume;
    std::string refusal;
    bool ask_gio;
  };
  const std::vector<Case> cases{
      {"a tmpfs", internal, true},
      {"a bind mount of a folder", across, false},
      {"a bind mount of a folder of a second file system", internal, false},
      {"a second file system marked x-gvfs-notrash", internal, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.volume);
    test::TempDir dir;
    ScopedEnv data_env("XDG_DATA_HOME", (dir / "data").c_str());
    // The userspace mount options of this test alone: mount(8) keeps them
    // there, and GIO reads them from there, in this process and in gio.
    ScopedEnv utab_env("LIBMOUNT_UTAB", (dir / "utab").c_str());
    test::Mounts mounts;
    const std::string volume = dir.mkdir("volume");
    const std::string_view how = c.volume;
    std::string why;
    if (how == "a tmpfs") {
      if (!mounts.mount("quillmere-test", volume, "tmpfs", 0))
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    } else if (how == "a bind mount of a folder") {
      if (!mounts.bind(dir.mkdir("folder"), volume))
        GTEST_SKIP() << "cannot bind-mount here: " << std::strerror(errno);
    } else if (how == "a bind mount of a folder of a second file system") {
      const std::string second = dir.mkdir("second");
      if (!mounts.ext4_image(dir / "second.img", 8 << 20, second, why))
        GTEST_SKIP() << "cannot mount a second file system here: " << why;
      if (!mounts.bind(dir.mkdir("second/folder"), volume))
        GTEST_SKIP() << "cannot bind-mount here: " << std::strerror(errno);
    } else {
      if (!mounts.ext4_image(dir / "volume.img", 8 << 20, volume, why, "x-gvfs-notrash"))
        GTEST_SKIP() << "cannot mount a second file system here: " << why;
      ASSERT_NE(test::read_text(dir / "utab").find("x-gvfs-notrash"), std::string::npos)
          << "the option is not in the test's own utab";
    }
    const std::string item = dir.write("volume/a/photo.jpg", 100);
    auto made_on_volume = [&] {
      std::vector<std::string> made;
      for (const auto& entry : stdfs::directory_iterator(volume)) {
        const std::string name = entry.path().filename();
        if (name != "a" && name != "lost+found") made.push_back(name);
      }
      return made;
    };

    auto moved = fs::RealFs().trash_checked(item, seen(item));
    ASSERT_FALSE(moved);
    EXPECT_FALSE(moved.error().changed);
    EXPECT_EQ(moved.error().text, c.refusal);
    EXPECT_TRUE(stdfs::exists(item));
    EXPECT_EQ(made_on_volume(), std::vector<std::string>{}) << "a trash made on the volume";
    EXPECT_FALSE(stdfs::exists(dir / "data/Trash"));

    if (c.ask_gio) {
      const test::Ran gio = gio_trash(item);
      EXPECT_NE(gio.status, 0) << gio.out;
      EXPECT_NE(gio.out.find(c.refusal), std::string::npos) << gio.out;
      EXPECT_TRUE(stdfs::exists(item)) << "gio moved it";
      EXPECT_EQ(made_on_volume(), std::vector<std::string>{}) << "gio made a trash there";
    }
  }
}

// A volume with no room left for a trash folder: the answer says so, both
// where the home trash lies on it and where the volume's own trash would.
TEST(VolumeTrash, AFullVolumeKeepsTheSystemsReason) {
  if (!test::in_own_mount_namespace()) return;
  for (const bool home_trash_on_it : {true, false}) {
    SCOPED_TRACE(home_trash_on_it ? "the home trash on it" : "the volume's own trash");
    test::TempDir dir;
    test::Mounts mounts;
    std::string why;
    const auto made = second_volume(dir, mounts, why);
    if (!made) GTEST_SKIP() << "cannot mount a second file system here: " << why;
    const std::string data = home_trash_on_it ? *made + "/data" : dir / "data";
    ScopedEnv data_env("XDG_DATA_HOME", data.c_str());
    const std::string item = dir.write("volume/a/photo.jpg", 100);
    {
      // Every block taken, down to the last.
      const int fill = ::open((*made + "/fill").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_GE(fill, 0);
      const std::string chunk(64 * 1024, 'f');
      for (std::size_t size = chunk.size(); size > 0;) {
        if (::write(fill, chunk.data(), size) < 0) {
          ASSERT_EQ(errno, ENOSPC) << std::strerror(errno);
          size /= 2;
        }
      }
      ::fsync(fill);
      ::close(fill);
    }

    auto moved = fs::RealFs().trash_checked(item, seen(item));
    ASSERT_FALSE(moved);
    EXPECT_FALSE(moved.error().changed);
    EXPECT_EQ(moved.error().text,
              "Unable to find or create trash directory: No space left on device (os error 28)");
    EXPECT_TRUE(stdfs::exists(item));
  }
}

// An attacker who can rename inside the scanned tree swaps the checked
// parent folder for a link to another folder holding an item of the same
// name, as fast as they can, while items are moved out of it: nothing of
// theirs may ever reach the trash, and every item that moved is one of the
// checked folder's, named by its .trashinfo.
TEST_F(TrashRace, AParentSwappedForALinkDuringTheMoveNeverMovesAnotherFolder) {
  const std::string race = dir.mkdir("tree/race");
  const std::string link = dir / "tree/race-link";
  const std::string precious = dir.mkdir("precious");
  const std::string victim = race + "/victim";
  const std::string bait = dir.write("precious/victim/keep", 10);
  stdfs::create_directory_symlink(precious, link);
  const auto bait_ino = ino_of(precious + "/victim");
  const auto race_ino = ino_of(race);
  // The checked folder stays reachable through this descriptor whatever
  // its name is at the moment.
  const int checked = ::open(race.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(checked, 0);
  fs::RealFs real;

  int moved = 0;
  int refused = 0;
  int escapes = 0;
  long trades = 0;
  {
    // The folder and the link trade names, so the checked path is one or
    // the other about half the time each.
    NameTrader trader(race, link);
    for (int round = 0; round < kRounds; ++round) {
      if (::mkdirat(checked, "victim", 0755) != 0 && errno != EEXIST) {
        failures.push_back(std::string("mkdir: ") + std::strerror(errno));
        break;
      }
      struct stat parent_st {};
      struct stat item_st {};
      ::fstat(checked, &parent_st);
      ::fstatat(checked, "victim", &item_st, AT_SYMLINK_NOFOLLOW);
      fs::TrashExpect expect{fs::FileId{parent_st.st_dev, parent_st.st_ino},
                             fs::FileId{item_st.st_dev, item_st.st_ino}};

      auto result = real.trash_checked(victim, expect);
      if (ino_of(precious + "/victim") != bait_ino) ++escapes;
      if (!result) {
        if (result.error().changed)
          ++refused;
        else
          failures.push_back(result.error().text);
        expect_nothing_left("victim", round);
        continue;
      }
      ++moved;
      // Restorable: the item under its own name, the .trashinfo naming the
      // checked path.
      if (!took_out("victim", victim, item_st.st_ino, round)) ++escapes;
    }
    trades = trader.trades();
  }
  ::close(checked);

  EXPECT_EQ(escapes, 0);
  EXPECT_TRUE(failures.empty()) << failures.size() << " failures, first: " << failures.front();
  EXPECT_GT(moved, 0) << "the race never let a move through";
  EXPECT_EQ(ino_of(race), race_ino) << "the racer put the folder back";
  EXPECT_EQ(ino_of(precious + "/victim"), bait_ino);
  EXPECT_TRUE(stdfs::exists(bait));
  RecordProperty("moved", moved);
  RecordProperty("refused", refused);
  RecordProperty("trades", static_cast<int>(trades));
}

// The item itself and a link to a file elsewhere trade names while the
// item is moved. The move goes by name, so it may take the link: then the
// link goes back under its name and the answer is "changed". A move
// answered as done took the checked item, and nothing else.
TEST_F(TrashRace, AnItemSwappedForALinkDuringTheMoveIsNeverAnsweredAsMoved) {
  const std::string race = dir.mkdir("tree/race");
  const std::string victim = race + "/victim";
  const std::string other = race + "/victim-link";
  const std::string bait = dir.write("precious/keep", 10);
  stdfs::create_symlink(bait, other);
  const auto link_ino = ino_of(other);
  const int folder = ::open(race.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  struct stat folder_st {};
  ASSERT_EQ(::fstat(folder, &folder_st), 0);
  const fs::FileId parent{folder_st.st_dev, folder_st.st_ino};
  fs::RealFs real;

  int moved = 0;
  int changed = 0;
  int lost = 0;  // answered as moved while the checked item stayed
  std::optional<fs::FileId> item;  // none once it went to the trash
  long trades = 0;
  {
    NameTrader trader(victim, other);
    for (int round = 0; round < kRounds; ++round) {
      if (!item) {
        // A new item where the last one was; the trader waits for the name.
        util::UniqueFd made(
            ::openat(folder, "victim", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        struct stat st {};
        if (!made.valid() || ::fstat(made.get(), &st) != 0) {
          failures.push_back(std::string("create: ") + std::strerror(errno));
          break;
        }
        item = fs::FileId{st.st_dev, st.st_ino};
      }

      auto result = real.trash_checked(victim, fs::TrashExpect{parent, item});
      if (!result) {
        if (result.error().changed)
          ++changed;
        else
          failures.push_back(result.error().text);
        expect_nothing_left("victim", round);
        continue;
      }
      ++moved;
      if (ino_of(victim) == item->ino || ino_of(other) == item->ino) ++lost;
      if (!took_out("victim", victim, item->ino, round)) ++lost;
      item.reset();
    }
    trades = trader.trades();
  }
  ::close(folder);

  EXPECT_EQ(lost, 0);
  EXPECT_TRUE(failures.empty()) << failures.size() << " failures, first: " << failures.front();
  EXPECT_GT(moved, 0) << "the race never let a move through";
  EXPECT_GT(changed, 0) << "the race never took the item's place";
  // What was put back is in place: the link and the last item, one under
  // each name, the link still pointing where it did.
  const std::uint64_t last = item ? item->ino : 0;  // 0: no file there
  std::set<std::uint64_t> held{ino_of(victim), ino_of(other)};
  EXPECT_EQ(held, (std::set<std::uint64_t>{link_ino, last}));
  const std::string link_now = stdfs::is_symlink(victim) ? victim : other;
  EXPECT_EQ(stdfs::read_symlink(link_now), bait);
  EXPECT_TRUE(stdfs::exists(bait));
  RecordProperty("moved", moved);
  RecordProperty("changed", changed);
  RecordProperty("trades", static_cast<int>(trades));
}

}  // namespace
