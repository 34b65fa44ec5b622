#include "lib/crash.h"

#include <atomic>
#include <cstdlib>
#include <exception>

#include "analytics/exception.h"

namespace lib {
namespace {

// True while this thread's panic hook reports a panic.
thread_local bool REPORTING = false;

std::terminate_handler previous_terminate = nullptr;

[[noreturn]] void on_terminate() {
  // Nothing is unwound yet when an exception finds no handler, so this stack
  // still holds the thrower.
  util::panicked(util::panic_info(std::current_exception(), "terminate", util::capture_stack()));
  if (previous_terminate != nullptr) previous_terminate();
  std::abort();
}

}  // namespace

void install_crash_hook(std::shared_ptr<analytics::Analytics> analytics,
                        std::chrono::milliseconds flush_limit,
                        std::chrono::milliseconds lock_wait) {
  util::PanicHook previous = util::take_panic_hook();
  util::set_panic_hook([analytics = std::move(analytics), previous = std::move(previous),
                        flush_limit, lock_wait](const util::PanicInfo& info) {
    const bool was_reporting = REPORTING;
    if (!was_reporting) {
      REPORTING = true;
      if (analytics && analytics->is_enabled() && !analytics->providers.empty()) {
        try {
          auto report = analytics::exception::ExceptionProperties::from_panic(info);
          // A panic inside a provider or a switch holds the identity lock on
          // this very thread: that report is lost, what was queued still goes.
          analytics->track_from_panic(analytics::event::Event::exception(std::move(report)),
                                      lock_wait);
          for (const auto& provider : analytics->providers) provider->flush_blocking(flush_limit);
        } catch (...) {
          util::panicked_here("panic hook");  // passed on unreported: REPORTING is set
        }
      }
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
