// Runs the running test again, alone, in a new process of this test
// program, for a test that must not share the process with the tests run
// before it (state a library keeps for the process, such as the base
// folders GLib reads once). The first line of such a test:
//   if (!test::in_own_process()) return;
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace test {

// Runs this test program again with `test` ("Suite.Name") alone, through
// `launcher` when given, in this process's environment less GoogleTest's
// own variables and in_own_process's mark, plus `extra`; its output is
// captured, and `limit` stretches by the time scale (run_program).
Ran run_self(const std::string& test, const std::vector<std::string>& extra,
             std::chrono::milliseconds limit, const std::vector<std::string>& launcher = {});

// True in the process that in_own_process started for the running test.
bool inside_own_process();

// Inside that process, true. Outside, it starts it (through `launcher`, a
// command that runs the rest of its arguments, when given) and answers
// false once that run passed, failed (its output is the failure) or was
// skipped (so is this test).
bool in_own_process(const std::vector<std::string>& launcher = {});

}  // namespace test
