// Usage analytics end to end in the real program: its start-up configures
// analytics for a loopback service, the page and the back end record a
// session (start, settings, a scan, quit), and the batches that arrive carry
// the events and nothing of the user's files. Exit stays within its limit
// even when the service never answers.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "analytics/analytics.h"
#include "harness.h"
#include "support/eventually.h"
#include "settings/settings.h"
#include "support/analytics_server.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace gui {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Steady = std::chrono::steady_clock;

constexpr const char* kKey = "phc_test0123456789abcdefghijklmnopqrstuvwxyzABCD";

std::vector<json> named(const std::vector<json>& events, const std::string& name) {
  std::vector<json> out;
  for (const auto& e : events) {
    if (e["event"] == name) out.push_back(e);
  }
  return out;
}

// Waits until the back end has answered every usage event the page sent,
// the results screen's among them. The page does not wait for its events, so
// quitting before then lets the exit's own events overtake them.
bool results_screen_recorded(shell::Window& w) {
  return spin_until(
      [&] {
        return run_js(w,
                      "const a = window.__QUILLMERE_ANALYTICS__;"
                      "return a.pending === 0 && a.answered.some((e) =>"
                      "  e.name === 'screen_viewed' && e.properties.screen === 'results');") ==
               "true";
      },
      30s);
}

TEST_F(ProgramTest, AUsageSessionReachesTheServiceFromStartToQuit) {
  test::AnalyticsServer server;
  test::TempDir scanned;
  scanned.write("photos/one.jpg", 64 * 1024);
  scanned.write("notes.txt", 4096);
  std::string data_dir;
  analytics_ = [&](shell::App& app) {
    data_dir = app.data_dir();
    return analytics::Analytics::configured(
        analytics::Config{kKey, server.host(), data_dir, {}, true, 1h});
  };

  const int status = run_main([&](shell::App& app, shell::Window& w) {
    ASSERT_TRUE(settings::show(app));
    ASSERT_TRUE(start_scan(w, scanned.path()));
    ASSERT_TRUE(wait_scanned(w, scanned.path()));
    ASSERT_TRUE(results_screen_recorded(w));
  });
  EXPECT_EQ(status, 0);

  const std::vector<json> events = server.events();
  std::vector<std::string> names;
  for (const auto& e : events) names.push_back(e["event"]);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "app_started");
  EXPECT_EQ(names.back(), "app_closed");
  for (const char* name : {"screen_viewed", "scan_started", "scan_finished"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name << " missing";
  }

  std::vector<std::string> screens;
  for (const auto& e : named(events, "screen_viewed")) screens.push_back(e["properties"]["screen"]);
  EXPECT_NE(std::find(screens.begin(), screens.end(), "settings"), screens.end());
  EXPECT_NE(std::find(screens.begin(), screens.end(), "start"), screens.end());
  EXPECT_NE(std::find(screens.begin(), screens.end(), "results"), screens.end());

  const auto finished = named(events, "scan_finished");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0]["properties"]["status"], "success");
  EXPECT_EQ(finished[0]["properties"]["kind"], "initial");
  EXPECT_EQ(finished[0]["properties"]["target_kind"], "folder");
  EXPECT_GT(finished[0]["properties"]["file_count"].get<int>(), 0);
  EXPECT_EQ(named(events, "scan_started")[0]["properties"]["kind"], "initial");
  EXPECT_EQ(named(events, "app_closed")[0]["properties"]["scan_in_progress"], false);

  const std::string installation = analytics::Identity::parse(
      test::read_text(data_dir + "/analytics.json"))->installation_id.to_string();
  for (const auto& e : events) {
    EXPECT_EQ(e["distinct_id"], installation) << e.dump();
    EXPECT_EQ(e["properties"]["$geoip_disable"], true);
    EXPECT_EQ(e["properties"]["$process_person_profile"], false);
    EXPECT_EQ(e["properties"]["platform"], "linux");
  }

  // Nothing of the user's files or name leaves the program.
  for (const auto& body : server.batches()) {
    const std::string text = body.dump();
    EXPECT_EQ(text.find(scanned.path()), std::string::npos);
    EXPECT_EQ(text.find("notes.txt"), std::string::npos);
    EXPECT_EQ(text.find(home_->path()), std::string::npos);
    if (const char* user = std::getenv("USER"); user != nullptr && std::string(user).size() > 4) {
      EXPECT_EQ(text.find(user), std::string::npos);
    }
  }
}

TEST_F(ProgramTest, ExitKeepsItsLimitWhenTheServiceNeverAnswers) {
  test::BlackHole hole;
  // A short regular flush, so that an event recorded goes out at once.
  analytics_ = [&](shell::App& app) {
    return analytics::Analytics::configured(
        analytics::Config{kKey, hole.host(), app.data_dir(), {}, true, 50ms});
  };
  test::LogCapture logs("quillmere::lib");
  Steady::time_point quit;
  const int status = run_main([&](shell::App& app, shell::Window& w) {
    ASSERT_TRUE(wait_for_targets(w));
    // The program quits as a request has just reached the service: the
    // delivery thread is held for that request's 3 s, longer than the exit
    // waits for analytics. Requests go one at a time, so whatever went out
    // before has given up by then.
    const std::size_t before = hole.connections();
    app.state<analytics::Analytics>()->track(analytics::event::Event::app_started());
    ASSERT_TRUE(spin_until([&] { return hole.connections() > before; }, 60s));
    quit = Steady::now();
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{"warning analytics did not shut down in time"}));
  // The exit waits 2 s for analytics at most; the rest is the loop's own
  // teardown, given generous slack on a busy machine.
  EXPECT_LT(Steady::now() - quit, 2s + test::scaled(1500ms));
}

}  // namespace
}  // namespace gui
