// Crash reports end to end: a program whose exception escapes everything,
// against a loopback analytics service. What arrives, what never does, and
// that the process still ends by abort in bounded time.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/analytics_server.h"
#include "support/eventually.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

using Steady = std::chrono::steady_clock;

struct Crash {
  test::Ran ran;
  std::string home;   // the HOME it ran with
  std::string token;  // in every private path it named
  bool threw = false;
  bool reported = false;  // the report reached every provider
  bool aborted = false;   // the hook handed over to the terminate handler before it
  Steady::duration throw_to_report{};  // naming the frames, scrubbing, queueing
  Steady::duration report_to_abort{};  // the flush, until that hand-over
};

// The steady clock's reading the probe printed after `label`, if it did.
std::optional<Steady::time_point> printed_time(const std::string& out, const std::string& label) {
  const auto at = out.find(label + " ");
  if (at == std::string::npos) return std::nullopt;
  return Steady::time_point{std::chrono::nanoseconds(std::stoll(out.substr(at + label.size() + 1)))};
}

std::string unique_token() {
  std::random_device random;
  return fmt::format("tok{:08x}{:08x}", random(), random());
}

// Runs the probe in `mode` against the analytics service at `host`, with a
// home folder of its own whose name has blanks and non-ASCII letters.
Crash crash(const test::TempDir& dir, const std::string& host, const std::string& mode) {
  Crash c;
  c.token = unique_token();
  c.home = dir.mkdir("Élodie Privé");
  std::vector<std::string> env;
  for (auto& entry : test::current_env())
    if (!entry.starts_with("HOME=")) env.push_back(std::move(entry));
  env.push_back("HOME=" + c.home);
  c.ran = test::run_program({QM_CRASH_PROBE, host, dir / "data", c.token, mode}, env, 120s, true);
  const auto thrown = printed_time(c.ran.out, "throwing");
  const auto reported = printed_time(c.ran.out, "reported");
  const auto aborting = printed_time(c.ran.out, "aborting");
  c.threw = thrown.has_value();
  c.reported = reported.has_value();
  c.aborted = aborting.has_value();
  if (thrown && reported) c.throw_to_report = *reported - *thrown;
  if (reported && aborting) c.report_to_abort = *aborting - *reported;
  return c;
}

// What the probe's message becomes: the login name goes, and both paths
// whole, the one in the home folder with its blanks and the relative one
// with its first component.
constexpr const char* kScrubbed =
    "filesystem error: cannot open for @user: Permission denied [<path>] [<path>]";

// The "$exception" events the service has received; the crash hook flushed
// them before the process ended.
std::vector<json> exceptions(const test::AnalyticsServer& server) {
  server.wait_events(1, 10s);
  std::vector<json> out;
  for (const auto& event : server.events())
    if (event.value("event", "") == "$exception") out.push_back(event);
  return out;
}

// Once the report is queued, the crash hook flushes for at most 2 s (plus
// the provider's 200 ms margin) before the previous terminate handler
// aborts. Building the report before that is the process's own work,
// reading the symbol tables above all: about a second on a busy machine,
// but 20 s and more under ThreadSanitizer on one, where every mapping the
// reader makes and drops has the tool reset its shadow memory (the build's
// time scale covers that). It is held only to a bound that a hang or work
// growing with the message would break. What the process does after the
// abort is no delay of the hook's and is not timed.

void ends_by_abort_in_time(const Crash& c) {
  ASSERT_TRUE(c.threw) << "the probe did not get to its throw: " << c.ran.out;
  ASSERT_TRUE(c.reported) << "the report never reached the last provider: " << c.ran.out;
  ASSERT_TRUE(c.aborted) << "the previous terminate handler never ran: " << c.ran.out;
  EXPECT_EQ(c.ran.signal, SIGABRT) << "status " << c.ran.status;
  EXPECT_LT(c.throw_to_report, test::scaled(10s));
  EXPECT_LT(c.report_to_abort, 2200ms + test::scaled(300ms));
}

TEST(CrashReportEndToEnd, AnEscapedExceptionIsReportedOnceSayingWhereWithoutPrivateNames) {
  test::TempDir dir;
  test::AnalyticsServer server;
  const Crash c = crash(dir, server.host(), "escape");
  ends_by_abort_in_time(c);
  const auto reports = exceptions(server);
  ASSERT_EQ(reports.size(), 1u) << c.ran.out;
  const json& properties = reports[0]["properties"];
  EXPECT_EQ(properties["$exception_level"], "error");
  const json& entry = properties["$exception_list"][0];
  EXPECT_EQ(entry["type"], "panic");
  EXPECT_EQ(entry["value"], kScrubbed);

  const std::string sent = reports[0].dump();
  EXPECT_EQ(sent.find(c.token), std::string::npos) << sent;
  EXPECT_EQ(sent.find(c.home), std::string::npos) << sent;

  // Outermost first: the "panic location" comes last, and next to it the
  // thrower (the throw and terminate machinery above it dropped), with its
  // file and line.
  const json& frames = entry["stacktrace"]["frames"];
  ASSERT_GE(frames.size(), 2u) << frames.dump();
  EXPECT_EQ(frames.back()["function"], "panic location");
  const json& thrower = frames[frames.size() - 2];
  EXPECT_NE(thrower["function"].get<std::string>().find("open_private_report"), std::string::npos)
      << frames.dump();
  EXPECT_EQ(thrower["filename"], "crash_probe.cpp");
  EXPECT_TRUE(thrower["line"].is_number()) << thrower.dump();
  bool ours = false;
  for (const auto& frame : frames) {
    if (frame["filename"].get<std::string>().starts_with("src/")) {
      ours = true;
      EXPECT_EQ(frame["in_app"], true) << frame.dump();
    }
  }
  EXPECT_TRUE(ours) << "no frame in our sources: " << frames.dump();
}

TEST(CrashReportEndToEnd, AServiceThatNeverAnswersDelaysTheAbortByTheFlushLimitOnly) {
  test::TempDir dir;
  test::BlackHole hole;
  ends_by_abort_in_time(crash(dir, hole.host(), "escape"));
}

// A report is cut before it is scrubbed, and the program prints the message
// only in part: neither the crash nor standard error grows with it.
TEST(CrashReportEndToEnd, AGiantMessageAgainstAServiceThatNeverAnswersStillEndsInTimeAndPrintsLittle) {
  test::TempDir dir;
  test::BlackHole hole;
  const Crash c = crash(dir, hole.host(), "giant");
  ends_by_abort_in_time(c);
  EXPECT_LT(c.ran.out.size(), 64u * 1024) << c.ran.out.substr(0, 1024);
  EXPECT_NE(c.ran.out.find("panicked at terminate: cannot read:"), std::string::npos)
      << c.ran.out.substr(0, 1024);
}

// A provider in front of the service's throws from its capture and its
// flush: what it threw is not reported, the service still gets the report
// and the process still aborts.
TEST(CrashReportEndToEnd, AProviderThatThrowsInsideTheHookIsSkippedAndTheReportStillArrives) {
  test::TempDir dir;
  test::AnalyticsServer server;
  const Crash c = crash(dir, server.host(), "hook-throws");
  ends_by_abort_in_time(c);
  const auto reports = exceptions(server);
  ASSERT_EQ(reports.size(), 1u) << "only the crash itself";
  EXPECT_EQ(reports[0]["properties"]["$exception_list"][0]["value"], kScrubbed);
  for (const auto& event : server.events())
    EXPECT_EQ(event.dump().find("provider failed"), std::string::npos) << event.dump();
}

}  // namespace
