// The delivery client and the PostHog provider against real loopback peers:
// batches, the shutdown drain, a full queue, the switch, failures, limits of
// the crash flush and TLS; and the service's form of each report.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "analytics/posthog.h"
#include "support/analytics_server.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

namespace event = analytics::event;
namespace posthog = analytics::posthog;
using Steady = std::chrono::steady_clock;

constexpr const char* kKey = "phc_test0123456789abcdefghijklmnopqrstuvwxyzABCD";

// Fixes the report's context: version, platform, distribution, then the uuid sent as distinct_id
// and the uuid sent as $session_id.
analytics::Report report_of(event::Event e) {
  return analytics::Report{std::move(e), "1.2.3", "linux", "direct",
                           *util::Uuid::parse("0b8c2e4a-1f3d-4c5b-9a7e-6d2f1e0c3b4a"),
                           *util::Uuid::parse("01890a5d-ac96-774b-bcce-b302099a8057")};
}

// A provider over the loopback `host`; the regular flush waits an hour, so
// only the batch size, a flush or the shutdown sends.
std::shared_ptr<posthog::PostHog> provider_for(const std::string& host,
                                               std::shared_ptr<std::atomic<bool>> enabled = nullptr,
                                               std::string ca_file = {}) {
  // With no switch given, the provider gets one that is already on.
  if (!enabled) enabled = std::make_shared<std::atomic<bool>>(true);
  posthog::Tuning tuning{std::move(ca_file), true, 1h};
  auto made = posthog::PostHog::with_host(kKey, host, std::move(enabled), tuning);
  EXPECT_TRUE(made) << made.error().display();
  // A failed creation is recorded as a test failure and returns nullptr.
  return made ? *made : nullptr;
}

void capture_n(posthog::PostHog& provider, int n) {
  for (int i = 0; i < n; ++i) {
    // An ASSERT inside a helper leaves only the helper; the calling test goes on.
    ASSERT_TRUE(provider.capture(report_of(event::Event::app_started())));
  }
}

TEST(PostHogDelivery, TwentyEventsGoAtOnceInOneBatchWithTheirContext) {
  test::AnalyticsServer server;
  auto provider = provider_for(server.host());
  capture_n(*provider, 20);
  // Twenty events fill one batch, so they are sent without a flush; the regular flush waits an
  // hour.
  ASSERT_TRUE(server.wait_events(20, 30s));

  const auto batches = server.batches();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0]["api_key"], kKey);
  for (const json& e : batches[0]["batch"]) {
    EXPECT_EQ(e["event"], "app_started");
    EXPECT_EQ(e["distinct_id"], "0b8c2e4a-1f3d-4c5b-9a7e-6d2f1e0c3b4a");
    EXPECT_TRUE(e["timestamp"].is_string());
    // The sent properties hold $geoip_disable as well, which service_event's five properties
    // (checked below) lack, so it is added when the batch is sent.
    EXPECT_EQ(e["properties"],
              (json{{"$geoip_disable", true},
                    {"$process_person_profile", false},
                    {"$session_id", "01890a5d-ac96-774b-bcce-b302099a8057"},
                    {"app_version", "1.2.3"},
                    {"distribution", "direct"},
                    {"platform", "linux"}}));
  }
  provider->shutdown();
}

TEST(PostHogDelivery, FewerThanABatchWaitForTheShutdownDrain) {
  test::AnalyticsServer server;
  auto provider = provider_for(server.host());
  capture_n(*provider, 19);
  // The pause gives a wrong early send time to arrive before the check.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(server.batches().empty()) << "19 events are no batch yet";
  provider->shutdown();
  EXPECT_EQ(server.events().size(), 19u);
  // Closed now: further events are dropped, flushes return at once.
  capture_n(*provider, 20);
  provider->flush_blocking(2s);
  EXPECT_EQ(server.events().size(), 19u);
}

TEST(PostHogDelivery, TheRegularFlushSendsAQuietSessionsEvents) {
  test::AnalyticsServer server;
  auto made = posthog::PostHog::with_host(kKey, server.host(),
                                          std::make_shared<std::atomic<bool>>(true),
                                          posthog::Tuning{{}, true, 100ms});
  ASSERT_TRUE(made);
  ASSERT_TRUE((*made)->capture(report_of(event::Event::app_started())));
  EXPECT_TRUE(server.wait_events(1, 30s));
  (*made)->shutdown();
}

TEST(PostHogDelivery, AStalledServerNeverHoldsCaptureAndTheQueueStaysBounded) {
  test::AnalyticsServer server;
  server.set_mode(test::AnalyticsServer::Mode::stall);
  posthog::ClientOptions options;
  options.api_key = kKey;
  options.host = server.host();
  options.allow_plain_loopback = true;
  options.flush_interval = 1h;
  // The stalled server holds the delivery request, so the queue cannot empty while the 300
  // captures run.
  options.request_timeout = 60s;  // the stall ends by release, not by time-out
  auto client = posthog::Client::create(options);
  ASSERT_TRUE(client);

  for (int i = 0; i < 300; ++i) (*client)->capture(json{{"event", "e"}, {"distinct_id", "d"}});
  // The queue holds at most 256. The lower bound of 236 allows for one batch of 20 that the
  // delivery thread may have taken from the queue before the stall.
  EXPECT_LE((*client)->queued(), 256u);
  EXPECT_GE((*client)->queued(), 236u);

  server.release();
  (*client)->shutdown();
  const std::size_t arrived = server.events().size();
  // After the release, the stalled batch of 20 and up to 256 queued events can arrive.
  EXPECT_LE(arrived, 256u + 20u);
  EXPECT_GE(arrived, 20u);
  EXPECT_EQ((*client)->queued(), 0u);
}

// A full queue drops the new event, not the waiting ones, and says so once
// for each run of drops.
TEST(PostHogDelivery, AFullQueueDropsTheNewEventWithOneWarningForEachRunOfDrops) {
  test::LogCapture logs("quillmere::analytics::posthog");
  test::AnalyticsServer server;
  posthog::ClientOptions options;
  options.api_key = kKey;
  options.host = server.host();
  options.allow_plain_loopback = true;
  options.flush_interval = 1h;
  options.flush_at = 100;  // only a flush sends
  options.queue_capacity = 5;
  auto made = posthog::Client::create(options);
  ASSERT_TRUE(made);
  posthog::Client& client = **made;
  auto capture = [&](int from, int to) {
    for (int i = from; i < to; ++i) client.capture(json{{"event", "e" + std::to_string(i)}, {"distinct_id", "d"}});
  };

  // Eight captures against a capacity of five: e0 to e4 are kept, e5 to e7 are dropped, and only
  // the first drop warns.
  capture(0, 8);
  EXPECT_EQ(client.queued(), 5u);
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{"warning PostHog queue full: dropping events"}));
  client.flush(Steady::now() + 30s);
  std::vector<std::string> names;
  for (const auto& e : server.events()) names.push_back(e["event"]);
  // The flush sends the kept events in capture order, which shows the oldest were not evicted.
  EXPECT_EQ(names, (std::vector<std::string>{"e0", "e1", "e2", "e3", "e4"}));

  capture(8, 13);  // fits: no warning, and the run of drops is over
  EXPECT_EQ(logs.lines().size(), 1u);
  // Five events are waiting again, so e13 to e15 are dropped, and this new run of drops logs a
  // second warning.
  capture(13, 16);
  EXPECT_EQ(logs.lines().size(), 2u) << "a new run of drops warns again";
  client.shutdown();
  // Five from the flush plus e8 to e12 from the shutdown drain make ten.
  EXPECT_EQ(server.events().size(), 10u);
}

TEST(PostHogDelivery, SwitchingOffDropsWhatIsQueued) {
  test::AnalyticsServer server;
  auto enabled = std::make_shared<std::atomic<bool>>(true);
  auto provider = provider_for(server.host(), enabled);
  capture_n(*provider, 7);
  // Switching off before the shutdown means the drain sends nothing.
  enabled->store(false);
  provider->shutdown();
  EXPECT_TRUE(server.batches().empty()) << "an empty batch is not posted either";
}

TEST(PostHogDelivery, FailuresLogOneWarningForEachRunOfFailures) {
  test::LogCapture logs("quillmere::analytics::posthog");
  test::AnalyticsServer server;
  server.set_mode(test::AnalyticsServer::Mode::error);
  auto provider = provider_for(server.host());
  // Forty captures make two batches of twenty. The server counts their events even while answering
  // with errors, so wait_events sees all 40.
  capture_n(*provider, 40);  // two failing batches
  ASSERT_TRUE(server.wait_events(40, 30s));
  provider->flush_blocking(5s);  // the delivery thread has answered both
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{"warning PostHog delivery failed"}));

  server.set_mode(test::AnalyticsServer::Mode::ok);
  capture_n(*provider, 20);
  ASSERT_TRUE(server.wait_events(60, 30s));
  server.set_mode(test::AnalyticsServer::Mode::error);
  capture_n(*provider, 20);
  provider->shutdown();
  // The first failure run warns once for two failed batches. The ok batch ends that run, and the
  // failed drain starts a second run.
  EXPECT_EQ(logs.lines().size(), 2u) << "a success ends the run; the next failure warns again";
  // The API key must not appear in any warning.
  for (const auto& line : logs.lines()) EXPECT_EQ(line.find(kKey), std::string::npos);
}

TEST(PostHogDelivery, AClosedPortFailsTheDeliveryAndShutdownStillEnds) {
  test::LogCapture logs("quillmere::analytics::posthog");
  // Nothing listens on this port, so the drain's request fails at once and shutdown still returns.
  auto provider = provider_for(test::closed_port_host());
  capture_n(*provider, 3);
  provider->shutdown();
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{"warning PostHog delivery failed"}));
}

// The crash flush waits at most its limit plus 200 ms, whatever the peer
// does. The checks allow the scheduler some slack beyond that margin, less
// on a quiet plain build than the black hole's 3 s request, which a flush
// that ignored its limit would wait for.
TEST(PostHogDelivery, FlushBlockingIsBoundedByItsLimit) {
  test::BlackHole hole;
  auto provider = provider_for(hole.host());
  capture_n(*provider, 3);

  auto begun = Steady::now();
  // A zero limit still returns within the 200 ms margin plus the scaled slack, while the black
  // hole holds the request open.
  provider->flush_blocking(0ns);
  EXPECT_LT(Steady::now() - begun, 200ms + test::scaled(500ms));

  begun = Steady::now();
  provider->flush_blocking(2s);
  const auto took = Steady::now() - begun;
  EXPECT_GE(took, 2s) << "the black hole never answers the flush";
  EXPECT_LT(took, 2200ms + test::scaled(500ms));
  // The delivery thread is still inside its request: a process that ends
  // under it tears libcurl's globals down beneath it.
  provider->shutdown();
}

TEST(PostHogDelivery, FlushBlockingReturnsOnceTheQueueIsSent) {
  test::AnalyticsServer server;
  auto provider = provider_for(server.host());
  capture_n(*provider, 5);
  provider->flush_blocking(30s);
  // The flush returns only after the server has stored all five events, so the count is exact here
  // without waiting.
  EXPECT_EQ(server.events().size(), 5u) << "the flush returned after the delivery";
  provider->flush_blocking(30s);  // nothing queued: answered at once
  provider->shutdown();
}

TEST(PostHogDelivery, ShutdownAgainstABlackHoleEndsWithTheDrain) {
  test::BlackHole hole;
  auto provider = provider_for(hole.host());
  capture_n(*provider, 5);
  const auto begun = Steady::now();
  provider->shutdown();
  // The drain gives up after 1 s, so shutdown ends even though the black hole never answers.
  EXPECT_LT(Steady::now() - begun, 1s + test::scaled(1s)) << "the drain gives up after 1 s";
}

TEST(PostHogDelivery, TlsPeersMustBeTrusted) {
  test::TempDir dir;
  const test::TestCa ca = test::TestCa::create(dir.path());
  test::AnalyticsServer server(&ca);
  {
    test::LogCapture logs("quillmere::analytics::posthog");
    // Without the test CA file, the TLS handshake to the server's certificate fails, nothing is
    // stored and one warning is logged.
    auto untrusted = provider_for(server.host());
    capture_n(*untrusted, 2);
    untrusted->shutdown();
    EXPECT_TRUE(server.batches().empty());
    EXPECT_EQ(logs.lines(), (std::vector<std::string>{"warning PostHog delivery failed"}));
  }
  // Passing the CA file lets the same server be trusted, and both events arrive.
  auto trusted = provider_for(server.host(), nullptr, ca.ca_file);
  capture_n(*trusted, 2);
  trusted->shutdown();
  EXPECT_EQ(server.events().size(), 2u);
}

TEST(PostHogClient, RefusesUnusableSettings) {
  struct Case {
    std::string key, host;
    bool loopback;
  };
  // Refused: an empty key, an empty host, a non-http scheme, plain http to a remote host, plain
  // http to loopback without the opt-in, and plain http to a non-loopback address even with the
  // opt-in.
  const Case cases[] = {
      {"", "https://eu.example", false},
      {kKey, "", false},
      {kKey, "ftp://eu.example", false},
      {kKey, "http://eu.example", false},
      {kKey, "http://127.0.0.1:9", false},   // plain http needs the test opt-in
      {kKey, "http://10.0.0.1:9", true},     // and then only to loopback
  };
  for (const auto& c : cases) {
    posthog::ClientOptions options;
    options.api_key = c.key;
    options.host = c.host;
    options.allow_plain_loopback = c.loopback;
    auto client = posthog::Client::create(options);
    ASSERT_FALSE(client) << c.host;
    // Every refusal gives the same message, whichever setting is wrong.
    EXPECT_EQ(client.error().display(), "invalid configuration");
  }
}

// ---------------------------------------------------------------------------
// The service's form of a report.

json properties_of(const event::Event& e) {
  auto out = posthog::PostHog::service_event(report_of(e));
  EXPECT_TRUE(out);
  // On failure an empty json is returned, so the caller's comparison fails instead of
  // dereferencing an empty result.
  return out ? (*out)["properties"] : json();
}

TEST(PostHogEvents, OrdinaryEventsCarryTheirPropertiesThenTheContext) {
  auto app = posthog::PostHog::service_event(report_of(event::Event::app_started()));
  ASSERT_TRUE(app);
  EXPECT_EQ((*app)["event"], "app_started");
  EXPECT_EQ((*app)["distinct_id"], "0b8c2e4a-1f3d-4c5b-9a7e-6d2f1e0c3b4a");
  // Five context properties and nothing else, since app_started carries none of its own.
  EXPECT_EQ((*app)["properties"].size(), 5u);

  const json settings = properties_of(event::Event::screen_viewed({event::Screen::settings}));
  // The event's own property comes first, then the same context as any other report.
  EXPECT_EQ(settings,
            (json{{"screen", "settings"},
                  {"$process_person_profile", false},
                  {"$session_id", "01890a5d-ac96-774b-bcce-b302099a8057"},
                  {"app_version", "1.2.3"},
                  {"distribution", "direct"},
                  {"platform", "linux"}}));
}

TEST(PostHogEvents, ExceptionsBecomeTheServicesExceptionEvent) {
  using analytics::exception::ExceptionProperties;
  using analytics::exception::ExceptionSource;
  struct Case {
    ExceptionProperties record;
    std::string level, source;
    json frames;
  };
  // The unhandled native case maps to level "error" and source "cpp". Its two frames come out in
  // reverse order, with a null line for the frame whose line is nullopt, and in_app true only for
  // the src/a.cpp frame in this case. The handled webview case maps to "warning" with an empty
  // frame list.
  const Case cases[] = {
      {ExceptionProperties{.source = ExceptionSource::native,
                           .kind = "panic",
                           .message = "boom",
                           .frames = {{"panic location", "src/a.cpp", 7}, {"caller", "/usr/lib/x.so", std::nullopt}},
                           .handled = false},
       "error", "cpp",
       json::array({{{"filename", "/usr/lib/x.so"}, {"function", "caller"}, {"in_app", false},
                     {"lang", "cpp"}, {"line", nullptr}, {"platform", "custom"}, {"resolved", true}},
                    {{"filename", "src/a.cpp"}, {"function", "panic location"}, {"in_app", true},
                     {"lang", "cpp"}, {"line", 7}, {"platform", "custom"}, {"resolved", true}}})},
      {ExceptionProperties{.source = ExceptionSource::webview,
                           .kind = "TypeError",
                           .message = "x",
                           .frames = {},
                           .handled = true},
       "warning", "webview", json::array()},
  };
  for (const auto& c : cases) {
    auto e = posthog::PostHog::service_event(report_of(event::Event::exception(c.record)));
    ASSERT_TRUE(e);
    EXPECT_EQ((*e)["event"], "$exception");
    const json& p = (*e)["properties"];
    EXPECT_EQ(p["$exception_level"], c.level);
    EXPECT_EQ(p["source"], c.source);
    // Kind, message and frames appear only inside $exception_list, not as top-level properties.
    EXPECT_FALSE(p.contains("kind") || p.contains("message") || p.contains("frames"));
    EXPECT_EQ(p["$exception_list"],
              json::array({{{"mechanism", {{"handled", c.record.handled}, {"synthetic", false},
                                           {"type", "generic"}}},
                            {"stacktrace", {{"frames", c.frames}, {"type", "raw"}}},
                            {"type", c.record.kind},
                            {"value", c.record.message}}}));
    EXPECT_EQ(p["$process_person_profile"], false);
  }
}

}  // namespace
