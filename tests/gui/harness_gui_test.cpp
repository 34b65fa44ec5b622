// The harness's own check, seen from outside: a test that keeps the web
// context past its end leaves WebKit's processes running, and is failed for
// it. The test that keeps it runs in a child process of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"
#include "support/eventually.h"
#include "support/run_program.h"

using namespace std::chrono_literals;

namespace gui {
namespace {

constexpr const char* kProbeVar = "QM_KEPT_CONTEXT_PROBE";
constexpr const char* kProbe = "HarnessProbe.KeepsItsWebContext";

class KeptContextProbe : public ShellTest {
  void TestBody() override {
    run_app([&](shell::App& app) {
      open(app, "main");
      // Never given back: the context outlives the test, and its processes
      // with it.
      g_object_ref(app.web_context());
    });
  }
};

// Registered only inside the child, so a listing of the tests never shows it.
[[maybe_unused]] const bool kProbeRegistered = [] {
  if (std::getenv(kProbeVar) == nullptr) return false;
  ::testing::RegisterTest("HarnessProbe", "KeepsItsWebContext", nullptr, nullptr, __FILE__,
                          __LINE__, []() -> ShellTest* { return new KeptContextProbe; });
  return true;
}();

TEST(Harness, ATestThatKeepsItsWebContextFails) {
  std::vector<std::string> env;
  for (const auto& entry : test::current_env()) {
    if (!entry.starts_with("GTEST_")) env.push_back(entry);
  }
  env.push_back(std::string(kProbeVar) + "=1");
  // The output closes once the probe's WebKit processes have gone too.
  const test::Ran ran = test::run_program(
      {std::filesystem::read_symlink("/proc/self/exe").string(),
       std::string("--gtest_filter=") + kProbe, "--gtest_color=no"},
      env, test::scaled(90s), true);
  EXPECT_THAT(ran.out, ::testing::HasSubstr("the test left processes running"));
  EXPECT_THAT(ran.out, ::testing::HasSubstr(std::string("[  FAILED  ] ") + kProbe));
  EXPECT_EQ(ran.status, 1) << ran.out;
}

}  // namespace
}  // namespace gui
