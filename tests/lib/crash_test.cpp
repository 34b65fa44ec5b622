// The crash hook: what reaches analytics, in which order, the per-thread
// re-entry guard, and the thread boundaries that hand panics to it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "analytics/exception.h"
#include "disk/tree_builder.h"
#include "lib/crash.h"
#include "shell/tasks.h"
#include "support/eventually.h"
#include "support/fake_analytics.h"
#include "support/fake_fs.h"
#include "util/panic.h"
#include "util/thread.h"

using namespace std::chrono_literals;

namespace {

// One flush with the whole 2 s, however long naming the frames took.
::testing::AssertionResult flushed_once_within_the_limit(const test::FakeProvider& provider) {
  const auto limits = provider.flush_limits();
  if (limits.size() != 1) return ::testing::AssertionFailure() << limits.size() << " flushes";
  if (limits[0] != 2000ms)
    return ::testing::AssertionFailure() << "a flush limit of " << limits[0].count() << " ms";
  return ::testing::AssertionSuccess();
}

// Records what reaches the hook that was installed before the crash hook
// (the program's default prints to standard error).
class CrashHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    util::set_panic_hook([this](const util::PanicInfo& info) {
      std::lock_guard lock(mutex_);
      previous_.push_back(info.message);
    });
  }
  void TearDown() override { util::take_panic_hook(); }

  std::vector<std::string> previous() {
    std::lock_guard lock(mutex_);
    return previous_;
  }
  bool wait_previous(std::size_t count) {
    return test::eventually([&] { return previous().size() >= count; }, 30s);
  }

  std::mutex mutex_;
  std::vector<std::string> previous_;
};

util::PanicInfo boom() {
  return util::panic_info(std::make_exception_ptr(std::runtime_error("boom")), "test");
}

TEST_F(CrashHookTest, ReportsThenFlushesEveryProviderInOrderThenCallsThePreviousHook) {
  auto journal = std::make_shared<std::vector<std::string>>();
  auto first = std::make_shared<test::FakeProvider>("first", journal);
  auto second = std::make_shared<test::FakeProvider>("second", journal);
  lib::install_crash_hook(test::enabled_analytics({first, second}));

  util::panicked(boom());

  EXPECT_EQ(*journal, (std::vector<std::string>{"first capture exception", "second capture exception",
                                                "first flush", "second flush"}));
  const auto report = first->events()[0];
  EXPECT_EQ(report["name"], "exception");
  EXPECT_EQ(report["properties"]["kind"], "panic");
  EXPECT_EQ(report["properties"]["message"], "boom");
  EXPECT_EQ(report["properties"]["source"], "cpp");
  EXPECT_EQ(report["properties"]["handled"], false);
  // Where the exception was caught: this file, as the short source name.
  EXPECT_EQ(report["properties"]["frames"][0]["function"], "panic location");
  EXPECT_EQ(report["properties"]["frames"][0]["file"], "crash_test.cpp");
  EXPECT_TRUE(flushed_once_within_the_limit(*first));
  EXPECT_EQ(previous(), (std::vector<std::string>{"boom"}));
}

TEST_F(CrashHookTest, NothingIsReportedWhileAnalyticsIsOffButThePreviousHookStillRuns) {
  auto provider = std::make_shared<test::FakeProvider>();
  auto analytics = test::enabled_analytics({provider});
  analytics->enabled->store(false);
  lib::install_crash_hook(analytics);
  util::panicked(boom());
  // Disabled by having no provider (an empty analytics key) reports nothing either.
  lib::install_crash_hook(analytics::Analytics::disabled());
  util::panicked(boom());

  EXPECT_TRUE(provider->events().empty());
  EXPECT_TRUE(provider->flush_limits().empty());
  EXPECT_EQ(previous(), (std::vector<std::string>{"boom", "boom"}));
}

TEST_F(CrashHookTest, APanicInsideAReportIsPassedOnWithoutASecondReport) {
  auto provider = std::make_shared<test::FakeProvider>();
  provider->on_flush([] { throw std::logic_error("while reporting"); });
  lib::install_crash_hook(test::enabled_analytics({provider}));

  util::panicked(boom());

  EXPECT_EQ(provider->names(), (std::vector<std::string>{"exception"}));
  EXPECT_EQ(previous(), (std::vector<std::string>{"while reporting", "boom"}));
  // The guard is per report: the next panic is reported again.
  provider->on_flush(nullptr);
  util::panicked(boom());
  EXPECT_EQ(provider->names().size(), 2u);
}

// The first provider throws while the crash is recorded: it is skipped, its
// exception goes on to the previous hook, and the second provider still gets
// the report and every provider its flush.
TEST_F(CrashHookTest, AProviderThatThrowsIsSkippedAndTheOthersStillGetTheReportAndTheFlush) {
  struct Case {
    const char* name;
    bool in_capture;  // else in its flush
    std::vector<std::string> journal;
  };
  const std::vector<Case> cases{
      {"capture", true, {"second capture exception", "first flush", "second flush"}},
      {"flush",
       false,
       {"first capture exception", "second capture exception", "first flush", "second flush"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case's crash hook goes in front of a fresh recording hook.
    SetUp();
    {
      std::lock_guard lock(mutex_);
      previous_.clear();
    }
    auto journal = std::make_shared<std::vector<std::string>>();
    auto first = std::make_shared<test::FakeProvider>("first", journal);
    auto second = std::make_shared<test::FakeProvider>("second", journal);
    const auto throw_it = [] { throw std::logic_error("provider failed"); };
    if (c.in_capture) {
      first->on_capture(throw_it);
    } else {
      first->on_flush(throw_it);
    }
    lib::install_crash_hook(test::enabled_analytics({first, second}));

    util::panicked(boom());

    EXPECT_EQ(*journal, c.journal);
    EXPECT_EQ(second->names(), (std::vector<std::string>{"exception"}));
    EXPECT_TRUE(flushed_once_within_the_limit(*first));
    EXPECT_TRUE(flushed_once_within_the_limit(*second));
    EXPECT_EQ(previous(), (std::vector<std::string>{"provider failed", "boom"}));
  }
}

// File-system errors carry raw bytes; the report is still written, once.
TEST_F(CrashHookTest, AMessageThatIsNotUtf8IsStillReported) {
  auto provider = std::make_shared<test::FakeProvider>();
  lib::install_crash_hook(test::enabled_analytics({provider}));

  util::panicked(util::panic_info(
      std::make_exception_ptr(std::runtime_error("bad name \xff\xfe in /srv/\xff")), "test"));

  ASSERT_EQ(provider->names(), (std::vector<std::string>{"exception"}));
  const auto report = provider->events()[0];
  EXPECT_NO_THROW((void)report.dump());
  EXPECT_EQ(report["properties"]["message"], "bad name \uFFFD\uFFFD in <path>");
  EXPECT_EQ(provider->flush_limits().size(), 1u);
  EXPECT_EQ(previous().size(), 1u);
}

// Runs `body` on a thread of its own; false when it has not returned within
// `limit` (a deadlocked body is then left behind rather than hang the test).
bool returns_within(std::function<void()> body, std::chrono::seconds limit) {
  auto done = std::make_shared<std::promise<void>>();
  auto ended = done->get_future();
  std::thread([body = std::move(body), done] {
    body();
    done->set_value();
  }).detach();
  return ended.wait_for(test::scaled(limit)) == std::future_status::ready;
}

TEST_F(CrashHookTest, APanicUnderThisThreadsIdentityLockRecordsNothingAndOnlyFlushes) {
  auto provider = std::make_shared<test::FakeProvider>();
  auto analytics = test::enabled_analytics({provider});
  lib::install_crash_hook(analytics);
  // A provider that panics inside capture: the hook runs on the capturing
  // thread, which holds the identity lock.
  provider->on_capture([&provider] {
    provider->on_capture(nullptr);
    util::panicked(boom());
  });
  ASSERT_TRUE(returns_within([&] { analytics->track(analytics::event::Event::app_started()); }, 120s))
      << "the panic hook waited for a lock its own thread holds";
  EXPECT_EQ(provider->names(), (std::vector<std::string>{"app_started"}));
  EXPECT_TRUE(flushed_once_within_the_limit(*provider));
  EXPECT_EQ(previous(), (std::vector<std::string>{"boom"}));
}

TEST_F(CrashHookTest, APanicWaitsForAnotherThreadsIdentityLockOnlySoLong) {
  auto provider = std::make_shared<test::FakeProvider>();
  auto analytics = test::enabled_analytics({provider});
  lib::install_crash_hook(analytics, 2000ms, 100ms);
  std::promise<void> inside, go_on;
  auto go = go_on.get_future().share();
  provider->on_capture([&inside, go] {
    inside.set_value();
    go.wait();
  });
  std::thread holder([&] { analytics->track(analytics::event::Event::app_started()); });
  inside.get_future().wait();
  provider->on_capture(nullptr);

  ASSERT_TRUE(returns_within([] { util::panicked(boom()); }, 120s));
  EXPECT_EQ(provider->flush_limits().size(), 1u) << "what was queued is still flushed";
  EXPECT_EQ(previous(), (std::vector<std::string>{"boom"}));

  go_on.set_value();
  holder.join();
  EXPECT_EQ(provider->names(), (std::vector<std::string>{"app_started"}));
}

TEST_F(CrashHookTest, ThreadBoundariesHandEscapedExceptionsToTheHook) {
  auto provider = std::make_shared<test::FakeProvider>();
  lib::install_crash_hook(test::enabled_analytics({provider}));

  {
    shell::TaskPool pool(1);
    pool.spawn([] { throw std::runtime_error("from a task"); });
  }
  ASSERT_TRUE(util::spawn_detached("quillmere-test", [] { throw std::runtime_error("from a thread"); }));
  ASSERT_TRUE(wait_previous(2));

  // A listing that throws takes the scan thread down: the scan fails as
  // "the scan thread panicked" and the panic is reported.
  auto fs = std::make_shared<test::FakeFs>();
  fs->add_dir("/r");
  fs->add_dir("/r/a");
  fs->throw_on_listing("/r/a");
  std::promise<void> finished;
  auto builder = disk::TreeBuilder::new_with_fs("/r", [&] { finished.set_value(); }, fs);
  ASSERT_TRUE(disk::TreeBuilder::trigger_rebuild(builder, std::nullopt));
  ASSERT_EQ(finished.get_future().wait_for(test::scaled(60s)), std::future_status::ready);
  ASSERT_TRUE(wait_previous(3));

  auto messages = previous();
  std::sort(messages.begin(), messages.begin() + 2);
  EXPECT_EQ(messages[0], "from a task");
  EXPECT_EQ(messages[1], "from a thread");
  EXPECT_EQ(provider->names().size(), 3u);
  EXPECT_EQ(builder->state()->kind, disk::TreeBuilderState::Kind::Error);
}

TEST(CrashHookDeath, AnExceptionThatEscapesEverythingIsReportedBeforeTheProcessEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        util::set_panic_hook([](const util::PanicInfo& info) {
          std::fprintf(stderr, "previous hook: %s (%s)\n", info.message.c_str(), info.kind.c_str());
        });
        lib::install_crash_hook(analytics::Analytics::disabled());
        lib::install_terminate_handler();
        std::thread([] { throw std::out_of_range("escaped"); }).join();
      },
      "previous hook: escaped \\(std::out_of_range\\)");
}

}  // namespace
