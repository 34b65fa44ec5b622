/*
 * Holds an exit back once. The first request records the session's end in analytics, then a
 * detached thread waits for analytics to shut down and re-issues the exit, which the ShutDown
 * stage lets through.
 */
#include "lib/exit.h"

#include "util/log.h"
#include "util/thread.h"

namespace lib {

ExitSequence::ExitSequence(Env env, std::chrono::milliseconds limit)
    : env_(std::move(env)), limit_(limit) {}

bool ExitSequence::on_exit_requested(std::optional<int> status) {
  // The re-issued request finds ShutDown and is allowed; one arriving while Held is swallowed, so
  // the first status wins.
  if (stage_->load() == ShutDown) return false;
  std::uint8_t expected = Running;
  if (!stage_->compare_exchange_strong(expected, Held)) return true;  // a shutdown runs

  const std::optional<api::ScanProgress> scan =
      env_.scan_progress ? env_.scan_progress() : std::nullopt;
  std::shared_ptr<analytics::Analytics> analytics =
      env_.analytics ? env_.analytics() : nullptr;
  if (analytics) {
    namespace event = analytics::event;
    if (scan) {
      event::ScanCancelledProperties cancelled;
      cancelled.reason = event::ScanCancelReason::app_closed;
      cancelled.scanned_bytes = scan->scanned_bytes;
      cancelled.volume_used_bytes = scan->volume_used_bytes;
      analytics->track(event::Event::scan_cancelled(cancelled));
    }
    analytics->track(event::Event::app_closed(
        {.scan_in_progress = scan.has_value(),
         .session_duration_ms = analytics->elapsed_ms()}));
  }

  // Captures by value, the shared stage included, so the thread may outlive this object; ShutDown
  // is stored before request_exit so the new request passes.
  auto wait_then_exit = [analytics, stage = stage_, limit = limit_,
                         request_exit = env_.request_exit, code = status.value_or(0)] {
    if (analytics && !analytics->shutdown()->wait_for(limit)) {
      util::log<"quillmere::lib">().warn("analytics did not shut down in time");
    }
    stage->store(ShutDown);
    request_exit(code);
  };
  if (auto started = util::start_detached("quillmere-exit", 0, wait_then_exit); !started) {
    // The wait is bounded: holding the caller for it still ends the program.
    util::log<"quillmere::lib">().warn("couldn't start the exit's thread: {}",
                                       started.error().display());
    wait_then_exit();
  }
  return true;
}

}  // namespace lib
