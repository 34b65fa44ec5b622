// The exit sequence driven the way the shell drives it: every request goes
// through on_exit_requested, a prevented one stays held, and the sequence's
// own thread re-issues the first request once analytics shut down.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "lib/exit.h"
#include "support/dead_mount.h"
#include "support/eventually.h"
#include "support/fake_analytics.h"
#include "support/fake_fs.h"
#include "util/file.h"

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// Plays the shell's part: a request that is not prevented ends the "loop".
class Shell {
 public:
  explicit Shell(std::shared_ptr<analytics::Analytics> analytics,
                 std::function<std::optional<api::ScanProgress>()> progress = {},
                 std::chrono::milliseconds limit = 2s)
      : sequence_(lib::ExitSequence::Env{
                      .scan_progress = std::move(progress),
                      .analytics = [analytics] { return analytics; },
                      .request_exit = [this](std::optional<int> s) { request(s); },
                  },
                  limit) {}

  // Answers whether the request was held back.
  bool request(std::optional<int> status) {
    std::lock_guard lock(mutex_);
    ++requests_;
    if (sequence_.on_exit_requested(status)) return true;
    if (!exited_) exited_ = status.value_or(0);
    ended_.notify_all();
    return false;
  }

  std::optional<int> wait_exit(std::chrono::milliseconds limit = 30s) {
    std::unique_lock lock(mutex_);
    ended_.wait_for(lock, test::scaled(limit), [&] { return exited_.has_value(); });
    return exited_;
  }
  int requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  const lib::ExitSequence& sequence() const { return sequence_; }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  std::optional<int> exited_;
  int requests_ = 0;
  lib::ExitSequence sequence_;
};

TEST(ExitSequence, WithoutAScanRecordsOnlyAppClosedWithTheSessionLength) {
  auto provider = std::make_shared<test::FakeProvider>();
  // Built 1.5 s ago, as its clock tells.
  auto offset = std::make_shared<std::atomic<Clock::duration>>(-1500ms);
  auto analytics = test::enabled_analytics({provider}, [offset] { return Clock::now() + offset->load(); });
  offset->store(Clock::duration::zero());
  Shell shell(analytics, [] { return std::nullopt; });

  EXPECT_TRUE(shell.request(std::nullopt));
  EXPECT_EQ(shell.wait_exit(), 0);
  ASSERT_EQ(provider->names(), (std::vector<std::string>{"app_closed"}));
  auto props = provider->events()[0]["properties"];
  EXPECT_EQ(props["scan_in_progress"], false);
  EXPECT_GE(props["session_duration_ms"].get<std::uint64_t>(), 1500u);
  EXPECT_LT(props["session_duration_ms"].get<std::uint64_t>(), 60'000u);
  EXPECT_EQ(provider->shutdowns(), 1);
  EXPECT_EQ(shell.sequence().stage(), lib::ExitSequence::ShutDown);
}

TEST(ExitSequence, ABuildingScanIsRecordedAsCancelledBeforeAppClosed) {
  struct Case {
    std::optional<std::uint64_t> volume_used;
    std::string cancelled;
  };
  const Case cases[] = {
      {10'000, R"({"reason":"app_closed","scanned_bytes":4096,"volume_used_bytes":10000})"},
      {std::nullopt, R"({"reason":"app_closed","scanned_bytes":4096})"},
  };
  for (const auto& c : cases) {
    auto provider = std::make_shared<test::FakeProvider>();
    Shell shell(test::enabled_analytics({provider}), [&] {
      return std::optional<api::ScanProgress>({.scanned_bytes = 4096,
                                               .volume_used_bytes = c.volume_used});
    });
    shell.request(0);
    EXPECT_EQ(shell.wait_exit(), 0);
    auto events = provider->events();
    ASSERT_EQ(provider->names(), (std::vector<std::string>{"scan_cancelled", "app_closed"}));
    EXPECT_EQ(events[0]["properties"].dump(), c.cancelled);
    EXPECT_EQ(events[1]["properties"]["scan_in_progress"], true);
  }
}

TEST(ExitSequence, ARealBuildingScanCountsAndAFinishedOneDoesNot) {
  auto fs = std::make_shared<test::FakeFs>();
  fs->add_dir("/r");
  fs->add_file("/r/f", 8192);
  fs->add_dir("/r/a");
  auto gate = fs->block_listing("/r/a");
  auto api = std::make_shared<api::Api>(fs);
  ASSERT_TRUE(api->tree_initialize("/r"));
  ASSERT_TRUE(gate->wait_until_waiting(1, 60s));

  // The bytes measured so far (the scan waits on the gate meanwhile).
  const auto progress = api->scan_progress();
  ASSERT_TRUE(progress);
  ASSERT_GT(progress->scanned_bytes, 0u);

  auto provider = std::make_shared<test::FakeProvider>();
  {
    Shell shell(test::enabled_analytics({provider}), [api] { return api->scan_progress(); });
    shell.request(0);
    EXPECT_EQ(shell.wait_exit(), 0);
  }
  ASSERT_EQ(provider->names(), (std::vector<std::string>{"scan_cancelled", "app_closed"}));
  EXPECT_EQ(provider->events()[0]["properties"]["reason"], "app_closed");
  EXPECT_EQ(provider->events()[0]["properties"]["scanned_bytes"], progress->scanned_bytes);

  gate->release();
  ASSERT_TRUE(test::eventually([&] { return !api->scan_progress(); }));
  auto after = std::make_shared<test::FakeProvider>();
  Shell shell(test::enabled_analytics({after}), [api] { return api->scan_progress(); });
  shell.request(0);
  EXPECT_EQ(shell.wait_exit(), 0);
  EXPECT_EQ(after->names(), (std::vector<std::string>{"app_closed"}));
  EXPECT_EQ(after->events()[0]["properties"]["scan_in_progress"], false);
}

TEST(ExitSequence, LaterRequestsAreHeldAndTheFirstStatusWins) {
  auto provider = std::make_shared<test::FakeProvider>();
  provider->hang();
  Shell shell(test::enabled_analytics({provider}), {}, 30s);

  EXPECT_TRUE(shell.request(3));
  // Requests during the shutdown: held, not recorded again.
  EXPECT_TRUE(shell.request(7));
  EXPECT_TRUE(shell.request(std::nullopt));
  EXPECT_FALSE(shell.wait_exit(100ms).has_value());
  provider->release();

  EXPECT_EQ(shell.wait_exit(), 3);
  EXPECT_EQ(provider->names(), (std::vector<std::string>{"app_closed"}));
  EXPECT_EQ(provider->shutdowns(), 1);
  // The three requests and the re-issued one.
  EXPECT_EQ(shell.requests(), 4);
  // Once through, further requests are not held.
  EXPECT_FALSE(shell.request(9));
}

TEST(ExitSequence, AHangingShutdownDelaysTheExitByTheLimitOnly) {
  auto provider = std::make_shared<test::FakeProvider>();
  provider->hang();
  Shell shell(test::enabled_analytics({provider}));  // the program's 2 s

  const auto start = Clock::now();
  shell.request(5);
  const auto status = shell.wait_exit();
  const auto took = Clock::now() - start;
  EXPECT_EQ(status, 5);
  EXPECT_GE(took, 2s);
  EXPECT_LT(took, 2s + test::scaled(500ms));
  EXPECT_EQ(provider->shutdowns(), 1);  // still hanging: abandoned, not joined
  provider->release();
}

TEST(ExitSequence, WithoutAnalyticsOrWithItOffTheExitGoesStraightThrough) {
  auto off = std::make_shared<test::FakeProvider>();
  auto disabled = test::enabled_analytics({off});
  disabled->enabled->store(false);
  for (const auto& analytics :
       {std::shared_ptr<analytics::Analytics>(), analytics::Analytics::disabled(),
        disabled}) {
    Shell shell(analytics, [] { return api::ScanProgress{.scanned_bytes = 1, .volume_used_bytes = std::nullopt}; });
    EXPECT_TRUE(shell.request(std::nullopt));
    EXPECT_EQ(shell.wait_exit(), 0);
  }
  EXPECT_TRUE(off->names().empty());
  EXPECT_EQ(off->shutdowns(), 1);  // off records nothing, but its provider still stops
}

// Switching analytics off writes the choice to a drive that stopped
// answering: the write hangs until it gives up at the own files' limit, and
// the exit, which records the end of the session, comes before that, while
// the write still hangs. The request is made on a thread of its own, so that
// a wait there cannot hang the test.
TEST(ExitSequence, ASwitchHangingOnADeadDriveDoesNotHoldTheExit) {
  test::DeadMount dead;
  if (!dead.mounted()) GTEST_SKIP() << dead.why();
  auto provider = std::make_shared<test::FakeProvider>();
  auto analytics = std::make_shared<analytics::Analytics>(
      std::vector<std::shared_ptr<analytics::Provider>>{provider},
      analytics::Identity{*util::Uuid::v4(), true}, dead.path(), "direct");
  const auto switching = Clock::now();
  std::thread off([&] { (void)analytics->set_enabled(false); });
  // Off at once, before the write.
  EXPECT_TRUE(test::eventually([&] { return !analytics->is_enabled(); }));

  Shell shell(analytics);
  std::promise<std::optional<int>> exited;
  auto status = exited.get_future();
  Clock::time_point exit_came;
  std::thread request([&] {
    shell.request(2);
    const auto ended = shell.wait_exit();
    exit_came = Clock::now();
    exited.set_value(ended);
  });
  const bool came = status.wait_for(test::scaled(30s)) == std::future_status::ready;
  dead.abort();  // frees the write, and with it the request if it waited
  request.join();
  off.join();
  ASSERT_TRUE(came) << "the exit waited for the drive";
  // Not a speed test: an exit that waited for the write came only once the
  // write gave up, at its limit after the switch began.
  EXPECT_LT(exit_came - switching, util::kOwnFileChangeLimit)
      << "the exit waited for the switch's write to give up";
  EXPECT_EQ(status.get(), 2);
  EXPECT_EQ(provider->shutdowns(), 1);
}

}  // namespace
