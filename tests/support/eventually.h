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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#ifndef QUILLMERE_TEST_TIME_SCALE
#define QUILLMERE_TEST_TIME_SCALE 1
#endif

namespace test {

// QUILLMERE_TEST_TIME_SCALE as every reader of it takes it (CTest's limits,
// these tests and the page's, each against support/time_scale_cases.json):
// a positive decimal below a million with at most three decimals, blanks
// around it allowed. Anything else is 1 and `warns`; unset or blank, 1.
// Read by hand rather than by strtod, which takes "1e1" and "inf" and reads
// the decimal point of the locale GTK sets.
struct ScaleReading {
  double factor = 1;
  bool warns = false;
};

inline ScaleReading read_time_scale(const char* text) {
  if (text == nullptr) return {};
  std::string_view s(text);
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  if (s.empty()) return {};
  const auto point = s.find('.');
  std::string_view whole = s.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? "" : s.substr(point + 1);
  const auto digits = [](std::string_view d) {
    return std::ranges::all_of(d, [](char c) { return c >= '0' && c <= '9'; });
  };
  if ((whole.empty() && fraction.empty()) || !digits(whole) || !digits(fraction) ||
      fraction.size() > 3)
    return {1, true};
  while (whole.starts_with('0')) whole.remove_prefix(1);
  if (whole.size() > 6) return {1, true};
  long permille = 0;
  for (char c : whole) permille = permille * 10 + (c - '0');
  for (std::size_t i = 0; i < 3; ++i)
    permille = permille * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  if (permille == 0) return {1, true};
  return {static_cast<double>(permille) / 1000, false};
}

// The build's factor times the environment's.
inline double time_scale() {
  static const double scale = [] {
    const char* text = std::getenv("QUILLMERE_TEST_TIME_SCALE");
    const ScaleReading read = read_time_scale(text);
    if (read.warns)
      std::fprintf(stderr,
                   "QUILLMERE_TEST_TIME_SCALE=\"%s\" is not a positive decimal below a million "
                   "with at most three decimals: the factor stays 1\n",
                   text);
    return QUILLMERE_TEST_TIME_SCALE * read.factor;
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
