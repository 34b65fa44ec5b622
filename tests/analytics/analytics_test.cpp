// The analytics object as start-up uses it, and the events the back end
// builds, as JSON.
#include <gtest/gtest.h>

#include <chrono>

#include "analytics/analytics.h"
#include "analytics/exception.h"
#include "support/fake_analytics.h"

using namespace std::chrono_literals;

namespace {

namespace event = analytics::event;

std::string json_of(const event::Event& e) { return event::write_event(e).dump(); }

// Keys come out in byte order, not in the records' declaration order.
TEST(Events, WrittenAsNameAndPropertiesWithSortedKeys) {
  event::ScanStillRunningProperties still;
  still.elapsed_min = 5;
  still.scanned_bytes = 10;
  still.stuck_secs = 3;
  struct Case {
    event::Event e;
    std::string json;
  };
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
       R"("handled":false,"kind":"std::bad_alloc","message":"std::bad_alloc","source":"native"}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_of(c.e), c.json);
}

TEST(Analytics, AnEmptyKeyYieldsADisabledObjectWithoutProviders) {
  for (const auto& config : {analytics::build_config("/data"), analytics::Config{"", "h", "/d"},
                             analytics::Config{"k", "", "/d"}}) {
    auto a = analytics::Analytics::configured(config);
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(a->is_enabled());
    EXPECT_TRUE(a->providers.empty());
    a->track(event::Event::app_started());  // does nothing, never fails
    EXPECT_TRUE(a->shutdown()->wait_for(0ms));
  }
}

TEST(Analytics, TrackStampsTheSessionAndRespectsTheSwitch) {
  auto provider = std::make_shared<test::FakeProvider>();
  auto a = test::enabled_analytics({provider});
  a->track(event::Event::app_started());
  a->enabled->store(false);
  a->track(event::Event::app_closed({}));
  a->enabled->store(true);
  provider->refuse();
  a->track(event::Event::app_started());  // not queued: logged, not reported
  EXPECT_EQ(provider->names(), (std::vector<std::string>{"app_started"}));
  EXPECT_EQ(provider->sessions(), (std::vector<std::string>{"session-1"}));
}

TEST(Analytics, ExceptionReportsLoseTheHomeFolder) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || std::string_view(home).size() < 2) GTEST_SKIP() << "no home folder";
  auto provider = std::make_shared<test::FakeProvider>();
  auto a = test::enabled_analytics({provider});
  a->track(event::Event::exception(analytics::exception::ExceptionProperties{
      .kind = "k",
      .message = std::string("can't open ") + home + "/notes.txt",
      .frames = {{"f", std::string(home) + "/src/a.cpp", 1}}}));
  auto props = provider->events().at(0)["properties"];
  EXPECT_EQ(props["message"], "can't open ~/notes.txt");
  EXPECT_EQ(props["frames"][0]["file"], "~/src/a.cpp");
}

TEST(Analytics, ShutdownWaitsForEveryProviderAndCanBeAbandoned) {
  auto quick = std::make_shared<test::FakeProvider>("quick");
  auto slow = std::make_shared<test::FakeProvider>("slow");
  slow->hang();
  auto a = test::enabled_analytics({quick, slow});
  auto wait = a->shutdown();
  EXPECT_FALSE(wait->wait_for(50ms));  // abandoned by the caller, still running
  slow->release();
  EXPECT_TRUE(wait->wait_for(30s));
  EXPECT_EQ(quick->shutdowns(), 1);
  EXPECT_EQ(slow->shutdowns(), 1);
}

}  // namespace
