/*
 * Tests how an administrator's measurement is grafted onto a user's scan. Each fixture scans a
 * fake tree in which one folder refuses listing, then the fake file system's measure-as-admin hook
 * hands back a prepared AdminTree when scan_as_admin runs. The cases check that unreadable folders
 * get filled, that readable folders whose inode still matches keep the user's node, that failures
 * leave state and root unchanged, and that an admin scan and other scans exclude each other.
 * blocking_admin_tree is also checked building such a tree straight from a file system.
 */
#include "disk/admin_graft.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "scan_support.h"

namespace {

using namespace std::chrono_literals;
using namespace scan_test;

// Returns a childless node; with the defaults it is readable, with size 0 and inode 0.
disk::AdminTree node(std::string name, std::uint64_t self_size = 0, std::uint64_t inode = 0,
                     bool unreadable = false, std::uint64_t file_count = 0) {
  disk::AdminTree t;
  t.name = std::move(name);
  t.self_size = self_size;
  t.inode = inode;
  t.unreadable = unreadable;
  t.file_count = file_count;
  return t;
}

struct Fixture {
  std::shared_ptr<test::FakeFs> fs = std::make_shared<test::FakeFs>();
  std::unique_ptr<Scan> scan;

  // /r/open (readable, one 4 KiB file) and /r/locked (refused to the user).
  Fixture() {
    fs->add_file("/r/open/f", 4 * KiB);
    fs->add_dir("/r/locked");
    // EACCES makes the user scan mark /r/locked unreadable, which is the gap the graft must fill.
    fs->fail_listing("/r/locked", EACCES);
    scan = std::make_unique<Scan>("/r", fs);
    scan->run();
  }
  // Only looks at entries directly under /r; any other path gives 0.
  std::uint64_t ino(const std::string& p) {
    auto listed = fs->read_dir("/r");
    for (const auto& e : *listed)
      if ("/r/" + e.name == p) return e.metadata->ino;
    return 0;
  }
  // The tree the administrator would see.
  disk::AdminTree admin_tree(bool open_unreadable, std::uint64_t open_ino) {
    // Carries the user's inode so the graft matches it; its 8 KiB plus inner's 4 KiB is the 12 KiB
    // the first test expects for /r/locked.
    disk::AdminTree locked = node("locked", 8 * KiB, ino("/r/locked"), false, 2);
    locked.children.push_back(node("inner", 4 * KiB, 77));
    // An unreadable open folder gets size 0, a readable one 12 KiB.
    disk::AdminTree open = node("open", open_unreadable ? 0 : 12 * KiB, open_ino, open_unreadable, 3);
    disk::AdminTree root = node("/r", 8 * KiB);
    root.children = {open, locked};
    return root;
  }
  void answer(std::function<err::Result<std::vector<fs::Measured>>(
                  const std::vector<std::string>&)> fn) {
    fs->set_measure_as_admin(std::move(fn));
  }
};

TEST(AdminGraft, FillsUnreadableFoldersAndKeepsTheUsersMeasurements) {
  Fixture f;
  auto user_open = f.scan->node("/r/open");
  auto tree = f.admin_tree(/*open_unreadable=*/true, f.ino("/r/open"));
  f.answer([&](const std::vector<std::string>& paths) -> err::Result<std::vector<fs::Measured>> {
    // The graft asks the helper only for the scan root.
    EXPECT_EQ(paths, std::vector<std::string>{"/r"});
    return std::vector<fs::Measured>{{"/r", tree.total_size(), tree}};
  });
  ASSERT_TRUE(f.scan->builder->scan_as_admin());
  EXPECT_EQ(f.scan->kind(), Kind::Complete);

  auto locked = f.scan->node("/r/locked");
  ASSERT_TRUE(locked);
  EXPECT_FALSE(locked->unreadable);
  EXPECT_TRUE(locked->was_unreadable);
  EXPECT_EQ(f.scan->item("/r/locked")->size, 12 * KiB);
  EXPECT_TRUE(f.scan->node("/r/locked/inner"));
  // open was readable and its inode matched, so the very same node pointer stays.
  EXPECT_EQ(f.scan->node("/r/open"), user_open) << "the user's own measurement is kept";
  EXPECT_TRUE(f.scan->builder->unreadable_paths(std::nullopt, 500).empty());
}

TEST(AdminGraft, AFolderReplacedOnDiskTakesTheAdministratorsResult) {
  Fixture f;
  // Inode 999'999 differs from the scanned one, so open counts as replaced on disk and takes the
  // admin's 12 KiB.
  auto tree = f.admin_tree(/*open_unreadable=*/false, 999'999);
  f.answer([&](const std::vector<std::string>&) -> err::Result<std::vector<fs::Measured>> {
    return std::vector<fs::Measured>{{"/r", tree.total_size(), tree}};
  });
  ASSERT_TRUE(f.scan->builder->scan_as_admin());
  auto open = f.scan->node("/r/open");
  EXPECT_EQ(open->inode, 999'999u);
  EXPECT_EQ(open->self_size, 12 * KiB);
  EXPECT_FALSE(open->was_unreadable);
}

TEST(AdminGraft, FailuresRestoreTheStateAndLeaveTheTree) {
  struct Case {
    std::string name;
    std::function<err::Result<std::vector<fs::Measured>>(const std::vector<std::string>&)> fn;
    std::string message;
  };
  const Case cases[] = {
      {"helper failed",
       [](const auto&) -> err::Result<std::vector<fs::Measured>> {
         // The helper's own error comes back wrapped with its context.
         return err::fail(err::Error("exit status 1").context("error running pkexec"));
       },
       "error running pkexec: exit status 1"},
      {"no result",
       [](const auto&) -> err::Result<std::vector<fs::Measured>> {
         // Only a result for /other, none for /r.
         return std::vector<fs::Measured>{{"/other", 1, node("/other")}};
       },
       "the administrator scan returned no result for the selected disk or folder"},
      {"no tree",
       [](const auto&) -> err::Result<std::vector<fs::Measured>> {
         // A result for /r with neither a size nor a tree.
         return std::vector<fs::Measured>{{"/r", std::nullopt, std::nullopt}};
       },
       "the administrator scan could not read the selected disk or folder"},
      {"other root",
       [](const auto&) -> err::Result<std::vector<fs::Measured>> {
         // The tree's root is named /x, not /r.
         return std::vector<fs::Measured>{{"/r", 1, node("/x")}};
       },
       "the administrator scan returned an unexpected scan root"},
  };
  for (const auto& c : cases) {
    Fixture f;
    // Snapshots taken before the call, to show a failed graft changes neither state nor root.
    auto before_state = f.scan->builder->state();
    auto before_root = f.scan->root();
    f.answer(c.fn);
    auto result = f.scan->builder->scan_as_admin();
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().display(), c.message);
    EXPECT_EQ(f.scan->builder->state(), before_state) << c.name;
    EXPECT_EQ(f.scan->root(), before_root) << c.name;
  }
}

TEST(AdminGraft, ExcludesScansBothWays) {
  Fixture f;
  std::mutex mutex;
  std::condition_variable cv;
  bool entered = false, release = false;
  auto tree = f.admin_tree(true, f.ino("/r/open"));
  // Holds the admin scan inside the helper until release is set, so the builder can be probed
  // while it is running.
  f.answer([&](const std::vector<std::string>&) -> err::Result<std::vector<fs::Measured>> {
    std::unique_lock lock(mutex);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    return std::vector<fs::Measured>{{"/r", tree.total_size(), tree}};
  });
  std::thread admin([&] { EXPECT_TRUE(f.scan->builder->scan_as_admin()); });
  {
    std::unique_lock lock(mutex);
    // Without waiting for entry, the probes below could run before the admin scan holds the
    // builder.
    ASSERT_TRUE(cv.wait_for(lock, test::scaled(30s), [&] { return entered; }));
  }
  EXPECT_EQ(f.scan->kind(), Kind::Building);
  auto second = f.scan->builder->scan_as_admin();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().display(), "a scan is already running");
  EXPECT_FALSE(f.scan->builder->remove("/r/open"));
  // A rescan started now loses and leaves the re-measure's state alone.
  int calls = f.scan->progress->count();
  ASSERT_TRUE(disk::TreeBuilder::trigger_rebuild(f.scan->builder, std::nullopt));
  ASSERT_TRUE(f.scan->progress->wait_for_calls(calls + 1));
  // Still Building: the rescan gave way and the admin scan's state stays.
  EXPECT_EQ(f.scan->kind(), Kind::Building);
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  cv.notify_all();
  admin.join();
  EXPECT_EQ(f.scan->kind(), Kind::Complete);
  EXPECT_FALSE(f.scan->node("/r/locked")->unreadable);
}

TEST(AdminGraft, BlockingAdminTreeRoundTrip) {
  auto fs = std::make_shared<test::FakeFs>();
  fs->add_file("/m/a/f", 4 * KiB);
  fs->add_file("/m/big", 150ull << 20);
  // 0xE9 alone is not valid UTF-8; the check below expects the U+FFFD replacement bytes in its
  // place.
  fs->add_file(std::string("/m/caf\xe9/g"), 4 * KiB);
  auto tree = disk::TreeBuilder::blocking_admin_tree("/m", fs);
  ASSERT_TRUE(tree) << tree.error().display();
  EXPECT_EQ(tree->name, "/m");
  EXPECT_EQ(tree->total_size(), 4 * 4 * KiB + (150ull << 20));
  bool saw_replaced = false;
  for (const auto& c : tree->children) saw_replaced |= c.name == "caf\xEF\xBF\xBD";
  EXPECT_TRUE(saw_replaced) << "invalid UTF-8 replaced in names";

  // Once the root refuses listing, no tree is returned.
  fs->fail_listing("/m", EACCES);
  EXPECT_FALSE(disk::TreeBuilder::blocking_admin_tree("/m", fs));
}

}  // namespace
