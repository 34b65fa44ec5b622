// Scans whose listings wait (as on a cold cache), so that spare
// folder-readers list ahead of the workers: the tree must come out the same
// as without them, every folder listed once.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "disk/scan.h"
#include "scan_support.h"
#include "support/real_fs_wrapper.h"
#include "support/temp_dir.h"
#include "timed_read/timed_read.h"

namespace {

using namespace std::chrono_literals;
using namespace scan_test;

constexpr std::uint64_t kFolderBytes = 4 * KiB;  // what the fake allocates to a folder

struct Expected {
  std::uint64_t bytes = 0;
  std::uint64_t folders = 0;
  std::uint64_t files = 0;
  std::vector<std::string> folder_paths;
};

// A tree of `width`^`depth` leaves whose folders hold a file each, a large
// file, a hard link across folders, a folder on another device and an
// unreadable folder; every listing sleeps `delay`.
std::shared_ptr<ScriptedFs> make_tree(int width, int depth, std::chrono::microseconds delay,
                                      Expected& want) {
  auto fs = std::make_shared<ScriptedFs>();
  fs->add_dir("/r");
  want.folder_paths.push_back("/r");
  std::vector<std::string> level{"/r"};
  for (int d = 0; d < depth; ++d) {
    std::vector<std::string> next;
    for (const auto& parent : level) {
      for (int w = 0; w < width; ++w) {
        std::string dir = parent + "/d" + std::to_string(w);
        fs->add_dir(dir);
        fs->add_file(dir + "/f", 8 * KiB);
        want.bytes += kFolderBytes + 8 * KiB;
        ++want.files;
        want.folder_paths.push_back(dir);
        next.push_back(dir);
      }
    }
    level = std::move(next);
  }
  fs->add_file("/r/d0/big", 150 * MiB);
  want.bytes += 150 * MiB;
  ++want.files;
  fs->add_file("/r/d1/linked", 64 * KiB);
  fs->add_hard_link("/r/d1/linked", "/r/d0/d1/linked-again");
  want.bytes += 64 * KiB;
  ++want.files;
  fs->add_dir("/r/d1/other-device", {.dev = 2});
  fs->add_file("/r/d1/other-device/f", 1 * MiB, {.dev = 2});
  fs->add_dir("/r/d0/d0/locked");
  want.bytes += kFolderBytes;
  fs->fail_listing("/r/d0/d0/locked", EACCES);
  want.folder_paths.push_back("/r/d0/d0/locked");
  want.folders = want.folder_paths.size() - 1;  // the unreadable one is not counted
  fs->set_hook([delay](const std::string&) -> std::optional<err::Result<std::vector<fs::DirEntry>>> {
    std::this_thread::sleep_for(delay);
    return std::nullopt;
  });
  return fs;
}

TEST(ReadAheadScan, SlowListingsGiveTheSameTreeWithAndWithoutSpareReaders) {
  struct Case {
    const char* name;
    int ahead_per_worker;
  };
  std::vector<timed_read::ReadersPtr> readers;
  for (auto c : {Case{"without", 0}, Case{"with", 4}}) {
    SCOPED_TRACE(c.name);
    Expected want;
    auto fs = make_tree(4, 4, 500us, want);
    Scan scan("/r", fs);
    scan.builder->set_read_ahead_per_worker(c.ahead_per_worker);
    readers.push_back(scan.builder->readers());
    scan.run();
    ASSERT_EQ(scan.kind(), Kind::Complete);
    EXPECT_EQ(scan.item("/r")->size, want.bytes);
    const auto& stats = scan.builder->stats;
    EXPECT_EQ(stats.folder_count.load(), want.folders);
    EXPECT_EQ(stats.file_count.load(), want.files);
    EXPECT_EQ(stats.hard_link_count.load(), 1u);
    for (const auto& p : want.folder_paths) EXPECT_EQ(fs->listing_count(p), 1) << p;
    EXPECT_EQ(fs->listing_count("/r/d1/other-device"), 0);
    auto locked = scan.node("/r/d0/d0/locked");
    ASSERT_TRUE(locked);
    EXPECT_TRUE(locked->unreadable);
    // Every watched listing waits; once folders are offered, one in four is watched.
    EXPECT_GT(stats.blocked_listings.load(), want.folders / 6);
    if (c.ahead_per_worker == 0)
      EXPECT_EQ(stats.listed_ahead.load(), 0u);
    else
      EXPECT_GT(stats.listed_ahead.load(), 0u);
    EXPECT_EQ(fs->listing_threads(), std::set<std::string>{"folder-reader"});
    EXPECT_EQ(stats.standard_listings.load(), want.folder_paths.size() - 1)
        << "every folder once, the refused one not";
  }
  for (const auto& r : readers) EXPECT_TRUE(eventually([&] { return r->stuck.load() == 0; }));
}

// A scan of "/" leaves out /System/Volumes/Data. The spare reader that
// lists /System/Volumes offers only the subfolders the scan enters, so the
// handles it hands on skip that one; the folders after it must still be
// taken from their listings ahead rather than listed a second time.
TEST(ReadAheadScan, AFolderLeftOutAmongSubfoldersListedAheadCostsNoSecondListing) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    auto fs = std::make_shared<ScriptedFs>();
    std::vector<std::string> folders;
    auto add = [&](const std::string& dir) {
      fs->add_dir(dir);
      folders.push_back(dir);
    };
    for (int i = 0; i < 12; ++i) {
      add("/a" + std::to_string(i));
      for (int j = 0; j < 3; ++j) add("/a" + std::to_string(i) + "/b" + std::to_string(j));
    }
    add("/System");
    add("/System/Volumes");
    add("/System/Zzz");
    fs->add_dir("/System/Volumes/Data");
    fs->add_dir("/System/Volumes/Data/inside");
    for (const char* name : {"A0", "v0", "v1", "v2", "v3", "v4", "v5"}) {
      add(std::string("/System/Volumes/") + name);
      add(std::string("/System/Volumes/") + name + "/c");
    }
    fs->set_hook([](const std::string& path) -> std::optional<err::Result<std::vector<fs::DirEntry>>> {
      // The worker that lists /System goes on to the slow last child itself
      // and leaves /System/Volumes to the spare readers.
      std::this_thread::sleep_for(path == "/System/Zzz" ? 50ms : 1ms);
      return std::nullopt;
    });
    Scan scan("/", fs);
    scan.builder->set_read_ahead_per_worker(4);
    scan.run();
    ASSERT_EQ(scan.kind(), Kind::Complete);
    for (const auto& p : folders) EXPECT_EQ(fs->listing_count(p), 1) << p;
    EXPECT_EQ(fs->listing_count("/System/Volumes/Data"), 0);
  }
}

TEST(ReadAheadScan, CancelStopsAScanWithListingsAhead) {
  Expected want;
  auto fs = make_tree(6, 4, 2ms, want);
  Scan scan("/r", fs);
  int before = scan.progress->count();
  ASSERT_TRUE(disk::TreeBuilder::trigger_rebuild(scan.builder, std::nullopt));
  ASSERT_TRUE(eventually([&] { return scan.builder->stats.folder_count.load() > 100; }));
  auto cancelled_at = std::chrono::steady_clock::now();
  scan.builder->cancel = true;
  ASSERT_TRUE(scan.progress->wait_for_calls(before + 1));
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, test::scaled(10s));
  EXPECT_LT(scan.builder->stats.folder_count.load(), want.folders);
  // Readers given up on at the end give their count back once they return.
  EXPECT_TRUE(eventually([&] { return scan.builder->readers()->stuck.load() == 0; }));
}

// The real file system with every listing a little slow, as on a cold
// cache: spare readers list ahead, and keep folders open for the folders
// inside them.
class SlowRealFs : public test::RealFsWrapper {
 public:
  err::Result<fs::Listing> list(const fs::PlacePtr& place, const fs::OpenFolder* from,
                                bool keep) const override {
    std::this_thread::sleep_for(2ms);
    return real_.list(place, from, keep);
  }
};

// A scan of real folders cancelled while spare readers list ahead: the
// offers still queued may hold the last copy of a folder kept open, and
// letting them go must not wait on the queue they are let go from.
TEST(ReadAheadScan, CancelStopsAScanOfRealFoldersWithListingsAhead) {
  test::TempDir dir;
  std::vector<std::string> level{"r"};
  for (int depth = 0; depth < 4; ++depth) {
    std::vector<std::string> next;
    for (const auto& parent : level)
      for (int w = 0; w < 6; ++w) {
        next.push_back(parent + "/d" + std::to_string(w));
        dir.mkdir(next.back());
      }
    level = std::move(next);
  }
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Scan scan(dir / "r", std::make_shared<SlowRealFs>());
    scan.builder->set_read_ahead_per_worker(4);
    int before = scan.progress->count();
    ASSERT_TRUE(disk::TreeBuilder::trigger_rebuild(scan.builder, std::nullopt));
    ASSERT_TRUE(eventually([&] { return scan.builder->stats.folder_count.load() > 300; }));
    scan.builder->cancel = true;
    ASSERT_TRUE(scan.progress->wait_for_calls(before + 1)) << "the scan did not end";
    EXPECT_GT(scan.builder->stats.listed_ahead.load(), 0u);
    EXPECT_LT(scan.builder->stats.folder_count.load(), 1555u);
  }
}

}  // namespace
