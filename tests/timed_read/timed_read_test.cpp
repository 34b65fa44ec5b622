/*
 * Tests of timed_read's folder and status reads. Each call hands its work to a "folder-reader"
 * thread from `readers` and waits for it up to a limit, while also watching `cancel`. A reader
 * left behind by a timeout or a cancel counts in `readers->stuck` until its read returns.
 * oldest_read names the longest read still being waited for. Most tests use a ScriptedFs whose
 * listings can be held at a gate, fail with an errno or throw; the last test uses a dead mount on
 * the real file system.
 */
#include "timed_read/timed_read.h"

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/dead_mount.h"
#include "support/eventually.h"
#include "support/scripted_fs.h"
#include "support/threads.h"

namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::ScriptedFs;

// Two files in /d, so a good listing answers 2 entries; /hang exists so that block_listing can
// hold its listing at a gate.
std::shared_ptr<ScriptedFs> fixture() {
  auto fs = std::make_shared<ScriptedFs>();
  fs->add_file("/d/one", 4096);
  fs->add_file("/d/two", 4096);
  fs->add_dir("/hang");
  return fs;
}

TEST(TimedRead, QuickListingReusesItsFolderReader) {
  auto readers = std::make_shared<timed_read::Readers>();
  auto fs = fixture();
  std::atomic<bool> cancel{false};
  std::set<std::thread::id> reader_threads;
  fs->set_hook([&](const std::string&) -> std::optional<err::Result<std::vector<fs::DirEntry>>> {
    reader_threads.insert(std::this_thread::get_id());  // only ever touched by the reader thread
    return std::nullopt;
  });
  for (int i = 0; i < 3; ++i) {
    auto listed = timed_read::read_dir(readers, fs, "/d", test::scaled(20s), cancel);
    ASSERT_TRUE(listed) << listed.error().display();
    EXPECT_EQ(listed->size(), 2u);
  }
  // One distinct thread id over three listings shows that a finished reader is reused rather than
  // a thread being started for each call.
  EXPECT_EQ(reader_threads.size(), 1u);
  EXPECT_EQ(fs->listing_threads(), std::set<std::string>{"folder-reader"});
  EXPECT_EQ(readers->stuck.load(), 0u);
  EXPECT_FALSE(timed_read::oldest_read());
}

TEST(TimedRead, ListingErrorsComeBackUnchanged) {
  auto readers = std::make_shared<timed_read::Readers>();
  auto fs = fixture();
  fs->fail_listing("/d", EACCES);
  std::atomic<bool> cancel{false};
  auto listed = timed_read::read_dir(readers, fs, "/d", test::scaled(20s), cancel);
  ASSERT_FALSE(listed);
  // The scripted EACCES arrives as the error's OS code; it is neither wrapped nor turned into a
  // timeout.
  EXPECT_EQ(listed.error().os_code(), EACCES);
}

TEST(TimedRead, HungListingIsAbandonedAfterTheLimit) {
  auto readers = std::make_shared<timed_read::Readers>();
  auto fs = fixture();
  auto gate = fs->block_listing("/hang");
  std::atomic<bool> cancel{false};

  // The gate never opens during the call, so the 250 ms limit always expires.
  auto listed = timed_read::read_dir(readers, fs, "/hang", 250ms, cancel, 20ms);
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.error().is_kind(err::Kind::TimedOut));
  // A timeout carries no OS code, since no system call failed.
  EXPECT_FALSE(listed.error().os_code());
  EXPECT_EQ(listed.error().display(), "listing the folder took longer than 0.25s");
  EXPECT_EQ(readers->stuck.load(), 1u);
  EXPECT_FALSE(timed_read::oldest_read()) << "an abandoned listing is no longer waited for";

  // The thread gets a fresh folder-reader and keeps working.
  auto next = timed_read::read_dir(readers, fs, "/d", test::scaled(20s), cancel);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->size(), 2u);

  // Releasing the gate lets the abandoned listing return on its own thread, which takes it out of
  // the stuck count; hence the polling.
  gate->release();
  EXPECT_TRUE(eventually([&] { return readers->stuck.load() == 0; }));
}

TEST(TimedRead, LimitTexts) {
  // Seconds are written without trailing zeros: 20000 ms gives "20s", 1500 ms gives "1.5s" and 5
  // ms gives "0.005s".
  EXPECT_EQ(timed_read::timed_out_message(20'000ms), "listing the folder took longer than 20s");
  EXPECT_EQ(timed_read::timed_out_message(1'500ms), "listing the folder took longer than 1.5s");
  EXPECT_EQ(timed_read::timed_out_message(5ms), "listing the folder took longer than 0.005s");
}

TEST(TimedRead, CancelEndsAHungListingQuickly) {
  auto readers = std::make_shared<timed_read::Readers>();
  auto fs = fixture();
  auto gate = fs->block_listing("/hang");
  std::atomic<bool> cancel{false};
  auto waiting = std::async(std::launch::async, [&] {
    // A ten-minute limit, so only the cancel can end this wait within the test.
    return timed_read::read_dir(readers, fs, "/hang", std::chrono::milliseconds(600'000), cancel);
  });
  // Waiting until the listing is held at the gate makes the cancel hit a running read rather than
  // the hand-over.
  ASSERT_TRUE(gate->wait_until_waiting(1, 30s));
  auto cancelled_at = std::chrono::steady_clock::now();
  cancel = true;
  auto listed = waiting.get();
  auto took = std::chrono::steady_clock::now() - cancelled_at;
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.error().is_cancelled());
  EXPECT_EQ(listed.error().display(), "scan cancelled");
  // One slice is 100 ms; the bound only tells "the slice" from "the limit".
  EXPECT_LT(took, test::scaled(10s));
  // The cancelled reader is still held at the gate, so it counts as stuck until the release.
  EXPECT_EQ(readers->stuck.load(), 1u);
  gate->release();
  EXPECT_TRUE(eventually([&] { return readers->stuck.load() == 0; }));
}

// A cancel seen as the listing is handed over must not throw away an answer
// that is on its way: the reader gets one wait first.
TEST(TimedRead, CancelAtHandOverStillTakesAQuickAnswer) {
  auto readers = std::make_shared<timed_read::Readers>();
  auto fs = fixture();
  // Cancel is already set before the call starts, yet the quick listing's two entries still come
  // back.
  std::atomic<bool> cancel{true};
  auto listed = timed_read::read_dir(readers, fs, "/d", test::scaled(20s), cancel, test::scaled(5s));
  ASSERT_TRUE(listed) << listed.error().display();
  EXPECT_EQ(listed->size(), 2u);
}

TEST(TimedRead, OldestReadNamesTheLongestWait) {
  auto readers = std::make_shared<timed_read::Readers>();
  auto fs = fixture();
  fs->add_dir("/early");
  fs->add_dir("/late");
  auto early_gate = fs->block_listing("/early");
  auto late_gate = fs->block_listing("/late");
  std::atomic<bool> cancel{false};
  EXPECT_FALSE(timed_read::oldest_read());

  auto early = std::async(std::launch::async, [&] {
    return timed_read::read_dir(readers, fs, "/early", 600s, cancel);
  });
  ASSERT_TRUE(early_gate->wait_until_waiting(1, 30s));
  // Waiting until /early has been pending for 300 ms keeps its wait clearly the longer one once
  // /late starts.
  ASSERT_TRUE(eventually([] {
    auto waiting = timed_read::oldest_read();
    return waiting && waiting->waited >= 300ms;
  }));
  auto late = std::async(std::launch::async,
                         [&] { return timed_read::read_dir(readers, fs, "/late", 600s, cancel); });
  ASSERT_TRUE(late_gate->wait_until_waiting(1, 30s));

  auto oldest = timed_read::oldest_read();
  ASSERT_TRUE(oldest);
  EXPECT_EQ(*oldest->path, "/early");
  EXPECT_GE(oldest->waited, 300ms);

  early_gate->release();
  ASSERT_TRUE(early.get());
  // With /early answered, only /late is waited for, so it becomes the oldest; once it is answered
  // too, nothing is left.
  oldest = timed_read::oldest_read();
  ASSERT_TRUE(oldest);
  EXPECT_EQ(*oldest->path, "/late");

  late_gate->release();
  ASSERT_TRUE(late.get());
  EXPECT_FALSE(timed_read::oldest_read());
}

// A quick status read holds its caller on one processor while it waits;
// afterwards the caller must have its own processor set back, whatever it was.
TEST(TimedRead, StatusReadsGiveTheCallerItsProcessorsBack) {
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  // With fewer than three processors, `two` would equal `all`, and a restore to the full set could
  // not be told from a restore to the caller's own set.
  if (CPU_COUNT(&all) < 3) GTEST_SKIP() << "needs three processors";
  cpu_set_t two;
  CPU_ZERO(&two);
  // `two` takes the first two processors allowed to this thread.
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
    if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &two), ++taken;
  }
  auto readers = std::make_shared<timed_read::Readers>();
  auto fs = fixture();
  std::atomic<bool> cancel{false};
  // On a thread of its own, so the test program's processor set is untouched.
  std::thread([&] {
    // First with every allowed processor, then with two, so that the set put back must match
    // whichever set the caller had.
    for (const cpu_set_t& given : {all, two}) {
      ASSERT_EQ(::sched_setaffinity(0, sizeof given, &given), 0);
      auto status = timed_read::symlink_metadata(readers, fs, "/d/one", 20s, cancel);
      ASSERT_TRUE(status) << status.error().display();
      EXPECT_EQ(status->size, 4096u);
      // A missing path makes the call end with an error; the processor set must be put back on
      // that path too.
      auto missing = timed_read::metadata(readers, fs, "/d/none", 20s, cancel);
      EXPECT_FALSE(missing);
      auto resolved = timed_read::canonicalize(readers, fs, "/d", 20s, cancel);
      ASSERT_TRUE(resolved) << resolved.error().display();
      cpu_set_t after;
      ASSERT_EQ(::sched_getaffinity(0, sizeof after, &after), 0);
      EXPECT_TRUE(CPU_EQUAL(&after, &given)) << CPU_COUNT(&after) << " processors after";
    }
  }).join();
}

TEST(TimedRead, ExceptionInAListingReachesTheCaller) {
  auto readers = std::make_shared<timed_read::Readers>();
  auto fs = fixture();
  // The throw happens on the reader thread and must reach the caller as the same exception type.
  fs->throw_on_listing("/d");
  std::atomic<bool> cancel{false};
  EXPECT_THROW((void)timed_read::read_dir(readers, fs, "/d", test::scaled(20s), cancel), std::runtime_error);
  // The same folder-reader answers the next listing.
  fs->add_dir("/e");
  EXPECT_TRUE(timed_read::read_dir(readers, fs, "/e", test::scaled(20s), cancel));
}

// Commands asking after one path of a dead drive at once, each on a worker
// of its own: one folder-reader is left in the drive for each thing asked of
// that path, the first gives up at its limit, the others once the drive has
// not answered it for util::kStuckAfter, and later ones at once.
TEST(TimedRead, StatusReadsOfOneDeadPathHoldOneReader) {
  test::DeadMount dead;
  // Without a mount that never answers, the test is skipped with the reason DeadMount gives.
  if (!dead.mounted()) GTEST_SKIP() << dead.why();
  auto readers = std::make_shared<timed_read::Readers>();
  std::shared_ptr<const fs::FileSystem> fs = std::make_shared<fs::RealFs>();
  const std::atomic<bool> cancel{false};
  // Longer than the stuck time, so that the others give up before it.
  const auto limit = util::kStuckAfter + test::scaled(std::chrono::milliseconds(2500));
  const std::string path = dead.path() + "/data";
  using Call = std::function<err::Status()>;
  // Keeps only success or the error, so the three calls with different result types fit one Call
  // type.
  const auto status = [](const auto& answer) -> err::Status {
    if (!answer) return std::unexpected(answer.error());
    return {};
  };
  const struct Case {
    const char* doing;
    Call call;
  } cases[] = {
      {"resolving the folder",
       [&] { return status(timed_read::canonicalize(readers, fs, path, limit, cancel)); }},
      {"reading the folder's status",
       [&] { return status(timed_read::metadata(readers, fs, path, limit, cancel)); }},
      {"reading the item's status",
       [&] { return status(timed_read::symlink_metadata(readers, fs, path, limit, cancel)); }},
  };
  // Eight callers at once per round. In round 0 exactly one caller reaches its own limit, and the
  // rest give up once the drive has not answered for kStuckAfter. In round 1 the reader is already
  // known to be stuck, so every caller gives up in less than kStuckAfter.
  constexpr int kCallers = 8;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doing);
    // Counted before the case starts, so that the check after both rounds allows just the one
    // reader that stays in the drive.
    const auto before = test::thread_count();
    for (int round = 0; round < 2; ++round) {
      std::vector<std::future<std::pair<err::Status, std::chrono::steady_clock::duration>>> calls;
      for (int i = 0; i < kCallers; ++i) {
        calls.push_back(std::async(std::launch::async, [&] {
          const auto start = std::chrono::steady_clock::now();
          auto answer = c.call();
          return std::pair{answer, std::chrono::steady_clock::now() - start};
        }));
      }
      int late = 0;
      for (auto& call : calls) {
        // A margin past the limit; a call still running after it ends the test with a failure.
        if (call.wait_for(limit + test::scaled(5s)) != std::future_status::ready) {
          dead.abort();
          FAIL() << "a call did not answer in time";
        }
        auto [answer, took] = call.get();
        ASSERT_FALSE(answer);
        const std::string said = answer.error().display();
        EXPECT_TRUE(answer.error().is_kind(err::Kind::TimedOut)) << said;
        // The took_longer text marks the one call that waited out its whole limit.
        if (said == util::took_longer(c.doing, limit)) {
          ++late;
          continue;
        }
        EXPECT_TRUE(said.starts_with(std::string(c.doing) + " " + path +
                                     " gave up at once: an earlier one has been stuck for "))
            << said;
        if (round == 1) {
          EXPECT_LT(took, test::scaled(util::kStuckAfter)) << said;
        }
      }
      EXPECT_EQ(late, round == 0 ? 1 : 0);
    }
    // The callers are gone; one reader stays in the drive.
    EXPECT_TRUE(eventually([&] { return test::thread_count() - before <= 1; }))
        << test::thread_count() - before << " threads more than before";
  }
}

}  // namespace
