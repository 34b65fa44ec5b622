// The harness's own check, seen from outside: a test that keeps the web
// context past its end leaves WebKit's processes running, and is failed for
// it. The test that keeps it runs in a child process of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <string>

#include "harness.h"

using namespace std::chrono_literals;

namespace gui {
namespace {

class KeepsItsWebContext : public ShellTest {
  void TestBody() override {
    run_app([&](shell::App& app) {
      open(app, "main");
      // Never given back: the context outlives the test, and its processes
      // with it.
      g_object_ref(app.web_context());
    });
  }
};
[[maybe_unused]] const bool kKeepsItsWebContext =
    register_probe<KeepsItsWebContext>("HarnessProbe", "KeepsItsWebContext");

TEST(Harness, ATestThatKeepsItsWebContextFails) {
  const test::Ran ran = run_probe("HarnessProbe.KeepsItsWebContext", {}, 90s);
  EXPECT_THAT(ran.out, ::testing::HasSubstr("the test left processes running"));
  EXPECT_THAT(ran.out, ::testing::HasSubstr("[  FAILED  ] HarnessProbe.KeepsItsWebContext"));
  EXPECT_NE(ran.status, 0) << ran.out;
}

}  // namespace
}  // namespace gui
