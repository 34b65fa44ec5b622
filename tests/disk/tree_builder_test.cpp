/*
 * Tests disk::TreeBuilder through the Scan helper over a fake filesystem. Each test builds a
 * FakeFs tree, wraps it in a Scan, then runs a scan either with run() or with trigger_rebuild,
 * optionally with a custom thread starter. It then checks the builder's state kind, the aggregated
 * items and sizes, the stats counters and the progress calls. Sizes count each folder's 4 KiB
 * entry in its parent. Small files get no item of their own, while the 200 MiB file does. Gates
 * from block_listing hold a scan inside a listing so the tests can observe the Building state,
 * refused removes and losing triggers.
 */
#include "disk/tree_builder.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "analytics/event.h"
#include "scan_support.h"

namespace {

using namespace std::chrono_literals;
using disk::TreeBuilderState;
using namespace scan_test;

// Shared fixture: /r/a holds an 8 KiB file and a subfolder with a 4 KiB file, /r holds a 200 MiB
// file and an empty folder, which gives three folders below /r.
std::shared_ptr<test::FakeFs> sample_tree() {
  auto fs = std::make_shared<test::FakeFs>();
  fs->add_file("/r/a/small", 8 * KiB);
  fs->add_file("/r/a/deeper/more", 4 * KiB);
  fs->add_file("/r/big", 200 * MiB);
  fs->add_dir("/r/empty");
  return fs;
}

TEST(TreeBuilder, NewBuilderIsUninit) {
  auto fs = sample_tree();
  Scan scan("/r/", fs);
  EXPECT_EQ(scan.kind(), Kind::Uninit);
  EXPECT_EQ(scan.builder->state()->debug(), "Uninit");
  EXPECT_EQ(scan.root()->name, "/r/");
  EXPECT_TRUE(scan.root()->children.empty());
  EXPECT_EQ(scan.builder->listing_timeout_ms(), 20'000u);
  // An Uninit builder accepts a full rebuild, so the first scan is never refused.
  EXPECT_TRUE(scan.builder->check_can_rebuild(std::nullopt));
}

TEST(TreeBuilder, ScannedItemAndTotals) {
  auto fs = sample_tree();
  Scan scan("/r", fs);
  scan.run();
  ASSERT_EQ(scan.kind(), Kind::Complete);
  EXPECT_EQ(scan.builder->state()->debug(), "Complete");

  auto root = scan.item("/r");
  ASSERT_TRUE(root);
  // The root item reports inode 0, while every other folder carries the inode the fake filesystem
  // gave it.
  EXPECT_EQ(root->inode, 0u);
  // Three folder entries of 4 KiB each below /r, the small files, the big file.
  EXPECT_EQ(root->size, 3 * 4 * KiB + 8 * KiB + 4 * KiB + 200 * MiB);
  auto a = scan.item("/r/a");
  ASSERT_TRUE(a);
  // /r/a counts only what lies inside it: small 8 KiB, more 4 KiB and the 4 KiB entry of deeper,
  // 16 KiB in all; the entry of /r/a itself is counted in /r.
  EXPECT_EQ(a->size, 8 * KiB + 4 * KiB + 4 * KiB);
  EXPECT_FALSE(a->is_file);
  EXPECT_EQ(a->inode, fs->metadata("/r/a")->ino);
  auto big = scan.item("/r/big");
  ASSERT_TRUE(big);
  EXPECT_TRUE(big->is_file);
  // A small file has no item of its own, and neither does a path outside the scanned root.
  EXPECT_FALSE(scan.item("/r/a/small"));
  EXPECT_FALSE(scan.item("/elsewhere"));
}

TEST(TreeBuilder, CheckCanRebuild) {
  auto fs = sample_tree();
  Scan scan("/r", fs);
  scan.run();
  EXPECT_TRUE(scan.builder->check_can_rebuild(std::nullopt));
  EXPECT_TRUE(scan.builder->check_can_rebuild("/r/a"));
  // A rebuild target must exist in the tree and be a folder; each failure carries its own message.
  auto missing = scan.builder->check_can_rebuild("/r/nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "no such path \"/r/nope\"");
  auto file = scan.builder->check_can_rebuild("/r/big");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().display(), "\"/r/big\" is a file, not a folder");
}

TEST(TreeBuilder, SecondTriggerWhileBuildingOnlyReports) {
  auto fs = std::make_shared<test::FakeFs>();
  fs->add_file("/r/f", 4 * KiB);
  auto gate = fs->block_listing("/r");
  Scan scan("/r", fs);
  // Scan threads the test can join: once both ended, no call can still come.
  std::mutex threads_mutex;
  std::vector<std::thread> threads;
  // The starter records every scan thread instead of detaching it, so the test can count and join
  // them.
  scan.builder->set_thread_starter([&](std::function<void()> body) -> err::Status {
    std::lock_guard lock(threads_mutex);
    threads.emplace_back(std::move(body));
    return {};
  });
  ASSERT_TRUE(disk::TreeBuilder::trigger_rebuild(scan.builder, std::nullopt));
  // The first scan is now parked inside the listing of /r, so the builder stays in Building until
  // the gate opens.
  ASSERT_TRUE(gate->wait_until_waiting(1, 30s));
  EXPECT_EQ(scan.kind(), Kind::Building);
  auto refused = scan.builder->check_can_rebuild(std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "a scan is already running");

  auto building = scan.builder->state();
  // A second trigger during Building still succeeds and reports progress once, but it must not
  // replace the Building state.
  ASSERT_TRUE(disk::TreeBuilder::trigger_rebuild(scan.builder, std::nullopt));
  ASSERT_TRUE(scan.progress->wait_for_calls(1));
  EXPECT_EQ(scan.builder->state(), building) << "the losing trigger leaves the state alone";

  gate->release();
  // The first scan's completion is the second progress call; only one folder and one file were
  // counted, so the losing trigger scanned nothing.
  ASSERT_TRUE(scan.progress->wait_for_calls(2));
  EXPECT_EQ(scan.kind(), Kind::Complete);
  EXPECT_EQ(scan.builder->stats.folder_count.load(), 1u);
  EXPECT_EQ(scan.builder->stats.file_count.load(), 1u);
  std::lock_guard lock(threads_mutex);
  // Both triggers went through the starter; joining both before the final count ensures no
  // progress call can arrive late.
  ASSERT_EQ(threads.size(), 2u);
  for (auto& t : threads) t.join();
  EXPECT_EQ(scan.progress->count(), 2);
}

TEST(TreeBuilder, RescanOfAVanishedPathEndsComplete) {
  auto fs = sample_tree();
  Scan scan("/r", fs);
  scan.run();
  auto before = scan.root();
  // A rescan of a path missing from the tree still ends Complete and keeps the very same root
  // object.
  scan.run("/r/gone");
  EXPECT_EQ(scan.kind(), Kind::Complete);
  EXPECT_EQ(scan.root(), before) << "the tree is unchanged";
}

TEST(TreeBuilder, RescanReplacesOneFolder) {
  auto fs = sample_tree();
  Scan scan("/r", fs);
  scan.run();
  auto old_big = scan.node("/r/big");
  fs->add_file("/r/a/new", 12 * KiB);
  // The trailing slash is accepted, and the new 12 KiB file is picked up: 16 KiB plus 12 KiB.
  scan.run("/r/a/");
  EXPECT_EQ(scan.kind(), Kind::Complete);
  EXPECT_EQ(scan.item("/r/a")->size, 8 * KiB + 4 * KiB + 4 * KiB + 12 * KiB);
  EXPECT_EQ(scan.node("/r/big"), old_big) << "nodes outside the rescanned folder stay";
  // The rescan of /r/a counts just /r/a and /r/a/deeper, so folder_count is 2, not the earlier
  // total.
  EXPECT_EQ(scan.builder->stats.folder_count.load(), 2u) << "counters restart per rescan";
}

TEST(TreeBuilder, PanicInAListingEndsInScanPanicked) {
  auto fs = sample_tree();
  // An exception thrown from a listing becomes Error(ScanPanicked), which analytics classifies as
  // a crash.
  fs->throw_on_listing("/r/a/deeper");
  Scan scan("/r", fs);
  scan.run();
  auto state = scan.builder->state();
  ASSERT_EQ(state->kind, Kind::Error);
  EXPECT_EQ(state->error->display(), "the scan thread panicked");
  EXPECT_EQ(state->debug(), "Error(ScanPanicked)");
  EXPECT_EQ(analytics::event::classify(*state->error).reason,
            analytics::event::ScanFailureReason::crashed);
}

TEST(TreeBuilder, ScanThreadThatCannotStartEndsInError) {
  auto fs = sample_tree();
  Scan scan("/r", fs);
  scan.builder->set_thread_starter(
      [](std::function<void()>) -> err::Status { return err::fail_errno(EAGAIN); });
  auto started = disk::TreeBuilder::trigger_rebuild(scan.builder, std::nullopt);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().os_code(), EAGAIN);
  auto state = scan.builder->state();
  ASSERT_EQ(state->kind, Kind::Error);
  EXPECT_EQ(state->error->os_code(), EAGAIN);
  EXPECT_EQ(scan.progress->count(), 1);
  EXPECT_TRUE(scan.builder->check_can_rebuild(std::nullopt)) << "not stuck in Building";
}

TEST(TreeBuilder, RemoveTakesNodesOut) {
  auto fs = sample_tree();
  Scan scan("/r", fs);
  scan.run();
  auto total = scan.item("/r")->size;
  auto a = scan.item("/r/a")->size;

  // remove returns false for a path without a node, a path outside the tree, the scanned root and
  // the filesystem root, and leaves sizes untouched.
  EXPECT_FALSE(scan.builder->remove("/r/a/small")) << "a small file has no node";
  EXPECT_EQ(scan.item("/r")->size, total);
  EXPECT_FALSE(scan.builder->remove("/nowhere/a"));
  EXPECT_FALSE(scan.builder->remove("/r"));
  EXPECT_FALSE(scan.builder->remove("/"));

  EXPECT_TRUE(scan.builder->remove("/r/a"));
  // The root loses exactly the 16 KiB total of /r/a; the 4 KiB entry of /r/a stays in the root's
  // size.
  EXPECT_EQ(scan.item("/r")->size, total - a);
  EXPECT_FALSE(scan.item("/r/a"));
  EXPECT_TRUE(scan.item("/r/big")) << "siblings stay";
  // A trailing slash works for a file path too; the root then drops the 200 MiB file.
  EXPECT_TRUE(scan.builder->remove("/r/big/"));
  EXPECT_EQ(scan.item("/r")->size, total - a - 200 * MiB);
}

// A folder with many children is searched by name rather than child by
// child: every child must still be found, with names that sort and hash
// unlike their listing order (bytes that are not UTF-8, case, spaces,
// composed and decomposed accents), and removing children must keep every
// other one findable, down to a folder small enough to be searched plainly.
TEST(TreeBuilder, LookupAndRemoveInALargeFolder) {
  auto fs = std::make_shared<test::FakeFs>();
  std::vector<std::string> names;
  // 300 plain names plus twelve odd ones give 312 subfolders, and huge makes 313 children.
  for (int i = 0; i < 300; ++i) names.push_back("d" + std::to_string(i));
  for (const char* odd : {"D1", "d1 ", " d1", "\xff\xfe", "\xff", "caf\xc3\xa9", "cafe\xcc\x81",
                          "a\x01" "b", "-", "..x", ".hidden", "\xe6\x97\xa5\xe6\x9c\xac"})
    names.push_back(odd);
  std::map<std::string, std::uint64_t> sizes;
  for (std::size_t i = 0; i < names.size(); ++i) {
    fs->add_dir("/r/big/" + names[i], 4096, {});
    // Each file size is unique (4096 times the index plus one), so a lookup that lands on the
    // wrong child fails the size check.
    fs->add_file("/r/big/" + names[i] + "/f", 4096 * (i + 1));
    sizes[names[i]] = 4096 * (i + 1);
  }
  fs->add_file("/r/big/huge", 200 * MiB);
  sizes["huge"] = 200 * MiB;
  Scan scan("/r", fs);
  scan.run();
  ASSERT_EQ(scan.kind(), Kind::Complete);

  auto expect_found = [&](const std::string& why) {
    for (const auto& [name, size] : sizes) {
      auto item = scan.item("/r/big/" + name);
      ASSERT_TRUE(item) << disk::quoted(name) << " " << why;
      EXPECT_EQ(item->size, size) << disk::quoted(name) << " " << why;
    }
  };
  expect_found("after the scan");
  // Lookups normalise a trailing slash and the empty and dot components.
  EXPECT_TRUE(scan.item("/r/big/d7/"));
  EXPECT_TRUE(scan.item("/r/big//./d7"));
  // Near misses must fail: prefixes, a case variant, a lone byte, unaccented cafe, a small file
  // below a child, and a truncated name.
  for (const char* absent : {"/r/big/d", "/r/big/d3000", "/r/big/d1x", "/r/big/D2", "/r/big/\xfe",
                             "/r/big/cafe", "/r/big/d7/f", "/r/big/d7/x", "/r/big/hug"})
    EXPECT_FALSE(scan.item(absent)) << disk::quoted(absent);

  // Every other child, then all but a handful.
  std::size_t i = 0;
  // The loop walks the sorted map, skips even positions and removes odd ones; erase returns the
  // next entry, and i still counts positions.
  for (auto it = sizes.begin(); it != sizes.end(); ++i) {
    if (i % 2 == 0) {
      ++it;
      continue;
    }
    const std::string path = "/r/big/" + it->first;
    ASSERT_TRUE(scan.builder->remove(path)) << disk::quoted(path);
    EXPECT_FALSE(scan.item(path)) << disk::quoted(path);
    // A second remove of the same path finds nothing and returns false.
    EXPECT_FALSE(scan.builder->remove(path)) << "already gone " << disk::quoted(path);
    it = sizes.erase(it);
  }
  expect_found("after removing half");
  while (sizes.size() > 5) {
    // Remove the middle entry each round until five remain, checking every lookup whenever the
    // count is a multiple of 37.
    auto it = std::next(sizes.begin(), static_cast<long>(sizes.size() / 2));
    ASSERT_TRUE(scan.builder->remove("/r/big/" + it->first)) << disk::quoted(it->first);
    sizes.erase(it);
    if (sizes.size() % 37 == 0) expect_found("with " + std::to_string(sizes.size()) + " left");
  }
  expect_found("with five left");
  // The folder's own size keeps its subfolders' entries, removed or not.
  std::uint64_t left = 4096 * names.size();
  for (const auto& [name, size] : sizes) left += size;
  EXPECT_EQ(scan.item("/r/big")->size, left);
}

TEST(TreeBuilder, RemoveIsRefusedWhileAScanRuns) {
  auto fs = sample_tree();
  Scan scan("/r", fs);
  scan.run();
  // The gate parks the rescan of /r/a inside its listing while the test tries remove.
  auto gate = fs->block_listing("/r/a");
  ASSERT_TRUE(disk::TreeBuilder::trigger_rebuild(scan.builder, "/r/a"));
  ASSERT_TRUE(gate->wait_until_waiting(1, 30s));
  // The rescan would write into a detached slot if remove rebuilt /r now.
  EXPECT_FALSE(scan.builder->remove("/r/big"));
  gate->release();
  // The first progress call came from the initial run, and the second marks the end of the rescan.
  ASSERT_TRUE(scan.progress->wait_for_calls(2));
  EXPECT_TRUE(scan.item("/r/big"));
  fs->add_file("/r/a/late", 4 * KiB);
  scan.run("/r/a");
  // 8, 4 and 4 KiB from before plus the 4 KiB late file show the tree still took the rescan's
  // result.
  EXPECT_EQ(scan.item("/r/a")->size, 8 * KiB + 4 * KiB + 4 * KiB + 4 * KiB)
      << "the rescan landed in the live tree";
}

TEST(TreeBuilder, UnreadablePathsInPreOrderUpToTheLimit) {
  auto fs = std::make_shared<test::FakeFs>();
  fs->add_dir("/r/a/x");
  fs->add_dir("/r/a/y");
  fs->add_dir("/r/b");
  fs->fail_listing("/r/a/x", EACCES);
  // The flag per path follows the errno: EPERM gives true, and EACCES gives false.
  fs->fail_listing("/r/a/y", EPERM);
  fs->fail_listing("/r/b", EACCES);
  Scan scan("/r", fs);
  scan.run();
  ASSERT_EQ(scan.kind(), Kind::Complete);
  using List = std::vector<std::pair<std::string, bool>>;
  EXPECT_EQ(scan.builder->unreadable_paths(std::nullopt, 500),
            (List{{"/r/a/x", false}, {"/r/a/y", true}, {"/r/b", false}}));
  // Results come in pre-order, and a limit of 2 cuts off /r/b; a path filter keeps only that
  // subtree, and an unknown path yields an empty list.
  EXPECT_EQ(scan.builder->unreadable_paths(std::nullopt, 2),
            (List{{"/r/a/x", false}, {"/r/a/y", true}}));
  EXPECT_EQ(scan.builder->unreadable_paths("/r/a/y", 500), (List{{"/r/a/y", true}}));
  EXPECT_EQ(scan.builder->unreadable_paths("/r/zz", 500), List{});
}

TEST(TreeBuilder, BlockingBuilder) {
  auto fs = sample_tree();
  // blocking_builder returns a builder only once its scan is Complete; otherwise it fails with the
  // state's debug text.
  auto built = disk::TreeBuilder::blocking_builder("/r", fs);
  ASSERT_TRUE(built) << built.error().display();
  EXPECT_EQ((*built)->state()->kind, Kind::Complete);

  fs->fail_listing("/r", EACCES);
  auto failed = disk::TreeBuilder::blocking_builder("/r", fs);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(),
            "tree is not in completed state: Error(" + err::Error::from_errno(EACCES).display() +
                ")");
}

// Readers load slots without locks while a large scan keeps replacing nodes;
// run under ThreadSanitizer (QUILLMERE_TSAN) to check the hand-offs.
TEST(TreeBuilder, ReadersDuringALargeScan) {
  auto fs = std::make_shared<test::FakeFs>();
  for (int i = 0; i < 40; ++i)
    for (int j = 0; j < 25; ++j) {
      std::string dir = "/r/d" + std::to_string(i) + "/e" + std::to_string(j);
      for (int k = 0; k < 4; ++k) fs->add_file(dir + "/f" + std::to_string(k), 4 * KiB);
    }
  Scan scan("/r", fs);
  // No thread starter is set here, so the readers run against the builder's own scan thread until
  // its first progress call.
  ASSERT_TRUE(disk::TreeBuilder::trigger_rebuild(scan.builder, std::nullopt));
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  std::atomic<std::uint64_t> reads{0};
  for (int t = 0; t < 3; ++t)
    readers.emplace_back([&] {
      while (!done.load()) {
        auto root = scan.root();
        (void)disk::total_size(*root);
        (void)scan.builder->scanned_item("/r/d7/e3");
        (void)scan.builder->unreadable_paths(std::nullopt, 10);
        (void)scan.builder->scanned_bytes.load();
        reads.fetch_add(1);
      }
    });
  ASSERT_TRUE(scan.progress->wait_for_calls(1));
  done = true;
  for (auto& r : readers) r.join();
  EXPECT_GT(reads.load(), 0u);
  ASSERT_EQ(scan.kind(), Kind::Complete);
  // 1,000 leaf folders of four 4 KiB files, 1,040 folder entries of 4 KiB.
  EXPECT_EQ(scan.item("/r")->size, (1000 * 4 + 1040) * 4 * KiB);
  EXPECT_EQ(scan.builder->stats.file_count.load(), 4000u);
  EXPECT_EQ(scan.builder->stats.folder_count.load(), 1041u);
}

}  // namespace
