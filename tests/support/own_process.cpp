/*
 * Reruns the current test in a child process of this same program and turns the child's result
 * into this test's result. The child is marked by an environment variable that holds the test's
 * name, so inside_own_process is true only there and only for that test. in_own_process starts the
 * child and reads its GoogleTest output for the passed, failed or skipped lines.
 */
#include "support/own_process.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <gtest/gtest.h>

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

Ran run_self(const std::string& test, const std::vector<std::string>& extra,
             std::chrono::milliseconds limit, const std::vector<std::string>& launcher) {
  char self[4096];
  // readlink does not end the path with a NUL, so one byte is kept free for the terminator written
  // next.
  const ssize_t len = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) return Ran{"cannot find this test program: " + std::string(std::strerror(errno))};
  self[len] = '\0';
  std::vector<std::string> env;
  // The inner run reports through its output only: a report file or a
  // filter named in the environment belongs to this run.
  for (auto& entry : current_env())
    if (!entry.starts_with(std::string(kInside) + "=") && !entry.starts_with("GTEST_"))
      env.push_back(std::move(entry));
  // Appended after the filtering, so the mark passed in `extra` survives it.
  env.insert(env.end(), extra.begin(), extra.end());
  std::vector<std::string> argv = launcher;
  argv.insert(argv.end(), {self, "--gtest_filter=" + test, "--gtest_color=no"});
  return run_program(argv, env, limit, true);
}

bool in_own_process(const std::vector<std::string>& launcher) {
  if (inside_own_process()) return true;
  const std::string name = running_test();
  const Ran ran =
      run_self(name, {std::string(kInside) + "=" + name}, std::chrono::minutes(10), launcher);
  const std::string_view out = ran.out;
  if (ran.status == 0 && out.find("[  SKIPPED ] 1 test") != std::string_view::npos) {
    // The inner skip's message follows its "Skipped" line.
    std::string reason = "skipped in a process of its own";
    if (auto at = out.find("Skipped\n"); at != std::string_view::npos) {
      // 8 is the length of "Skipped\n": for output holding "Skipped\nno unshare(1)\n" the reason
      // becomes "no unshare(1)".
      const auto from = at + 8;
      reason = std::string(out.substr(from, out.find('\n', from) - from));
    }
    [&] { GTEST_SKIP() << reason; }();
    return false;
  }
  // A nonzero exit, or a zero exit without the passed line, fails this test and shows the child's
  // whole output.
  if (ran.status != 0 || out.find("[  PASSED  ] 1 test") == std::string_view::npos)
    ADD_FAILURE() << "in a process of its own (exit " << ran.status << "):\n" << out;
  return false;
}

}  // namespace test
