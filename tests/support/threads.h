#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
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

// The threads of this process whose OS name is `name` now. A thread a test
// started itself and has joined may still be listed for a moment after the
// join returns (the kernel lets it go a little later), so a count of the
// code's own threads goes by their names.
inline std::ptrdiff_t threads_named(std::string_view name) {
  std::ptrdiff_t n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string named;
    if (std::getline(comm, named) && named == name) ++n;
  }
  return n;
}

}  // namespace test
