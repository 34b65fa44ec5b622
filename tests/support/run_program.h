// Runs a program for a test and waits for it within a time limit. The
// program runs in a process group of its own, so that when the limit is
// reached everything it started goes too: nothing is left behind holding
// the test's output open or waiting for a parent that gave up on it.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace test {

struct Ran {
  std::string out;   // its standard output, when captured
  int status = -1;   // its exit status; -1 when it could not start or was killed
  int signal = 0;    // the signal that ended it, when one did before the limit
};

// Runs `argv` (an absolute path first) with exactly `env`; with `capture`,
// its standard output is collected instead of going to the test's. `limit`
// stretches by the tests' time scale (eventually.h).
Ran run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                std::chrono::milliseconds limit, bool capture);

// This process's environment, entry by entry.
std::vector<std::string> current_env();

}  // namespace test
