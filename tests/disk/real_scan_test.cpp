// Scans of real folders on disk through fs::RealFs.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disk/disk.h"
#include "support/eventually.h"
#include "support/mounts.h"
#include "support/real_fs_wrapper.h"
#include "support/temp_dir.h"

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

std::uint64_t allocated(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

// What du counts below `dir`: every object once (hard links once), this
// device only, minus the folder's own entry.
std::uint64_t du_below(const std::string& dir) {
  std::string cmd = "du -sxB1 '" + dir + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(cmd.c_str(), "r"), &::pclose);
  EXPECT_TRUE(pipe);
  unsigned long long total = 0;
  EXPECT_EQ(std::fscanf(pipe.get(), "%llu", &total), 1);
  return total - allocated(dir);
}

TEST(RealScan, FixtureWithLargeFileHardLinksAndSymlinks) {
  test::TempDir dir;
  dir.write("docs/a.txt", 5000);
  dir.write("docs/b.txt", 100);
  dir.write("src/deep/er/c.bin", 70'000);
  {
    std::string big = dir.mkdir("media") + "/movie.bin";
    int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::posix_fallocate(fd, 0, static_cast<off_t>(200 * MiB)), 0);
    ::close(fd);
  }
  ASSERT_EQ(::link((dir / "src/deep/er/c.bin").c_str(), (dir / "docs/c-link.bin").c_str()), 0);
  dir.symlink(dir / "src", "docs/to-src");  // followed nowhere
  dir.symlink("missing", "docs/dangling");
  // Delayed allocation may still change freshly written files' block counts;
  // settle them so the scan and du see the same figures.
  ::sync();

  auto built = disk::TreeBuilder::blocking_builder(dir.path(), std::make_shared<fs::RealFs>());
  ASSERT_TRUE(built) << built.error().display();
  const auto& b = **built;
  auto root = b.scanned_item(dir.path());
  ASSERT_TRUE(root);
  EXPECT_EQ(root->size, du_below(dir.path()));
  EXPECT_EQ(b.stats.hard_link_count.load(), 1u);
  EXPECT_EQ(b.stats.folder_count.load(), 6u);
  EXPECT_EQ(b.stats.file_count.load(), 6u) << "4 files and 2 symlinks; the second link is a repeat";

  auto movie = b.scanned_item(dir / "media/movie.bin");
  ASSERT_TRUE(movie);
  EXPECT_TRUE(movie->is_file);
  // What the file system allocated: 200 MiB, plus an extent block when the
  // space came in pieces.
  EXPECT_EQ(movie->size, allocated(dir / "media/movie.bin"));
  EXPECT_GE(movie->size, 200 * MiB);
  EXPECT_FALSE(b.scanned_item(dir / "docs/to-src")) << "a link to a folder is not entered";
  EXPECT_FALSE(b.scanned_item(dir / "docs/to-src/deep"));
}

// Chains as deep as PATH_MAX allows, on the scan thread and on a worker,
// are measured whole.
TEST(RealScan, DeepChains) {
  test::TempDir dir;
  // Two chains side by side, so one of them is likely taken by a worker.
  const int depth = static_cast<int>((4000 - dir.path().size()) / 2) - 1;
  ASSERT_GE(depth, 1900);
  for (const char* top : {"a", "b"}) {
    int fd = ::open(dir.mkdir(top).c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 1; i < depth; ++i) {
      ASSERT_EQ(::mkdirat(fd, "d", 0755), 0) << i;
      int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
      ::close(fd);
      ASSERT_GE(next, 0);
      fd = next;
    }
    ::close(fd);
  }

  auto built = disk::TreeBuilder::blocking_builder(dir.path(), std::make_shared<fs::RealFs>());
  ASSERT_TRUE(built) << built.error().display();
  EXPECT_EQ((*built)->stats.folder_count.load(), 2 * static_cast<std::uint64_t>(depth) + 1);
  EXPECT_EQ((*built)->scanned_item(dir.path())->size, du_below(dir.path()));
}

// CI runs as root, which reads everything: the scan runs in a fresh copy of
// this test binary, this same test, started through setpriv as nobody; that
// copy only scans and prints what it found unreadable.
TEST(RealScan, PermissionDeniedFolderUnderDroppedPrivileges) {
  if (const char* root = std::getenv("QUILLMERE_SCAN_AS_NOBODY")) {
    auto built = disk::TreeBuilder::blocking_builder(root, std::make_shared<fs::RealFs>());
    ASSERT_TRUE(built) << built.error().display();
    for (const auto& [path, protected_] : (*built)->unreadable_paths(std::nullopt, 500))
      std::printf("UNREADABLE %s %s\n", path.c_str(), protected_ ? "protected" : "refused");
    std::fflush(stdout);
    return;
  }
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop privileges";
  test::TempDir dir;
  dir.write("open/f", 4096);
  dir.write("locked/secret", 4096);
  // Names can be read, but no entry's status: r without x for others.
  dir.write("listable/secret", 4096);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod((dir / "open").c_str(), 0755), 0);
  ASSERT_EQ(::chmod((dir / "locked").c_str(), 0700), 0);
  ASSERT_EQ(::chmod((dir / "listable").c_str(), 0744), 0);
  // Parents of the scratch folder must be passable for nobody.
  for (std::string p = dir.path(); p.size() > 1; p = p.substr(0, p.rfind('/'))) {
    struct stat st;
    if (::stat(p.c_str(), &st) == 0 && !(st.st_mode & S_IXOTH))
      GTEST_SKIP() << p << " is not passable for other users";
  }

  char self[4096];
  ssize_t len = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(len, 0);
  self[len] = '\0';
  std::string cmd = "QUILLMERE_SCAN_AS_NOBODY='" + dir.path() +
                    "' setpriv --reuid=65534 --regid=65534 --clear-groups '" + self +
                    "' --gtest_filter=RealScan.PermissionDeniedFolderUnderDroppedPrivileges 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(cmd.c_str(), "r"), &::pclose);
  ASSERT_TRUE(pipe);
  std::string output, lines;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, pipe.get())) {
    output += buf;
    if (std::string(buf).rfind("UNREADABLE ", 0) == 0) lines += buf;
  }
  EXPECT_EQ(::pclose(pipe.release()), 0) << output;
  // Pre-order follows the listing's order, which the file system chooses.
  std::set<std::string> found;
  for (std::size_t from = 0; from < lines.size();) {
    std::size_t end = lines.find('\n', from);
    found.insert(lines.substr(from, end - from));
    from = end + 1;
  }
  EXPECT_EQ(found, (std::set<std::string>{"UNREADABLE " + (dir / "listable") + " refused",
                                          "UNREADABLE " + (dir / "locked") + " refused"}))
      << output;
}

// A chain deeper than PATH_MAX (deep node_modules trees, backups) is
// measured whole, and a rescan below the point where paths grow too long
// works too.
// A scan fills every processor; its threads must leave room for the window
// and the page that draw it, while the thread that started it keeps its own.
TEST(RealScan, EveryThreadThatReadsTheTreeStandsBack) {
  struct Recording : test::RealFsWrapper {
    void note() const {
      errno = 0;
      const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
      std::lock_guard lock(mutex);
      seen.insert(errno == 0 ? nice : INT_MIN);
      threads.insert(::gettid());
    }
    err::Result<std::vector<fs::DirEntry>> read_dir(const std::string& p) const override {
      note();
      return real_.read_dir(p);
    }
    err::Result<fs::Metadata> metadata(const std::string& p) const override {
      note();
      return real_.metadata(p);
    }
    err::Result<fs::Metadata> symlink_metadata(const std::string& p) const override {
      note();
      return real_.symlink_metadata(p);
    }
    mutable std::mutex mutex;
    mutable std::set<int> seen;
    mutable std::set<pid_t> threads;
  };
  test::TempDir dir;
  for (int i = 0; i < 64; ++i)
    for (int j = 0; j < 4; ++j) dir.write("tree/d" + std::to_string(i) + "/e" + std::to_string(j) + "/f", 10);
  const int before = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));

  for (int read_ahead : {0, 2}) {
    SCOPED_TRACE(read_ahead);
    auto fs = std::make_shared<Recording>();
    auto built = disk::TreeBuilder::blocking_builder(dir / "tree", fs, read_ahead);
    ASSERT_TRUE(built) << built.error().display();
    EXPECT_EQ((*built)->stats.folder_count.load(), 1u + 64 + 256);
    ASSERT_FALSE(fs->seen.empty());
    EXPECT_GE(*fs->seen.begin(), disk::kScanNiceness);
    EXPECT_FALSE(fs->threads.contains(::gettid()));
  }
  EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), before);
}

// A rescan of one folder opens it as a place below the scan's root, by the
// tree's names, with no link followed and no mount crossed: what stands in
// its place now is counted as a scan of the whole tree would count it, and
// never what a link there leads to.
TEST(RealScan, ARescanCountsWhatStandsInTheFoldersPlaceAndNoLink) {
  struct Case {
    const char* what;
    // Changes the tree at dir/tree, with dir/out a folder outside it.
    std::function<void(const test::TempDir& dir)> change;
    std::vector<std::string> rescans;  // below the root, one after the other
    bool root_through_link = false;
  };
  const auto move = [](const std::string& from, const std::string& to) {
    ASSERT_EQ(std::rename(from.c_str(), to.c_str()), 0) << from;
  };
  const auto link = [](const std::string& to, const std::string& at) {
    ASSERT_EQ(::symlink(to.c_str(), at.c_str()), 0) << at;
  };
  const Case cases[] = {
      {"moved out, a link left, more added out there",
       [&](const test::TempDir& dir) {
         move(dir / "tree/Videos", dir / "out/Videos");
         link(dir / "out/Videos", dir / "tree/Videos");
         dir.write("out/Videos/more", 8 * MiB);
       },
       {"Videos"}},
      {"the folder above moved out, a link left",
       [&](const test::TempDir& dir) {
         move(dir / "tree/A", dir / "out/A");
         link(dir / "out/A", dir / "tree/A");
       },
       {"A/F"}},
      {"moved into another folder of the tree, a link left; both rescanned",
       [&](const test::TempDir& dir) {
         move(dir / "tree/Videos", dir / "tree/Archive/Videos");
         link(dir / "tree/Archive/Videos", dir / "tree/Videos");
       },
       {"Videos", "Archive"}},
      {"a file in its place",
       [&](const test::TempDir& dir) {
         std::filesystem::remove_all(dir / "tree/Videos");
         dir.write("tree/Videos", 64 * 1024);
       },
       {"Videos"}},
      {"the root given through a link, more added",
       [&](const test::TempDir& dir) { dir.write("tree/A/F/more", 2 * MiB); },
       {"A/F"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    dir.write("tree/Videos/clip", 4 * MiB);
    dir.write("tree/A/F/f", 4 * MiB);
    dir.write("tree/Archive/old", 1 * MiB);
    dir.write("tree/small", 10'000);
    dir.mkdir("out");
    const std::string root = c.root_through_link ? dir.symlink(dir / "tree", "picked") : dir / "tree";
    auto built = disk::TreeBuilder::blocking_builder(root, std::make_shared<fs::RealFs>());
    ASSERT_TRUE(built) << built.error().display();
    auto builder = *built;
    c.change(dir);
    ::sync();
    for (const auto& rel : c.rescans) {
      ASSERT_TRUE(disk::TreeBuilder::trigger_rebuild(builder, root + "/" + rel));
      ASSERT_TRUE(test::eventually([&] { return !builder->state()->is_building(); }));
      EXPECT_EQ(builder->state()->kind, disk::TreeBuilderState::Kind::Complete)
          << builder->state()->debug();
    }
    auto fresh = disk::TreeBuilder::blocking_builder(root, std::make_shared<fs::RealFs>());
    ASSERT_TRUE(fresh) << fresh.error().display();
    EXPECT_EQ(disk::total_size(*builder->tree().load()),
              disk::total_size(*(*fresh)->tree().load()));
    EXPECT_EQ(disk::total_size(*(*fresh)->tree().load()), du_below(dir / "tree"));
    EXPECT_TRUE(builder->unreadable_paths(std::nullopt, 10).empty());
  }
}

TEST(RealScan, TreeDeeperThanPathMaxIsMeasuredWhole) {
  test::TempDir dir;
  const std::string deep = dir.chain("tree", "node_modules", 700);
  ASSERT_GT(deep.size(), 2u * PATH_MAX);
  std::string middle = dir / "tree";
  for (int i = 0; i < 450; ++i) middle += "/node_modules";
  ASSERT_GT(middle.size(), static_cast<std::size_t>(PATH_MAX));
  dir.write("tree/shallow", 7'000);
  dir.write_deep(middle + "/mid", 30'000);
  dir.write_deep(deep + "/bottom", 50'000);
  ::sync();

  const std::string root = dir / "tree";
  auto built = disk::TreeBuilder::blocking_builder(root, std::make_shared<fs::RealFs>());
  ASSERT_TRUE(built) << built.error().display();
  auto& b = **built;
  EXPECT_EQ(b.scanned_item(root)->size, du_below(root));
  EXPECT_TRUE(b.unreadable_paths(std::nullopt, 10).empty());
  EXPECT_EQ(b.stats.folder_count.load(), 701u);
  EXPECT_EQ(b.stats.file_count.load(), 3u);

  // What changed below the long part shows after a rescan of it.
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  auto rescan = disk::TreeBuilder::new_with_fs(
      root,
      [&] {
        std::lock_guard lock(mutex);
        done = true;
        cv.notify_all();
      },
      std::make_shared<fs::RealFs>());
  auto wait_end = [&] {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return done; });
    done = false;
  };
  ASSERT_TRUE(disk::TreeBuilder::trigger_rebuild(rescan, std::nullopt));
  wait_end();
  const std::uint64_t before = rescan->scanned_item(root)->size;
  dir.write_deep(deep + "/later", 90'000);
  ::sync();
  ASSERT_TRUE(disk::TreeBuilder::trigger_rebuild(rescan, middle));
  wait_end();
  EXPECT_EQ(rescan->state()->kind, disk::TreeBuilderState::Kind::Complete);
  EXPECT_EQ(rescan->scanned_item(root)->size, du_below(root));
  EXPECT_GE(rescan->scanned_item(root)->size, before + 90'000);
  EXPECT_TRUE(rescan->unreadable_paths(std::nullopt, 10).empty());
}

}  // namespace

namespace {

TEST(RealScan, BindMountsOfTheTreeInsideItselfAreNotCountedAgain) {
  if (::geteuid() != 0) GTEST_SKIP() << "bind mounts need root";
  test::TempDir dir;
  const std::string root = dir / "tree";
  dir.write("tree/data/a", 100'000);
  dir.write("tree/data/b", 20'000);
  dir.mkdir("tree/self");
  dir.mkdir("tree/data/loop");
  dir.mkdir("tree/again");
  ::sync();
  const std::uint64_t unmounted = du_below(root);
  const std::uint64_t mount_points =
      allocated(root + "/self") + allocated(root + "/data/loop") + allocated(root + "/again");

  test::Mounts mounts;
  // The tree is a private mount of its own first, so nothing made below it
  // propagates elsewhere (or comes back in through a peer).
  ASSERT_TRUE(mounts.bind(root, root)) << std::strerror(errno);
  ASSERT_EQ(::mount(nullptr, root.c_str(), nullptr, MS_PRIVATE, nullptr), 0) << std::strerror(errno);
  // Loops back to the top, twice: du sees the cycles and skips them.
  ASSERT_TRUE(mounts.bind(root, root + "/self"));
  ASSERT_TRUE(mounts.bind(root, root + "/data/loop"));
  auto looped = disk::TreeBuilder::blocking_builder(root, std::make_shared<fs::RealFs>());
  ASSERT_TRUE(looped) << looped.error().display();
  EXPECT_EQ((*looped)->scanned_item(root)->size, du_below(root));
  EXPECT_TRUE((*looped)->unreadable_paths(std::nullopt, 10).empty());
  EXPECT_FALSE((*looped)->scanned_item(root + "/self"));

  // A second view of a sibling (du would count it twice) is left out too.
  ASSERT_TRUE(mounts.bind(root + "/data", root + "/again"));
  auto built = disk::TreeBuilder::blocking_builder(root, std::make_shared<fs::RealFs>());
  ASSERT_TRUE(built) << built.error().display();
  auto& b = **built;
  EXPECT_EQ(b.scanned_item(root)->size, unmounted - mount_points)
      << "the three mount points are left out like folders of another volume";
  EXPECT_TRUE(b.unreadable_paths(std::nullopt, 10).empty());
  EXPECT_FALSE(b.scanned_item(root + "/again"));

  // A bind mount point chosen as the folder to scan is scanned normally.
  auto inside = disk::TreeBuilder::blocking_builder(root + "/again", std::make_shared<fs::RealFs>());
  ASSERT_TRUE(inside) << inside.error().display();
  EXPECT_EQ((*inside)->scanned_item(root + "/again")->size, du_below(root + "/again"));
  EXPECT_EQ((*inside)->scanned_item(root + "/again")->size,
            allocated(root + "/data/a") + allocated(root + "/data/b") +
                allocated(root + "/again/loop"))
      << "a bind of data without its submounts: the loop is a plain folder there";
}

}  // namespace
