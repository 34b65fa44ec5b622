#include "lib/crash.h"

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>

#include "analytics/exception.h"
#include "util/stack.h"

namespace lib {
namespace {

// True while this thread's panic hook reports a panic.
thread_local bool REPORTING = false;

std::terminate_handler previous_terminate = nullptr;

[[noreturn]] void on_terminate() {
  try {
    // Nothing is unwound yet when an exception finds no handler, so this
    // stack still holds the thrower.
    util::panicked(util::panic_info(std::current_exception(), "terminate", util::capture_stack()));
  } catch (...) {
    // Describing the exception failed (out of memory): still end as before.
  }
  // The runtime's own handler prints the whole what() again, however long;
  // the panic hook has already said what ended the program, with the
  // message cut to a bound.
  if (previous_terminate != nullptr && previous_terminate != __gnu_cxx::__verbose_terminate_handler)
    previous_terminate();
  std::abort();
}

// Builds, records and flushes one report. Whatever throws in here (a
// provider, the writer, memory) is passed on as a panic of its own, which
// reaches the previous hook unreported since REPORTING is set.
void report(analytics::Analytics& analytics, const util::PanicInfo& info,
            std::chrono::milliseconds flush_limit, std::chrono::milliseconds lock_wait) noexcept {
  try {
    if (!analytics.is_enabled() || analytics.providers.empty()) return;
    // Naming the frames reads the symbol tables first; that time counts
    // against the limit, so a crash still ends in time.
    const auto started = std::chrono::steady_clock::now();
    auto record = analytics::exception::ExceptionProperties::from_panic(info);
    // A panic inside a provider or a switch holds the identity lock on this
    // very thread: that report is lost, what was queued still goes.
    analytics.track_from_panic(analytics::event::Event::exception(std::move(record)), lock_wait);
    const auto left = std::max(
        std::chrono::milliseconds::zero(),
        flush_limit - std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - started));
    for (const auto& provider : analytics.providers) provider->flush_blocking(left);
  } catch (...) {
    try {
      util::panicked_here("panic hook");
    } catch (...) {
    }
  }
}

}  // namespace

void install_crash_hook(std::shared_ptr<analytics::Analytics> analytics,
                        std::chrono::milliseconds flush_limit,
                        std::chrono::milliseconds lock_wait) {
  util::PanicHook previous = util::take_panic_hook();
  util::set_panic_hook([analytics = std::move(analytics), previous = std::move(previous),
                        flush_limit, lock_wait](const util::PanicInfo& info) {
    if (!REPORTING) {
      REPORTING = true;
      if (analytics) report(*analytics, info, flush_limit, lock_wait);
      REPORTING = false;
    }
    previous(info);
  });
}

void install_terminate_handler() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  previous_terminate = std::set_terminate(on_terminate);
}

}  // namespace lib
