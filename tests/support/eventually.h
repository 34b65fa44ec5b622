// Waiting in tests: a condition another thread makes true is polled until it
// holds or the limit passes, so a wait never turns into an assertion on speed.
#pragma once

#include <chrono>
#include <thread>

namespace test {

// True as soon as `condition` holds; false once `limit` passed without it.
template <typename Condition>
bool eventually(Condition&& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace test
