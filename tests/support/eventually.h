// Waiting in tests: a condition another thread makes true is polled until it
// holds or the limit passes, so a wait never turns into an assertion on speed.
//
// A limit that a test's good path must beat is given as on a quiet machine's
// plain build and passed through scaled(): a sanitizer build runs several
// times slower (its factor comes from the build, QUILLMERE_TEST_TIME_SCALE),
// and a machine busier than that can stretch every limit further by setting
// the environment variable of the same name to a factor. A real hang still
// misses a scaled limit; only a slow machine is no longer taken for a fault.
#pragma once

#include <chrono>
#include <cstdlib>
#include <thread>

#ifndef QUILLMERE_TEST_TIME_SCALE
#define QUILLMERE_TEST_TIME_SCALE 1
#endif

namespace test {

// The build's factor times the environment's, if it names a positive number.
inline double time_scale() {
  static const double scale = [] {
    double factor = QUILLMERE_TEST_TIME_SCALE;
    if (const char* text = std::getenv("QUILLMERE_TEST_TIME_SCALE")) {
      char* end = nullptr;
      const double extra = std::strtod(text, &end);
      if (end != text && *end == '\0' && extra > 0) factor *= extra;
    }
    return factor;
  }();
  return scale;
}

// `limit` stretched by time_scale().
template <typename Rep, typename Period>
std::chrono::milliseconds scaled(std::chrono::duration<Rep, Period> limit) {
  const auto ms = std::chrono::duration<double, std::milli>(limit).count() * time_scale();
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(ms + 0.5));
}

// True as soon as `condition` holds; false once `limit` (scaled) passed
// without it.
template <typename Condition>
bool eventually(Condition&& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + scaled(limit);
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace test
