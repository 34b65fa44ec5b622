#pragma once

#include <cstddef>
#include <filesystem>
#include <iterator>
#include <thread>

namespace test {

// The threads this process has now. ThreadSanitizer's runtime starts a
// thread of its own beside the process's first; it is running before the
// first count, so that it never counts as one the code under test started.
inline std::ptrdiff_t thread_count() {
  static const bool runtime_started = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)runtime_started;
  return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                       std::filesystem::directory_iterator());
}

}  // namespace test
