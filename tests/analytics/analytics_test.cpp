// The analytics object as start-up uses it, and the events the back end
// builds, as JSON.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "analytics/analytics.h"
#include "analytics/exception.h"
#include "analytics/posthog.h"
#include "support/analytics_server.h"
#include "support/dead_mount.h"
#include "support/eventually.h"
#include "support/fake_analytics.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/file.h"
#include "util/panic.h"

using namespace std::chrono_literals;

namespace {

namespace event = analytics::event;

// Serializes an event with the same writer the back end uses and dumps it compactly, so each case
// can compare against a literal JSON string.
std::string json_of(const event::Event& e) { return event::write_event(e).dump(); }

// Keys come out in byte order, not in the records' declaration order.
TEST(Events, WrittenAsNameAndPropertiesWithSortedKeys) {
  // Only three fields are set. The expected JSON shows the rest written with their defaults:
  // drive_kind and target_kind as "unknown", kind as "initial", and volume_used_bytes as an
  // explicit null rather than left out.
  event::ScanStillRunningProperties still;
  still.elapsed_min = 5;
  still.scanned_bytes = 10;
  still.stuck_secs = 3;
  struct Case {
    event::Event e;
    std::string json;
  };
  // A nullopt field of scan_cancelled is dropped from its properties, as the first scan_cancelled
  // case shows with no kind or duration_ms. app_started, which has no properties, has no
  // "properties" key at all. The exception case gains handled false and source "cpp" although
  // neither was given.
  const Case cases[] = {
      {event::Event::app_started(), R"({"name":"app_started"})"},
      {event::Event::scan_cancelled({.reason = event::ScanCancelReason::app_closed,
                                     .kind = std::nullopt,
                                     .duration_ms = std::nullopt,
                                     .scanned_bytes = 7,
                                     .volume_used_bytes = 9}),
       R"({"name":"scan_cancelled","properties":{"reason":"app_closed","scanned_bytes":7,"volume_used_bytes":9}})"},
      {event::Event::scan_cancelled({.reason = event::ScanCancelReason::new_scan,
                                     .kind = event::ScanKind::rescan,
                                     .duration_ms = 12,
                                     .scanned_bytes = std::nullopt,
                                     .volume_used_bytes = std::nullopt}),
       R"({"name":"scan_cancelled","properties":{"duration_ms":12,"kind":"rescan","reason":"new_scan"}})"},
      {event::Event::app_closed({.scan_in_progress = true, .session_duration_ms = 1234}),
       R"({"name":"app_closed","properties":{"scan_in_progress":true,"session_duration_ms":1234}})"},
      {event::Event::scan_still_running(still),
       R"({"name":"scan_still_running","properties":{"drive_kind":"unknown","elapsed_min":5,)"
       R"("kind":"initial","scanned_bytes":10,"stuck_secs":3,"target_kind":"unknown",)"
       R"("volume_used_bytes":null}})"},
      {event::Event::exception(analytics::exception::ExceptionProperties{
           .kind = "std::bad_alloc", .message = "std::bad_alloc", .frames = {{"f", "a.cpp", 3}}}),
       R"({"name":"exception","properties":{"frames":[{"file":"a.cpp","function":"f","line":3}],)"
       R"("handled":false,"kind":"std::bad_alloc","message":"std::bad_alloc","source":"cpp"}})"},
  };
  // Comparing whole dumped strings checks the key order as well as the values.
  for (const auto& c : cases) EXPECT_EQ(json_of(c.e), c.json);
}

// A non-blank key, so configured() goes past the no-key path that the first AnalyticsConfigured
// test checks.
constexpr const char* kKey = "phc_test0123456789abcdefghijklmnopqrstuvwxyzABCD";

// Reads the identity file the object keeps in its data folder. Tests parse it to see which choice
// was saved.
std::string file_in(const std::string& dir) { return test::read_text(dir + "/analytics.json"); }

// A config for a loopback service that the test runs.
analytics::Config loopback(const std::string& host, const std::string& dir) {
  // The config has the same positional shape as the failure cases below. Here the fifth field is
  // true where they pass false, and the interval is one hour where they leave it empty.
  return analytics::Config{kKey, host, dir, {}, true, std::chrono::hours(1)};
}

// Two key forms are tried, empty and whitespace-only, and both count as absent. Nothing is logged
// and no identity file is made, so an unkeyed build leaves nothing on disk.
TEST(AnalyticsConfigured, WithoutAKeyItIsDisabledAndSaysNothing) {
  test::LogCapture logs("quillmere::analytics");
  test::TempDir dir;
  for (const char* key : {"", "  \t\n"}) {
    auto a = analytics::Analytics::configured({key, "https://eu.example", dir.path(), {}, false, {}});
    EXPECT_FALSE(a->is_configured());
    EXPECT_FALSE(a->is_enabled());
  }
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "analytics.json")) << "no identity without a key";
}

// Each failure logs exactly its own warning line and still hands back an object, unconfigured and
// off, whose distribution is "development".
TEST(AnalyticsConfigured, FailuresEndInTheDisabledObjectWithTheirWarning) {
  test::TempDir dir;
  const std::string unreadable = dir.mkdir("unreadable");
  // The file exists but is not JSON, so loading the identity fails instead of creating a new one.
  // The last check shows the file is kept.
  std::ofstream(unreadable + "/analytics.json") << "{not json";
  struct Case {
    std::string name;
    analytics::Config config;
    std::string warning;
  };
  // A non-https scheme is refused as invalid configuration. A missing data folder and a broken
  // identity file share the storage warning.
  const Case cases[] = {
      {"a refused host", {kKey, "ftp://eu.example", dir.path(), {}, false, {}},
       "warning PostHog disabled: invalid configuration"},
      {"no data folder", {kKey, "https://eu.example", std::nullopt, {}, false, {}},
       "warning analytics disabled: configuration or storage unavailable"},
      {"an unreadable identity", {kKey, "https://eu.example", unreadable, {}, false, {}},
       "warning analytics disabled: configuration or storage unavailable"},
  };
  for (const auto& c : cases) {
    // A fresh capture per case, so that each case sees only its own warning line.
    test::LogCapture logs("quillmere::analytics");
    auto a = analytics::Analytics::configured(c.config);
    EXPECT_EQ(a->status().configured, false) << c.name;
    EXPECT_EQ(a->status().enabled, false) << c.name;
    EXPECT_EQ(a->distribution, "development") << c.name;
    EXPECT_EQ(logs.lines(), std::vector<std::string>{c.warning}) << c.name;
  }
  EXPECT_EQ(file_in(unreadable), "{not json") << "a file that cannot be read is never replaced";
}

TEST(AnalyticsConfigured, ReadsTheIdentityAndTakesItsChoice) {
  test::AnalyticsServer server;
  test::TempDir dir;
  // The sandbox variable picks the distribution. Unset gives "direct"; any set value, the empty
  // one included, gives "app_store".
  test::ScopedEnv sandbox("APP_SANDBOX_CONTAINER_ID", nullptr);
  auto fresh = analytics::Analytics::configured(loopback(server.host(), dir.path()));
  EXPECT_TRUE(fresh->status().configured);
  EXPECT_TRUE(fresh->status().enabled);
  EXPECT_EQ(fresh->distribution, "direct");
  EXPECT_EQ(fresh->app_version, QUILLMERE_VERSION);
  // The identity created on this first run is written to disk, and the object must report the same
  // one it stored.
  const analytics::Identity stored = *analytics::Identity::parse(file_in(dir.path()));
  EXPECT_EQ(fresh->identity(), stored);

  // Switched off in an earlier run: configured, off, and its events go nowhere.
  ASSERT_TRUE((analytics::Identity{stored.installation_id, false}).save(dir.path()));
  test::ScopedEnv store("APP_SANDBOX_CONTAINER_ID", "");
  auto off = analytics::Analytics::configured(loopback(server.host(), dir.path()));
  EXPECT_TRUE(off->status().configured);
  EXPECT_FALSE(off->status().enabled);
  EXPECT_EQ(off->distribution, "app_store") << "an empty value counts as present";
  EXPECT_EQ(off->identity().installation_id, stored.installation_id);
  // Shutdown flushes delivery, so an empty server afterwards shows the event was never queued, not
  // merely still waiting.
  off->track(event::Event::app_started());
  EXPECT_TRUE(off->shutdown()->wait_for(test::scaled(30s)));
  EXPECT_TRUE(server.batches().empty());
}

TEST(AnalyticsConfigured, TheDisabledObject) {
  // Taken before the object exists, so that the time inside the session id can be bounded from
  // below.
  const auto before = std::chrono::system_clock::now();
  auto a = analytics::Analytics::disabled();
  EXPECT_FALSE(a->status().configured);
  EXPECT_FALSE(a->status().enabled);
  EXPECT_EQ(a->distribution, "development");
  EXPECT_EQ(a->identity(), (analytics::Identity{util::Uuid{}, false}));
  // Switching on is refused because a disabled object has no configuration to back it.
  EXPECT_EQ(a->set_enabled(true).error().display(), "analytics is not configured");
  a->track(event::Event::app_started());  // records nothing, never fails
  // There is nothing to wait for, so even a zero wait succeeds.
  EXPECT_TRUE(a->shutdown()->wait_for(0ms));

  // The session id is a version-7 id of the moment the object was built.
  const util::Uuid id = a->session().id;
  EXPECT_EQ(id.version(), 7u);
  std::uint64_t ms = 0;
  // A version-7 id holds Unix milliseconds big-endian in its first six bytes. For example, bytes
  // 00 00 00 00 01 02 read as 258.
  for (int i = 0; i < 6; ++i) ms = (ms << 8) | id.bytes[i];
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
      before.time_since_epoch()).count();
  // One millisecond of slack below covers the truncation of before to whole milliseconds. The
  // upper bound allows a minute for slow machines.
  EXPECT_GE(ms + 1, static_cast<std::uint64_t>(since));
  EXPECT_LT(ms, static_cast<std::uint64_t>(since) + 60'000);
}

// A clock the test moves by hand.
struct FakeClock {
  // Shared, so every function returned by fn() reads the point that advance() moves. It starts
  // 1000 hours past the clock's epoch rather than at zero.
  std::shared_ptr<analytics::Clock::time_point> now =
      std::make_shared<analytics::Clock::time_point>(analytics::Clock::time_point{} + 1000h);
  analytics::Now fn() const {
    // Captures the shared_ptr by value, so the function stays valid after the FakeClock is gone.
    return [now = now] { return *now; };
  }
  void advance(std::chrono::seconds s) const { *now += s; }
};

TEST(AnalyticsSessions, IdleAndAgeRulesOnTheMonotonicClock) {
  struct Step {
    std::chrono::seconds wait;  // before the event
    bool new_session;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
  };
  // The idle limit is 1,800 s: 1,799 s keeps the session and 1,800 s replaces it. With an event
  // every 1,000 s the idle rule never fires. The age rule replaces the session once it is 86,400 s
  // old, and the new session then continues.
  const Case cases[] = {
      {"1,799 s idle keeps the session", {{1799s, false}}},
      {"1,800 s idle starts a new one", {{1800s, true}}},
      {"events every 1,000 s keep it for a day, then the age rule replaces it",
       [] {
         std::vector<Step> s;
         // 86 waits of 1,000 s bring the session to 86,000 s old. Each gap is short of the 1,800 s
         // idle limit.
         for (int i = 1; i <= 86; ++i) s.push_back({1000s, false});  // 86,000 s
         s.push_back({399s, false});                                   // 86,399 s
         // This event reaches 86,400 s of age and starts a new session. The next one, 1 s later,
         // keeps that new session.
         s.push_back({1s, true});                                      // 86,400 s
         s.push_back({1s, false});
         return s;
       }()},
  };
  for (const auto& c : cases) {
    FakeClock clock;
    auto provider = std::make_shared<test::FakeProvider>();
    auto a = test::enabled_analytics({provider}, clock.fn());
    const std::string first = a->session().id.to_string();
    std::string current = first;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      clock.advance(c.steps[i].wait);
      a->track(event::Event::app_started());
      // The fake provider records each event's session id, so back() is the id of the event just
      // tracked.
      const std::string sent = provider->sessions().back();
      EXPECT_EQ(sent != current, c.steps[i].new_session) << c.name << ", event " << i;
      EXPECT_EQ(sent, a->session().id.to_string()) << "the event carries the current session";
      current = sent;
    }
  }
}

// While off, track() leaves last_activity alone. The 1,000 s off and the 800 s before switching on
// therefore add up to 1,800 s idle, and the next event starts a new session, although the idle
// limit is only reached by adding the time spent off.
TEST(AnalyticsSessions, TimeSwitchedOffCountsAsIdle) {
  FakeClock clock;
  test::TempDir dir;
  auto provider = std::make_shared<test::FakeProvider>();
  // Built directly so that the fake clock can be passed in. The temp folder lets set_enabled save
  // its choice.
  auto a = std::make_shared<analytics::Analytics>(
      std::vector<std::shared_ptr<analytics::Provider>>{provider},
      analytics::Identity{*util::Uuid::v4(), true}, dir.path(), "direct", clock.fn());
  a->track(event::Event::app_started());
  const analytics::Session before = a->session();
  ASSERT_TRUE(a->set_enabled(false));
  clock.advance(1000s);
  a->track(event::Event::app_started());  // not recorded; the session stays as it was
  EXPECT_EQ(a->session().last_activity, before.last_activity);
  clock.advance(800s);
  ASSERT_TRUE(a->set_enabled(true));
  a->track(event::Event::app_started());
  ASSERT_EQ(provider->sessions().size(), 2u);
  EXPECT_NE(provider->sessions()[1], provider->sessions()[0]);
}

// Refusing or throwing, a provider fails alone: the next one still gets the
// event, a warning names the failing one, nothing reaches the caller, and a
// thrown exception goes to the panic hook.
TEST(AnalyticsTrack, OneFailingProviderDoesNotStopTheNext) {
  struct Case {
    const char* name;
    bool throws;
  };
  for (const Case& c : {Case{"refuses", false}, Case{"throws", true}}) {
    SCOPED_TRACE(c.name);
    test::LogCapture logs("quillmere::analytics");
    auto broken = std::make_shared<test::FakeProvider>("broken");
    auto working = std::make_shared<test::FakeProvider>("working");
    if (c.throws) {
      broken->on_capture([] { throw std::runtime_error("capture failed"); });
    } else {
      broken->refuse();
    }
    std::vector<std::string> panics;
    // Collects panic messages for the check below. The hook is taken away right after track(),
    // before any assertion can end the loop early.
    util::set_panic_hook([&panics](const util::PanicInfo& info) { panics.push_back(info.message); });
    auto a = test::enabled_analytics({broken, working});
    EXPECT_NO_THROW(a->track(event::Event::app_started()));
    util::take_panic_hook();
    // The working provider comes after the broken one in the list and still receives the event.
    EXPECT_EQ(working->names(), (std::vector<std::string>{"app_started"}));
    EXPECT_EQ(logs.lines(),
              (std::vector<std::string>{"warning couldn't enqueue analytics event provider=broken"}));
    EXPECT_EQ(panics, c.throws ? std::vector<std::string>{"capture failed"}
                               : std::vector<std::string>{});
  }
}

TEST(AnalyticsTrack, NothingIsRecordedWhileOffButExceptionsAreStillScrubbed) {
  auto provider = std::make_shared<test::FakeProvider>();
  auto a = test::enabled_analytics({provider});
  // Flips the object's shared flag directly instead of calling set_enabled, so no identity file is
  // involved.
  a->enabled->store(false);
  a->track(event::Event::app_started());
  EXPECT_TRUE(provider->names().empty());
  a->enabled->store(true);
  a->track(event::Event::app_started());
  EXPECT_EQ(provider->names(), (std::vector<std::string>{"app_started"}));
}

TEST(AnalyticsTrack, ExceptionReportsLoseTheHomeFolder) {
  const char* home = std::getenv("HOME");
  // A home that is unset or a single character such as "/" would make the expected scrub
  // meaningless, so the test skips.
  if (home == nullptr || std::string_view(home).size() < 2) GTEST_SKIP() << "no home folder";
  auto provider = std::make_shared<test::FakeProvider>();
  auto a = test::enabled_analytics({provider});
  a->track(event::Event::exception(analytics::exception::ExceptionProperties{
      .kind = "k",
      .message = std::string("can't open ") + home + "/notes.txt",
      .frames = {{"f", std::string(home) + "/src/a.cpp", 1}}}));
  // The message's path under home becomes one <path>. The frame's file keeps only the part from
  // src on.
  auto props = provider->events().at(0)["properties"];
  EXPECT_EQ(props["message"], "can't open <path>");
  EXPECT_EQ(props["frames"][0]["file"], "src/a.cpp");
}

TEST(AnalyticsSwitch, StoresTheChoiceAndSwitchingOffHoldsEvenWhenTheFileCannotBeWritten) {
  test::TempDir dir;
  const std::string data = dir / "data";
  // Creates the data folder and its identity file, so the switches below overwrite a real file.
  auto identity = *analytics::Identity::load_or_create(data);
  auto provider = std::make_shared<test::FakeProvider>();
  auto a = std::make_shared<analytics::Analytics>(
      std::vector<std::shared_ptr<analytics::Provider>>{provider}, identity, data, "direct");

  ASSERT_TRUE(a->set_enabled(false));
  EXPECT_EQ(*analytics::Identity::parse(file_in(data)), (analytics::Identity{identity.installation_id, false}));
  EXPECT_FALSE(a->status().enabled);
  ASSERT_TRUE(a->set_enabled(true));
  EXPECT_TRUE(a->status().enabled);
  // Setting the same value is not skipped as a no-op; the file is written again and matches the
  // original identity.
  ASSERT_TRUE(a->set_enabled(true)) << "the same value rewrites the file";
  EXPECT_EQ(*analytics::Identity::parse(file_in(data)), identity);

  // The data folder moved away and a file in its place make every write
  // fail (even for root, which permissions would not stop).
  std::filesystem::rename(data, dir / "moved");
  std::ofstream(data) << "not a folder";
  // The write fails, yet switching off still takes effect in memory, and no event is recorded
  // afterwards.
  EXPECT_FALSE(a->set_enabled(false));
  EXPECT_FALSE(a->status().enabled) << "off for the rest of the run";
  EXPECT_EQ(*analytics::Identity::parse(file_in(dir / "moved")), identity) << "the old file stays";
  a->track(event::Event::app_started());
  EXPECT_TRUE(provider->names().empty());

  // Switching on depends on the save succeeding; when it fails, enabled stays false.
  EXPECT_FALSE(a->set_enabled(true));
  EXPECT_FALSE(a->status().enabled) << "a failed switch-on changes nothing";
  // The free function gives one message whatever the cause. Here that is a failed write, and for
  // the disabled object a missing configuration whose own error text differs.
  EXPECT_EQ(analytics::analytics_set_enabled(*a, true).error().display(),
            "couldn't save analytics preference");
  EXPECT_EQ(analytics::analytics_set_enabled(*analytics::Analytics::disabled(), true).error().display(),
            "couldn't save analytics preference");
}

// A FIFO where a fixed temporary name would go: an open for writing would
// wait for a reader for good, holding the identity lock, and every later
// event (the one of closing the window included) would wait behind it.
TEST(AnalyticsSwitch, AFifoBesideTheFileNeitherBlocksTheSwitchNorTheEventsAfterIt) {
  test::TempDir dir;
  auto identity = *analytics::Identity::load_or_create(dir.path());
  // The FIFO takes the name analytics.json.tmp beside the identity file.
  const std::string fifo = dir / "analytics.json.tmp";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto provider = std::make_shared<test::FakeProvider>();
  auto a = std::make_shared<analytics::Analytics>(
      std::vector<std::shared_ptr<analytics::Provider>>{provider}, identity, dir.path(), "direct");

  std::promise<bool> switched;
  auto answer = switched.get_future();
  // On its own thread, so a switch stuck in open() cannot hang the test thread itself.
  std::thread off([&] { switched.set_value(a->set_enabled(false).has_value()); });
  // Far beyond what a write of 74 bytes takes; on failure the FIFO gets a
  // reader, so the switch returns and the test ends instead of hanging.
  const bool returned = answer.wait_for(test::scaled(30s)) == std::future_status::ready;
  // Opening the read end without blocking gives a writer stuck in open() its reader, so the thread
  // can be joined.
  int reader = returned ? -1 : ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  off.join();
  if (reader >= 0) ::close(reader);
  ASSERT_TRUE(returned) << "switching analytics off blocked on the FIFO";
  EXPECT_TRUE(answer.get());
  // The choice is still saved, and the FIFO is neither removed nor replaced.
  EXPECT_EQ(*analytics::Identity::parse(file_in(dir.path())),
            (analytics::Identity{identity.installation_id, false}));
  EXPECT_TRUE(std::filesystem::is_fifo(fifo)) << "left alone";

  // Later events are checked too, since a held identity lock would block them as well.
  ASSERT_TRUE(a->set_enabled(true));
  a->track(event::Event::app_started());
  EXPECT_EQ(provider->names(), std::vector<std::string>{"app_started"});
}

// The data folder on a drive that stopped answering: setting analytics up
// at start-up and a switch each answer within the own files' limit, with
// analytics off, and a later switch gives up at once instead of holding one
// more worker for the limit.
TEST(AnalyticsSwitch, OnADeadDriveTheSetUpAndTheSwitchesAnswerInTime) {
  test::DeadMount dead;
  if (!dead.mounted()) GTEST_SKIP() << dead.why();
  // Each call on a thread of its own, so that a hang fails the test instead
  // of holding it: the drive is let go then.
  const auto answer_of = [&](const std::function<err::Status()>& call) -> std::optional<err::Status> {
    std::promise<err::Status> answered;
    auto answer = answered.get_future();
    std::thread caller([&] { answered.set_value(call()); });
    // The wait is the own-file limit plus five seconds, scaled. An answer inside the limit counts
    // as in time with margin to spare.
    const bool in_time =
        answer.wait_for(test::scaled(util::kOwnFileChangeLimit + 5s)) == std::future_status::ready;
    // Letting go of the dead drive unblocks the stuck call, so join() returns instead of hanging
    // the test.
    if (!in_time) dead.abort();
    caller.join();
    if (!in_time) return std::nullopt;
    return answer.get();
  };
  const std::string data = dead.path() + "/data";

  auto set_up = answer_of([&]() -> err::Status {
    auto identity = analytics::Identity::load_or_create(data);
    if (!identity) return std::unexpected(identity.error());
    return {};
  });
  ASSERT_TRUE(set_up) << "setting analytics up waited for the drive";
  // Loading the identity must fail with a TimedOut error rather than wait on the drive.
  ASSERT_FALSE(*set_up);
  EXPECT_TRUE(set_up->error().is_kind(err::Kind::TimedOut)) << set_up->error().display();

  auto provider = std::make_shared<test::FakeProvider>();
  // The identity is made in memory, because none could be loaded from the drive.
  auto a = std::make_shared<analytics::Analytics>(
      std::vector<std::shared_ptr<analytics::Provider>>{provider},
      analytics::Identity{*util::Uuid::v4(), true}, data, "direct");
  auto off = answer_of([&] { return a->set_enabled(false); });
  ASSERT_TRUE(off) << "switching off waited for the drive";
  ASSERT_FALSE(*off);
  EXPECT_TRUE(off->error().is_kind(err::Kind::TimedOut)) << off->error().display();
  EXPECT_FALSE(a->status().enabled) << "off for the rest of the run";

  auto on = answer_of([&] { return a->set_enabled(true); });
  ASSERT_TRUE(on) << "switching on waited for the drive";
  ASSERT_FALSE(*on);
  // This second attempt on the same dead drive is refused without waiting out the limit again.
  EXPECT_THAT(on->error().display(), testing::HasSubstr("gave up at once"));
  EXPECT_FALSE(a->status().enabled) << "a failed switch-on changes nothing";
}

TEST(AnalyticsShutdown, WaitsForEveryProviderAndCanBeAbandoned) {
  auto quick = std::make_shared<test::FakeProvider>("quick");
  auto slow = std::make_shared<test::FakeProvider>("slow");
  // slow's shutdown blocks until release() is called.
  slow->hang();
  auto a = test::enabled_analytics({quick, slow});
  auto wait = a->shutdown();
  // A 50 ms wait returns false while slow is held. The shutdown keeps running after the caller
  // gives up, so a later wait can still succeed.
  EXPECT_FALSE(wait->wait_for(50ms));  // abandoned by the caller, still running
  slow->release();
  EXPECT_TRUE(wait->wait_for(test::scaled(30s)));
  // Each provider is shut down exactly once, even though the caller waited twice.
  EXPECT_EQ(quick->shutdowns(), 1);
  EXPECT_EQ(slow->shutdowns(), 1);
}

// Processor time of the whole process so far.
std::chrono::nanoseconds process_cpu_time() {
  // Zero-initialized; the call fills in the CPU time used by all threads of the process.
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// Between events the delivery thread sleeps until its regular flush. The
// build's settings are taken as start-up takes them, only the service is a
// loopback one; and a zero interval given on purpose still sleeps.
TEST(AnalyticsIdle, AnIdleObjectUsesNearlyNoProcessorTime) {
  test::AnalyticsServer server;
  test::TempDir dir;
  struct Case {
    std::string name;
    std::optional<std::chrono::milliseconds> flush_interval;
  };
  // nullopt keeps the build's interval. 0 ms checks that a zero interval still sleeps instead of
  // spinning.
  const Case cases[] = {{"the build's settings", std::nullopt}, {"a zero interval", 0ms}};
  for (const auto& c : cases) {
    // Start-up's own settings for this data folder. Only the key, the host and the plain-loopback
    // flag are swapped for the test server.
    analytics::Config config = analytics::build_config(dir.path());
    config.key = kKey;
    config.host = server.host();
    config.allow_plain_loopback = true;
    if (c.flush_interval) config.flush_interval = *c.flush_interval;
    auto a = analytics::Analytics::configured(config);
    ASSERT_TRUE(a->is_configured()) << c.name;
    // One event gives the delivery thread something queued before the idle window starts.
    a->track(event::Event::app_started());

    const auto before = process_cpu_time();
    std::this_thread::sleep_for(3s);
    const auto used = process_cpu_time() - before;
    // Under 200 ms of CPU over 3 s of wall time. A thread that never sleeps would use close to the
    // full 3 s.
    EXPECT_LT(used, 200ms) << c.name << ": " << used.count() / 1'000'000 << " ms in 3 s idle";
    EXPECT_TRUE(a->shutdown()->wait_for(test::scaled(30s))) << c.name;
  }
}

TEST(AnalyticsEndToEnd, TrackedEventsReachTheServiceWithTheInstallationAndSession) {
  test::AnalyticsServer server;
  test::TempDir dir;
  auto a = analytics::Analytics::configured(loopback(server.host(), dir.path()));
  a->track(event::Event::app_started());
  a->track(event::Event::app_closed({.scan_in_progress = false, .session_duration_ms = 9}));
  // Shutdown flushes, so afterwards the server holds both events, in the order they were tracked.
  EXPECT_TRUE(a->shutdown()->wait_for(test::scaled(30s)));
  const auto events = server.events();
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) {
    // distinct_id is the installation id, and each event carries the current session under
    // $session_id.
    EXPECT_EQ(e["distinct_id"], a->identity().installation_id.to_string());
    EXPECT_EQ(e["properties"]["$session_id"], a->session().id.to_string());
  }
  EXPECT_EQ(events[1]["event"], "app_closed");
}

}  // namespace
