#include "support/run_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

#include "support/eventually.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// Gone, or a zombie that nobody has collected yet: either way not running.
bool running(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST(RunProgram, AnswersOutputAndExitStatus) {
  const test::Ran ran =
      test::run_program({"/bin/sh", "-c", "echo first; echo second; exit 3"}, test::current_env(), 30s, true);
  EXPECT_EQ(ran.out, "first\nsecond\n");
  EXPECT_EQ(ran.status, 3);
  EXPECT_EQ(ran.signal, 0);
}

TEST(RunProgram, AnswersTheSignalThatEndedIt) {
  for (const bool capture : {true, false}) {
    const test::Ran ran =
        test::run_program({"/bin/sh", "-c", "kill -ABRT $$"}, test::current_env(), 30s, capture);
    EXPECT_EQ(ran.status, -1);
    EXPECT_EQ(ran.signal, SIGABRT);
  }
}

// A program that started another and waits for it, past the limit: both go,
// whether or not the one left behind holds the captured output open.
TEST(RunProgram, TheLimitEndsWhatTheProgramStartedToo) {
  for (const bool capture : {true, false}) {
    SCOPED_TRACE(capture ? "captured" : "not captured");
    test::TempDir dir;
    const std::string pid_file = dir / "pid";
    const test::Ran ran = test::run_program(
        {"/bin/sh", "-c", "sleep 60 & echo $! > " + pid_file + "; echo started; wait"},
        test::current_env(), 2s, capture);
    EXPECT_EQ(ran.status, -1);
    EXPECT_EQ(ran.signal, 0) << "stopped by the limit, not by a signal of its own";
    if (capture) {
      EXPECT_EQ(ran.out, "started\n");
    }
    long pid = 0;
    std::ifstream(pid_file) >> pid;
    ASSERT_GT(pid, 0) << "the program never started its own";
    EXPECT_TRUE(test::eventually([&] { return !running(pid); }, 10s))
        << "what the program started outlived the limit";
  }
}

}  // namespace
