#include "support/own_process.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <gtest/gtest.h>

#include "support/run_program.h"

namespace test {
namespace {

constexpr const char* kInside = "QUILLMERE_OWN_PROCESS";

std::string running_test() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

}  // namespace

bool inside_own_process() {
  const char* inside = std::getenv(kInside);
  return inside != nullptr && running_test() == inside;
}

bool in_own_process(const std::vector<std::string>& launcher) {
  if (inside_own_process()) return true;
  const std::string name = running_test();
  char self[4096];
  const ssize_t len = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) {
    ADD_FAILURE() << "cannot find this test program: " << std::strerror(errno);
    return false;
  }
  self[len] = '\0';
  std::vector<std::string> env;
  // The inner run reports through its output only: a report file named in
  // the environment belongs to this run.
  for (auto& entry : current_env())
    if (!entry.starts_with(std::string(kInside) + "=") && !entry.starts_with("GTEST_OUTPUT="))
      env.push_back(std::move(entry));
  env.push_back(std::string(kInside) + "=" + name);
  std::vector<std::string> argv = launcher;
  argv.insert(argv.end(), {self, "--gtest_filter=" + name, "--gtest_color=no"});
  const Ran ran = run_program(argv, env, std::chrono::minutes(10), true);
  const std::string_view out = ran.out;
  if (ran.status == 0 && out.find("[  SKIPPED ] 1 test") != std::string_view::npos) {
    // The inner skip's message follows its "Skipped" line.
    std::string reason = "skipped in a process of its own";
    if (auto at = out.find("Skipped\n"); at != std::string_view::npos) {
      const auto from = at + 8;
      reason = std::string(out.substr(from, out.find('\n', from) - from));
    }
    [&] { GTEST_SKIP() << reason; }();
    return false;
  }
  if (ran.status != 0 || out.find("[  PASSED  ] 1 test") == std::string_view::npos)
    ADD_FAILURE() << "in a process of its own (exit " << ran.status << "):\n" << out;
  return false;
}

}  // namespace test
