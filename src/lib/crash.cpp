#include "lib/crash.h"

#include <cxxabi.h>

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

// Hands the exception being handled to the hook that was in place before
// ours: REPORTING is set, so it is printed, not reported again.
void pass_on() noexcept {
  try {
    util::panicked_here("panic hook");
  } catch (...) {
  }
}

// Builds, records and flushes one report. A provider that throws, while
// capturing or flushing, is skipped and its exception passed on; the other
// providers still get the report and every provider is still flushed.
void report(analytics::Analytics& analytics, const util::PanicInfo& info,
            std::chrono::milliseconds flush_limit, std::chrono::milliseconds lock_wait) noexcept {
  if (!analytics.is_enabled() || analytics.providers.empty()) return;
  try {
    auto record = analytics::exception::ExceptionProperties::from_panic(info);
    // A panic inside a provider or a switch holds the identity lock on this
    // very thread: that report is lost, what was queued still goes.
    analytics.track_from_panic(analytics::event::Event::exception(std::move(record)), lock_wait);
  } catch (...) {
    // Building the report failed (out of memory): what was queued still goes.
    pass_on();
  }
  // The limit is the flush's own: naming the frames above reads the symbol
  // tables and may take long on a busy machine, and the report it built
  // must still get its whole time to leave.
  for (const auto& provider : analytics.providers) {
    try {
      provider->flush_blocking(flush_limit);
    } catch (...) {
      pass_on();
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
