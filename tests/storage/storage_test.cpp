/*
 * Tests the storage figures that back a progress report. It covers sorting file-system magic
 * numbers into network, local or unknown, and picking a volume's figures only for an exact mount
 * point. It also checks that used and unaccounted bytes are derived without wrapping. Probe runs
 * the file system's storage query on its own thread and fills a shared cell, which readers check
 * without blocking. The bounded network test gives up on a statfs that never returns and does not
 * pile up threads for a path that is already stuck.
 */
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "fs/fs.h"
#include "storage/storage.h"
#include "support/dead_mount.h"
#include "support/eventually.h"
#include "support/fake_fs.h"
#include "support/temp_dir.h"
#include "volumes/volumes.h"

namespace {

using storage::Metadata;
using volumes::Volume;

// Decimal gigabytes: 500 * GB is 500000000000, the number the JSON dump below expects.
constexpr std::uint64_t GB = 1000ull * 1000 * 1000;

// Waits for a probe without turning its duration into an assertion.
bool wait_finished(const storage::Probe& p) {
  // Callers assert on the result, so a slow machine fails with a message instead of hanging.
  return test::eventually([&] { return p.finished(); });
}

TEST(NetworkMagic, Table) {
  struct Case {
    std::uint64_t magic;
    std::optional<bool> network;
  };
  // A magic number the function cannot place answers nullopt rather than a guess, as the fifth
  // entry shows.
  const Case cases[] = {
      {0x6969, true},         {0x517b, true},         {0xff534d42, true},
      {0xfe534d42, true},     {0x65735546, std::nullopt},
      {0xef53, false},  // ext2/3/4
      {0x9123683e, false},  // btrfs
      {0x01021994, false},  // tmpfs
  };
  for (const auto& c : cases) EXPECT_EQ(storage::is_network_magic(c.magic), c.network) << c.magic;
}

TEST(NetworkMagic, RealPaths) {
  test::TempDir dir;
  // A path that cannot be examined, whether missing or holding a NUL byte, answers nullopt rather
  // than false.
  EXPECT_EQ(storage::is_network(dir.path()), false);
  EXPECT_EQ(storage::is_network(dir / "does-not-exist"), std::nullopt);
  EXPECT_EQ(storage::is_network(std::string("/\0tmp", 5)), std::nullopt);
}

TEST(StorageFigures, OnlyTheMountPointItselfWithSaneSizes) {
  // Fields run name, mount path, capacity, free. The last two entries share one mount path so that
  // the lookup's tie-break can be seen.
  const std::vector<Volume> vols{{"/", "/", 500 * GB, 300 * GB},
                                 {"data", "/mnt/data", 0, 0},
                                 {"odd", "/mnt/odd", 10, 11},
                                 {"nosize", "/mnt/nosize", std::nullopt, 5},
                                 {"full", "/mnt/full", 10, 0},
                                 {"dup", "/mnt/dup", 10, 3},
                                 {"dup2", "/mnt/dup", 20, 3}};
  struct Case {
    std::string path;
    std::optional<Metadata> figures;
  };
  // Repeated and trailing slashes are merged before matching. A volume is refused when its
  // capacity is zero or missing, or when free exceeds capacity. Zero free is still a valid answer.
  const Case cases[] = {
      {"/", Metadata{"/", 500 * GB, 300 * GB}},
      {"//", Metadata{"/", 500 * GB, 300 * GB}},
      {"/home/user", std::nullopt},  // not searched upwards
      {"/mnt/data", std::nullopt},   // capacity 0
      {"/mnt/odd", std::nullopt},    // free above capacity
      {"/mnt/nosize", std::nullopt},
      {"/mnt/full/", Metadata{"full", 10, 0}},
      {"/mnt//dup", Metadata{"dup", 10, 3}},  // the first match
  };
  for (const auto& c : cases) EXPECT_EQ(storage::for_mount_point_in(vols, c.path), c.figures) << c.path;
}

// Through the real file system, as the probe thread asks it.
TEST(StorageFigures, RootOfThisMachine) {
  fs::RealFs real;
  auto root = real.storage("/");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->volume_name, "/");
  EXPECT_GT(root->capacity_bytes, 0u);
  EXPECT_LE(root->free_bytes, root->capacity_bytes);
  test::TempDir dir;
  // The temporary folder is not itself a mount point, so the real file system gives no figures for
  // it either.
  EXPECT_EQ(real.storage(dir.path()), std::nullopt);
  EXPECT_EQ(real.is_network(dir.path()), false);
  auto listed = real.volumes();
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed[0].path, "/");
}

TEST(StorageReport, UsedAndUnaccountedFlooredAtZero) {
  struct Case {
    Metadata figures;
    std::uint64_t scanned;
    std::uint64_t used, unaccounted;
  };
  // Used is capacity minus free, and unaccounted is used minus scanned, each floored at zero. For
  // example, 500 - 300 = 200 used and 200 - 150 = 50 unaccounted. Scanning 250 GB gives 0
  // unaccounted, not a wrapped 64-bit value.
  const Case cases[] = {
      {{"/", 500 * GB, 300 * GB}, 150 * GB, 200 * GB, 50 * GB},
      {{"/", 500 * GB, 300 * GB}, 250 * GB, 200 * GB, 0},
      {{"/", 500 * GB, 300 * GB}, 200 * GB, 200 * GB, 0},
      {{"v", 100, 100}, 0, 0, 0},
      // Figures never hold free above capacity, but the report must not wrap.
      {{"v", 100, 150}, 10, 0, 0},
  };
  for (const auto& c : cases) {
    auto r = storage::make_report(c.figures, c.scanned);
    EXPECT_EQ(r.used_bytes, c.used);
    EXPECT_EQ(r.unaccounted_bytes, c.unaccounted);
    EXPECT_EQ(r.scanned_bytes, c.scanned);
  }
  // ordered_json keeps insertion order, so this pins the conversion's own field order, which is
  // not alphabetical.
  nlohmann::ordered_json j = storage::make_report({"Data", 500 * GB, 300 * GB}, 150 * GB);
  EXPECT_EQ(j.dump(),
            R"({"capacity_bytes":500000000000,"free_bytes":300000000000,"used_bytes":200000000000,)"
            R"("scanned_bytes":150000000000,"unaccounted_bytes":50000000000,"volume_name":"Data"})");
}

TEST(StorageProbe, FillsTheCellFromTheFileSystem) {
  auto fake = std::make_shared<test::FakeFs>();
  fake->set_storage("/mnt/data", Metadata{"data", 1000, 400});
  auto with = storage::Probe::start("/mnt/data", fake);
  auto without = storage::Probe::start("/mnt/other", fake);
  ASSERT_TRUE(wait_finished(with));
  ASSERT_TRUE(wait_finished(without));
  EXPECT_EQ(with.figures(), (Metadata{"data", 1000, 400}));
  // 1000 capacity minus 400 free gives 600 used.
  EXPECT_EQ(with.volume_used_bytes(), 600u);
  // A finished probe that found nothing holds a non-null cell whose value is nullopt. This is
  // distinct from a probe that is still pending.
  ASSERT_NE(without.cell()->get(), nullptr);
  EXPECT_EQ(*without.cell()->get(), std::nullopt);
  EXPECT_EQ(without.volume_used_bytes(), std::nullopt);
}

// A file system whose storage answer waits until the test releases it.
class BlockingStorageFs : public test::FakeFs {
 public:
  // Kept behind a shared pointer so the test can still release the gate after dropping its own
  // reference to the file system.
  std::shared_ptr<test::Gate> gate = std::make_shared<test::Gate>();
  std::optional<Metadata> storage(const std::string& path) const override {
    gate->wait();
    return test::FakeFs::storage(path);
  }
};

TEST(StorageProbe, BlockedProbeIsPendingAndNeverBlocksReaders) {
  auto fake = std::make_shared<BlockingStorageFs>();
  fake->set_storage("/", Metadata{"/", 1000, 400});
  auto probe = storage::Probe::start("/", fake);
  // Waits until the probe thread is inside storage(), so the pending checks below are known to run
  // while it is blocked.
  ASSERT_TRUE(fake->gate->wait_until_waiting(1, std::chrono::seconds(60)));
  EXPECT_FALSE(probe.finished());
  EXPECT_EQ(probe.figures(), std::nullopt);
  EXPECT_EQ(probe.volume_used_bytes(), std::nullopt);

  // A newer probe replaces it; the old thread later fills only its own cell.
  auto fresh = storage::Probe::start("/", std::make_shared<test::FakeFs>());
  ASSERT_TRUE(wait_finished(fresh));
  EXPECT_FALSE(probe.finished());

  fake->gate->release();
  ASSERT_TRUE(wait_finished(probe));
  EXPECT_EQ(probe.figures(), (Metadata{"/", 1000, 400}));
}

// The probe thread keeps the cell and the file system alive on its own.
TEST(StorageProbe, OutlivesItsCaller) {
  auto fake = std::make_shared<BlockingStorageFs>();
  std::weak_ptr<storage::Probe::Cell> weak_cell;
  {
    // The probe object is destroyed at the end of this scope while its thread is still blocked.
    auto probe = storage::Probe::start("/", fake);
    weak_cell = probe.cell();
  }
  std::weak_ptr<BlockingStorageFs> weak_fs = fake;
  ASSERT_TRUE(fake->gate->wait_until_waiting(1, std::chrono::seconds(60)));
  auto gate = fake->gate;
  fake.reset();
  // Only the probe thread still holds the file system and the cell at this point. Releasing the
  // gate lets it return, and only then is the file system freed.
  EXPECT_FALSE(weak_fs.expired());
  EXPECT_FALSE(weak_cell.expired());
  gate->release();
  EXPECT_TRUE(test::eventually([&] { return weak_fs.expired(); }));
}

}  // namespace

namespace {

// The progress watcher's network test: statfs on a dead network mount never
// returns, so the test is bounded like the volumes' statvfs.
TEST(Storage, BoundedNetworkTestGivesUpOnAHungStatfs) {
  struct Hang {
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
    int calls = 0;
  };
  auto hang = std::make_shared<Hang>();
  // Counts each call, wakes the test, then blocks until released. Once released it fails with EIO,
  // so a late answer would be an error, never a figure.
  storage::StatfsFn hanging = [hang](const char*, struct statfs*) {
    std::unique_lock lock(hang->mutex);
    ++hang->calls;
    hang->cv.notify_all();
    hang->cv.wait(lock, [&] { return hang->released; });
    errno = EIO;
    return -1;
  };
  const std::string path = "/net/share-" + std::to_string(::getpid());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(storage::bounded_is_network_with(path, hanging, std::chrono::milliseconds(200)),
            std::nullopt);
  auto waited = std::chrono::steady_clock::now() - start;
  // At least the 200 ms limit, less 10 ms slack for clock granularity; the upper bound is scaled
  // for slow machines.
  EXPECT_GE(waited, std::chrono::milliseconds(190));
  EXPECT_LT(waited, test::scaled(std::chrono::seconds(5)));
  // The caller gives up whether or not its worker got going; on a busy
  // machine it may still be on its way into statfs. Stuck is what follows.
  {
    std::unique_lock lock(hang->mutex);
    // Waits until the first worker has really entered statfs, so the second call is known to find
    // it stuck.
    ASSERT_TRUE(hang->cv.wait_for(lock, test::scaled(std::chrono::seconds(60)),
                                  [&] { return hang->calls > 0; }))
        << "the worker never called statfs";
  }
  // While that one is stuck, the same path answers at once and leaves no
  // second thread behind.
  start = std::chrono::steady_clock::now();
  // The 5 s limit is not used up, and the count stays at 1. A path whose worker is still stuck
  // answers at once, without a second call into statfs.
  EXPECT_EQ(storage::bounded_is_network_with(path, hanging, std::chrono::seconds(5)), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, test::scaled(std::chrono::seconds(1)));
  {
    std::lock_guard lock(hang->mutex);
    EXPECT_EQ(hang->calls, 1);
    // Releasing lets the stuck worker return and end before the test leaves; the hang state stays
    // alive through the function's own shared pointer.
    hang->released = true;
  }
  hang->cv.notify_all();

  test::TempDir dir;
  EXPECT_EQ(storage::bounded_is_network(dir.path(), std::chrono::seconds(5)), false);
}

TEST(Storage, BoundedNetworkTestOnARealDeadMount) {
  test::DeadMount dead;
  // A dead mount cannot always be set up, so the test is skipped with the reason the helper gives.
  if (!dead.mounted()) GTEST_SKIP() << dead.why();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(storage::bounded_is_network(dead.path(), std::chrono::milliseconds(300)), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, test::scaled(std::chrono::seconds(5)));
}

}  // namespace
