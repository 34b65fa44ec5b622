#include "disk/scan.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "analytics/event.h"
#include "scan_support.h"
#include "timed_read/timed_read.h"

namespace {

using namespace std::chrono_literals;
using namespace scan_test;

TEST(Scan, SmallFilesFoldIntoTheirFolderLargeOnesGetNodes) {
  auto fs = std::make_shared<test::FakeFs>();
  for (auto n : {"a", "b", "c"}) fs->add_file(std::string("/r/") + n, 4 * KiB);
  fs->add_file("/r/huge", 200 * MiB);
  Scan scan("/r", fs);
  scan.run();
  ASSERT_EQ(scan.kind(), Kind::Complete);
  auto root = scan.root();
  EXPECT_EQ(root->self_size, 12'288u);
  EXPECT_EQ(root->file_count, 3u);
  ASSERT_EQ(root->children.size(), 1u);
  auto huge = root->children[0].load();
  EXPECT_EQ(huge->name, "huge");
  EXPECT_TRUE(huge->is_file);
  EXPECT_EQ(huge->self_size, 209'715'200u);
  EXPECT_EQ(huge->file_count, 0u);
  EXPECT_EQ(scan.builder->stats.file_count.load(), 4u);
  EXPECT_EQ(scan.builder->scanned_bytes.load(), 12'288u + 209'715'200u);
  EXPECT_GE(scan.builder->stats.largest_folder_entries.load(), 4u);
  EXPECT_EQ(scan.builder->stats.standard_listings.load(), 1u) << "the one folder, once";
}

TEST(Scan, LargeFileThreshold) {
  struct Case {
    std::uint64_t size;
    bool node;
  };
  for (auto c : {Case{104'857'600, true}, Case{104'857'599, false}, Case{0, false}}) {
    auto fs = std::make_shared<test::FakeFs>();
    fs->add_file("/r/f", c.size);
    Scan scan("/r", fs);
    scan.run();
    EXPECT_EQ(scan.item("/r/f").has_value(), c.node) << c.size;
    EXPECT_EQ(scan.item("/r")->size, c.size);
    EXPECT_EQ(scan.root()->file_count, c.node ? 0u : 1u);
  }
}

TEST(Scan, HardLinksCountOncePerScan) {
  auto fs = std::make_shared<test::FakeFs>();
  fs->add_file("/r/a/f", 64 * KiB);
  fs->add_hard_link("/r/a/f", "/r/b/g");
  fs->add_file("/r/b/single", 4 * KiB);
  Scan scan("/r", fs);
  scan.run();
  EXPECT_EQ(scan.builder->stats.hard_link_count.load(), 1u);
  EXPECT_EQ(scan.builder->stats.file_count.load(), 2u);
  EXPECT_EQ(scan.item("/r")->size, 2 * 4 * KiB + 64 * KiB + 4 * KiB);

  // A rescan has a scope of its own: the file inside it counts again, once.
  scan.run("/r/b");
  EXPECT_EQ(scan.builder->stats.hard_link_count.load(), 0u);
  EXPECT_EQ(scan.builder->stats.file_count.load(), 2u);
  EXPECT_EQ(scan.item("/r/b")->size, 64 * KiB + 4 * KiB);
}

TEST(Scan, ZeroLinkFilesAreKeyedByTheirWholeInode) {
  auto fs = std::make_shared<test::FakeFs>();
  const std::uint64_t low = 0x1234'5678;
  const std::uint64_t high = low | (1ull << 50);  // differs only above bit 48
  fs->add_file("/r/one", 4 * KiB, {.dev = 1, .nlink = 0, .ino = low});
  fs->add_file("/r/two", 4 * KiB, {.dev = 1, .nlink = 0, .ino = high});
  fs->add_file("/r/again", 4 * KiB, {.dev = 1, .nlink = 0, .ino = low});
  fs->add_file("/r/other_dev", 4 * KiB, {.dev = 9, .nlink = 0, .ino = low});
  Scan scan("/r", fs);
  scan.run();
  EXPECT_EQ(scan.builder->stats.file_count.load(), 3u);
  EXPECT_EQ(scan.builder->stats.hard_link_count.load(), 1u);
  EXPECT_EQ(scan.root()->self_size, 3 * 4 * KiB);
}

TEST(Scan, OtherDevicesAreLeftOut) {
  auto fs = std::make_shared<test::FakeFs>();
  fs->add_file("/r/here/f", 4 * KiB);
  fs->add_dir("/r/mnt", {.dev = 2});
  fs->add_file("/r/mnt/f", 40 * KiB, {.dev = 2});
  Scan scan("/r", fs);
  scan.run();
  EXPECT_FALSE(scan.node("/r/mnt"));
  EXPECT_EQ(scan.item("/r")->size, 4 * KiB + 4 * KiB);
  EXPECT_EQ(fs->listing_count("/r/mnt"), 0);

  // The same mount point as the root is scanned normally.
  Scan mounted("/r/mnt", fs);
  mounted.run();
  EXPECT_EQ(mounted.kind(), Kind::Complete);
  EXPECT_EQ(mounted.item("/r/mnt")->size, 40 * KiB);
}

// A bind mount of the same file system has the same device; the mount id
// tells it apart, and it is left out like another device, unless it is the
// folder being scanned.
TEST(Scan, MountPointsOfOtherMountsOfTheSameDeviceAreLeftOut) {
  auto fs = std::make_shared<test::FakeFs>();
  fs->add_dir("/r", {.mount_id = 20});
  fs->add_dir("/r/plain", {.mount_id = 20});
  fs->add_file("/r/plain/f", 4 * KiB);
  fs->add_dir("/r/bound", {.mount_id = 21});
  fs->add_file("/r/bound/f", 40 * KiB);
  fs->add_dir("/r/untold");  // a file system that tells no mount id
  Scan scan("/r", fs);
  scan.run();
  ASSERT_EQ(scan.kind(), Kind::Complete);
  EXPECT_FALSE(scan.node("/r/bound"));
  EXPECT_EQ(fs->listing_count("/r/bound"), 0);
  EXPECT_TRUE(scan.node("/r/plain"));
  EXPECT_TRUE(scan.node("/r/untold"));
  EXPECT_EQ(scan.item("/r")->size, 4 * KiB + 4 * KiB + 4 * KiB) << "plain, plain/f and untold";

  Scan bound("/r/bound", fs);
  bound.run();
  EXPECT_EQ(bound.kind(), Kind::Complete);
  EXPECT_EQ(bound.item("/r/bound")->size, 40 * KiB);
}

// A folder the user may read but not enter lists its names while every
// entry's status is refused: it is unreadable like a folder that cannot be
// listed, of the same kind, and keeps what could be measured.
TEST(Scan, FolderWhoseEntriesAreRefusedIsUnreadable) {
  struct Case {
    int code;
    bool unreadable;
    bool privacy_protected;
  };
  for (auto c : {Case{EACCES, true, false}, Case{EPERM, true, true}, Case{EIO, false, false}}) {
    auto fs = std::make_shared<test::FakeFs>();
    fs->add_file("/r/half/refused", 8 * KiB);
    fs->add_file("/r/half/fine", 4 * KiB);
    fs->add_file("/r/half/sub/deeper", 4 * KiB);
    fs->fail_entry("/r/half/refused", c.code);
    fs->add_file("/r/other/f", 4 * KiB);
    Scan scan("/r", fs);
    scan.run();
    SCOPED_TRACE(c.code);
    EXPECT_EQ(scan.kind(), Kind::Complete);
    auto half = scan.node("/r/half");
    ASSERT_TRUE(half);
    EXPECT_EQ(half->unreadable, c.unreadable);
    EXPECT_EQ(half->privacy_protected, c.privacy_protected);
    EXPECT_EQ(half->file_count, 1u) << "what could be measured is kept";
    EXPECT_EQ(scan.item("/r/half/sub")->size, 4 * KiB) << "and its subfolders are scanned";
    EXPECT_FALSE(scan.node("/r/other")->unreadable);
    auto unreadable = scan.builder->unreadable_paths(std::nullopt, 10);
    EXPECT_EQ(unreadable.size(), c.unreadable ? 1u : 0u);
  }

  // The scanned folder itself: the scan completes, with its root unreadable.
  auto fs = std::make_shared<test::FakeFs>();
  fs->add_file("/r/a", 4 * KiB);
  fs->add_file("/r/b", 4 * KiB);
  fs->fail_entry("/r/a", EACCES);
  fs->fail_entry("/r/b", EACCES);
  Scan scan("/r", fs);
  scan.run();
  EXPECT_EQ(scan.kind(), Kind::Complete);
  EXPECT_TRUE(scan.root()->unreadable);
  EXPECT_EQ(scan.builder->unreadable_paths(std::nullopt, 10),
            (std::vector<std::pair<std::string, bool>>{{"/r", false}}));
}

// The status of the folder to scan on a file system that no longer answers
// gets the listing's limit: the scan ends with the timed-out error.
TEST(Scan, HungStatusOfTheScannedFolderTimesOut) {
  for (bool rescan : {false, true}) {
    SCOPED_TRACE(rescan ? "rescan" : "scan");
    auto fs = std::make_shared<test::FakeFs>();
    fs->add_file("/r/sub/f", 4 * KiB);
    Scan scan("/r", fs);
    scan.builder->set_listing_timeout_ms(300);
    if (rescan) scan.run();
    auto gate = fs->block_metadata("/r");
    auto start = std::chrono::steady_clock::now();
    scan.run(rescan ? std::optional<std::string>("/r/sub") : std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, test::scaled(10s));
    auto state = scan.builder->state();
    ASSERT_EQ(state->kind, Kind::Error);
    EXPECT_TRUE(state->error->is_kind(err::Kind::TimedOut));
    EXPECT_EQ(state->error->display(), "reading the folder's status took longer than 0.3s");
    gate->release();
    // The abandoned reader finishes and gives its count back.
    EXPECT_TRUE(eventually([&] { return scan.builder->readers()->stuck.load() == 0; }));
  }
}

TEST(Scan, RefusedFoldersBecomeUnreadable) {
  struct Case {
    int code;
    bool privacy_protected;
  };
  for (auto c : {Case{EACCES, false}, Case{EPERM, true}, Case{EIO, false}}) {
    auto fs = std::make_shared<test::FakeFs>();
    fs->add_file("/r/locked/inside", 4 * KiB);
    fs->add_file("/r/open/f", 4 * KiB);
    fs->fail_listing("/r/locked", c.code);
    Scan scan("/r", fs);
    scan.run();
    EXPECT_EQ(scan.kind(), Kind::Complete) << c.code;
    auto locked = scan.node("/r/locked");
    ASSERT_TRUE(locked);
    EXPECT_TRUE(locked->unreadable);
    EXPECT_EQ(locked->privacy_protected, c.privacy_protected) << c.code;
    EXPECT_TRUE(locked->children.empty());
    EXPECT_EQ(locked->self_size, 0u);
    EXPECT_NE(locked->inode, 0u) << "the listing's inode is kept";
    EXPECT_FALSE(scan.node("/r/open")->unreadable);
  }
}

TEST(Scan, RootListingFailureIsTheScansError) {
  struct Case {
    int code;
    analytics::event::ScanFailureReason reason;
  };
  for (auto c : {Case{EACCES, analytics::event::ScanFailureReason::permission_denied},
                 Case{ENOENT, analytics::event::ScanFailureReason::not_found}}) {
    auto fs = std::make_shared<test::FakeFs>();
    fs->add_dir("/r");
    fs->fail_listing("/r", c.code);
    Scan scan("/r", fs);
    scan.run();
    auto state = scan.builder->state();
    ASSERT_EQ(state->kind, Kind::Error);
    auto classified = analytics::event::classify(*state->error);
    EXPECT_EQ(classified.reason, c.reason);
    EXPECT_EQ(classified.os_code, c.code);
    EXPECT_TRUE(scan.root()->unreadable);
  }
}

TEST(Scan, MetadataErrorsLeaveTheEntryOut) {
  auto fs = std::make_shared<test::FakeFs>();
  fs->add_file("/r/ok", 4 * KiB);
  fs->add_file("/r/bad", 8 * KiB);
  fs->fail_entry("/r/bad", EIO);
  Scan scan("/r", fs);
  scan.run();
  EXPECT_EQ(scan.item("/r")->size, 4 * KiB);
  EXPECT_EQ(scan.builder->stats.file_count.load(), 1u);
  EXPECT_EQ(scan.builder->stats.largest_folder_entries.load(), 2u);
}

TEST(Scan, RescanOutcomes) {
  auto fs = std::make_shared<ScriptedFs>();
  fs->add_file("/r/sub/f", 4 * KiB);
  fs->add_file("/r/g", 4 * KiB);
  Scan scan("/r", fs);
  scan.builder->set_listing_timeout_ms(200);
  scan.run();
  ASSERT_EQ(scan.kind(), Kind::Complete);

  // Refused for lack of permission: Complete, the folder unreadable.
  fs->set_hook([](const std::string& p) -> std::optional<err::Result<std::vector<fs::DirEntry>>> {
    if (p == "/r/sub") return err::fail_errno(EACCES);
    return std::nullopt;
  });
  scan.run("/r/sub");
  EXPECT_EQ(scan.kind(), Kind::Complete);
  EXPECT_TRUE(scan.node("/r/sub")->unreadable);
  EXPECT_FALSE(scan.node("/r/sub")->was_unreadable);

  // Readable again: listed, remembered as once unreadable; and again.
  fs->set_hook(nullptr);
  scan.run("/r/sub");
  EXPECT_FALSE(scan.node("/r/sub")->unreadable);
  EXPECT_TRUE(scan.node("/r/sub")->was_unreadable);
  scan.run("/r/sub");
  EXPECT_TRUE(scan.node("/r/sub")->was_unreadable);

  // A rescan that times out fails the scan.
  auto gate = fs->block_listing("/r/sub");
  scan.run("/r/sub");
  auto state = scan.builder->state();
  ASSERT_EQ(state->kind, Kind::Error);
  EXPECT_TRUE(state->error->is_kind(err::Kind::TimedOut));
  EXPECT_EQ(state->error->display(), "listing the folder took longer than 0.2s");
  EXPECT_EQ(analytics::event::classify(*state->error).reason,
            analytics::event::ScanFailureReason::io_error);
  EXPECT_EQ(scan.builder->stats.timed_out_folders.load(), 1u);
  EXPECT_TRUE(scan.node("/r/sub")->unreadable);
  EXPECT_TRUE(scan.node("/r/sub")->was_unreadable);
  gate->release();
}

TEST(Scan, TimedOutFolderBelowTheRootIsUnreadable) {
  auto fs = std::make_shared<test::FakeFs>();
  fs->add_file("/r/slow/f", 4 * KiB);
  fs->add_file("/r/fast/f", 4 * KiB);
  auto gate = fs->block_listing("/r/slow");
  Scan scan("/r", fs);
  scan.builder->set_listing_timeout_ms(1000);
  scan.run();
  EXPECT_EQ(scan.kind(), Kind::Complete);
  EXPECT_TRUE(scan.node("/r/slow")->unreadable);
  EXPECT_EQ(scan.builder->stats.timed_out_folders.load(), 1u);
  const auto& readers = scan.builder->readers();
  EXPECT_EQ(readers->stuck.load(), 1u);
  gate->release();
  EXPECT_TRUE(eventually([&] { return readers->stuck.load() == 0; }));
}

// Two scans in one process, over one file system, at the same time: each
// counts its own listings and its own stuck folder-readers only.
TEST(Scan, TwoConcurrentScansKeepTheirFiguresApart) {
  auto fs = std::make_shared<test::FakeFs>();
  for (auto d : {"x", "y"}) fs->add_file(std::string("/a/") + d + "/f", 4 * KiB);
  fs->add_dir("/a/hang");
  for (auto d : {"p", "q", "r"}) fs->add_file(std::string("/b/") + d + "/f", 4 * KiB);
  auto hang = fs->block_listing("/a/hang");
  auto b_root = fs->block_listing("/b");
  Scan a("/a", fs);
  Scan b("/b", fs);
  a.builder->set_listing_timeout_ms(1000);
  ASSERT_TRUE(disk::TreeBuilder::trigger_rebuild(a.builder, std::nullopt));
  ASSERT_TRUE(disk::TreeBuilder::trigger_rebuild(b.builder, std::nullopt));
  // Both are inside their scans at once; b runs while a waits on /a/hang.
  ASSERT_TRUE(hang->wait_until_waiting(1, 30s));
  ASSERT_TRUE(b_root->wait_until_waiting(1, 30s));
  b_root->release();
  ASSERT_TRUE(b.progress->wait_for_calls(1));
  ASSERT_TRUE(a.progress->wait_for_calls(1));
  ASSERT_EQ(a.kind(), Kind::Complete);
  ASSERT_EQ(b.kind(), Kind::Complete);

  EXPECT_EQ(a.builder->stats.standard_listings.load(), 3u) << "/a, /a/x, /a/y";
  EXPECT_EQ(b.builder->stats.standard_listings.load(), 4u) << "/b and its three folders";
  EXPECT_EQ(a.builder->stats.timed_out_folders.load(), 1u);
  EXPECT_EQ(b.builder->stats.timed_out_folders.load(), 0u);
  EXPECT_EQ(a.builder->stats.folder_count.load(), 3u);
  EXPECT_EQ(b.builder->stats.folder_count.load(), 4u);
  EXPECT_NE(a.builder->readers(), b.builder->readers());
  EXPECT_EQ(a.builder->readers()->stuck.load(), 1u);
  EXPECT_EQ(b.builder->readers()->stuck.load(), 0u);
  hang->release();
  EXPECT_TRUE(eventually([&] { return a.builder->readers()->stuck.load() == 0; }));
}

TEST(Scan, CancelDuringAHungListing) {
  auto fs = std::make_shared<test::FakeFs>();
  fs->add_file("/r/hang/f", 4 * KiB);
  fs->add_file("/r/ok/f", 4 * KiB);
  auto gate = fs->block_listing("/r/hang");
  Scan scan("/r", fs);
  ASSERT_TRUE(disk::TreeBuilder::trigger_rebuild(scan.builder, std::nullopt));
  ASSERT_TRUE(gate->wait_until_waiting(1, 30s));
  auto cancelled_at = std::chrono::steady_clock::now();
  scan.builder->cancel = true;
  ASSERT_TRUE(scan.progress->wait_for_calls(1));
  // The limit is 20 s; the bound only tells a slice from the limit.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, test::scaled(10s));
  EXPECT_EQ(scan.kind(), Kind::Complete) << "the top folder had been listed";
  auto hang = scan.node("/r/hang");
  ASSERT_TRUE(hang);
  EXPECT_FALSE(hang->unreadable) << "the folder keeps its placeholder";
  EXPECT_EQ(hang->self_size, 0u);
  gate->release();
}

TEST(Scan, CancelBeforeTheRootWasListed) {
  auto fs = std::make_shared<test::FakeFs>();
  fs->add_file("/r/f", 4 * KiB);
  auto gate = fs->block_listing("/r");
  Scan scan("/r", fs);
  ASSERT_TRUE(disk::TreeBuilder::trigger_rebuild(scan.builder, std::nullopt));
  ASSERT_TRUE(gate->wait_until_waiting(1, 30s));
  scan.builder->cancel = true;
  ASSERT_TRUE(scan.progress->wait_for_calls(1));
  auto state = scan.builder->state();
  ASSERT_EQ(state->kind, Kind::Error);
  EXPECT_EQ(state->error->display(), "scan cancelled");
  EXPECT_EQ(analytics::event::classify(*state->error).reason,
            analytics::event::ScanFailureReason::other);
  gate->release();

  // A cancelled builder stops every later scan at once.
  scan.run();
  EXPECT_EQ(scan.builder->state()->error->display(), "scan cancelled");
}

TEST(Scan, ManyStuckReadersMakeListingsDirect) {
  auto fs = std::make_shared<ScriptedFs>();
  fs->add_file("/r/a/f", 4 * KiB);
  fs->add_file("/r/b/f", 4 * KiB);
  fs->add_dir("/hang");
  auto gate = fs->block_listing("/hang");
  std::atomic<bool> cancel{false};
  Scan scan("/r", fs);
  const auto& readers = scan.builder->readers();
  // A reader abandoned before it even started gives its count back at once,
  // so keep abandoning until 64 of them hang at the gate.
  const int max_stuck = static_cast<int>(timed_read::kMaxStuck);
  ASSERT_TRUE(eventually([&] {
    if (gate->waiting() >= max_stuck) return true;
    if (!readers->saturated()) {
      EXPECT_FALSE(timed_read::read_dir(readers, fs, "/hang", 20ms, cancel, 5ms));
    }
    return false;
  }));
  ASSERT_EQ(readers->stuck.load(), timed_read::kMaxStuck);

  fs->clear_listing_threads();
  scan.run();
  EXPECT_EQ(scan.kind(), Kind::Complete);
  EXPECT_EQ(scan.item("/r")->size, 4 * 4 * KiB);
  EXPECT_FALSE(fs->listing_threads().contains("folder-reader")) << "listed directly";

  gate->release();
  ASSERT_TRUE(eventually([&] { return readers->stuck.load() == 0; }));
  fs->clear_listing_threads();
  scan.run();
  EXPECT_EQ(fs->listing_threads(), std::set<std::string>{"folder-reader"});
}

TEST(Scan, RootOfAllExcludesTheSystemDataVolume) {
  auto fs = std::make_shared<test::FakeFs>();
  fs->add_file("/System/Volumes/Data/inside", 4 * KiB);
  fs->add_file("/home/f", 4 * KiB);
  Scan scan("/", fs);
  scan.run();
  EXPECT_EQ(scan.kind(), Kind::Complete);
  EXPECT_EQ(fs->listing_count("/System/Volumes/Data"), 0);
  EXPECT_EQ(fs->listing_count("/home"), 1);
  auto data = scan.node("/System/Volumes/Data");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->self_size, 0u);
}

// A system disk split into volumes: the other volumes of the root's
// container are given their known sizes instead of being listed.
class SplitSystemFs : public test::FakeFs {
 public:
  std::vector<fs::Mount> mounts() const override {
    return {{"/", "/dev/disk3s1s1"},
            {"/System/Volumes/Data", "/dev/disk3s5"},
            {"/System/Volumes/VM", "/dev/disk3s6"},
            {"/System/Volumes/Other", "/dev/disk4s2"},
            {"/System/Volumes/Unmeasured", "/dev/disk3s7"}};
  }
  std::optional<std::uint64_t> volume_used_bytes(const std::string& path) const override {
    if (path == "/System/Volumes/VM") return 5 * MiB;
    if (path == "/System/Volumes/Other") return 7 * MiB;
    return std::nullopt;
  }
  std::vector<std::string> firmlinks() const override { return {"Users", "Applications"}; }
};

TEST(Scan, SplitSystemDiskScope) {
  auto fs = std::make_shared<SplitSystemFs>();
  fs->add_file("/Users/me/f", 4 * KiB);
  fs->add_file("/System/Volumes/Data/Users/me/f", 4 * KiB);
  fs->add_file("/System/Volumes/Data/private/f", 4 * KiB);
  fs->add_dir("/System/Volumes/VM", {.dev = 6});
  fs->add_file("/System/Volumes/VM/swap", 64 * MiB, {.dev = 6});
  fs->add_dir("/System/Volumes/Other", {.dev = 7});
  Scan scan("/", fs);
  scan.run();
  ASSERT_EQ(scan.kind(), Kind::Complete);
  EXPECT_EQ(fs->listing_count("/System/Volumes/Data/Users"), 0) << "firmlinked twin excluded";
  EXPECT_EQ(fs->listing_count("/System/Volumes/Data/private"), 1);
  EXPECT_EQ(fs->listing_count("/System/Volumes/VM"), 0) << "known size, not listed";
  auto vm = scan.node("/System/Volumes/VM");
  ASSERT_TRUE(vm);
  EXPECT_EQ(vm->self_size, 5 * MiB);
  EXPECT_FALSE(scan.node("/System/Volumes/Other")) << "another container, another device";

  auto made = disk::ScanScope::make(*scan.builder);
  ASSERT_TRUE(made);
  auto& scope = *made;
  EXPECT_EQ(scope->excluded, (std::vector<std::string>{"/System/Volumes/Data/Users",
                                                       "/System/Volumes/Data/Applications"}));
  EXPECT_EQ(scope->known_sizes,
            (std::vector<std::pair<std::string, std::uint64_t>>{{"/System/Volumes/VM", 5 * MiB}}));
}

}  // namespace
