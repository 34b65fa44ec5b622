// The exit sequence: every exit request is held back until analytics has
// recorded the end of the session and shut down (at most a time limit);
// then the first request's status goes through. Free of GTK so it can be
// driven directly. The wait runs on a thread of its own, never on the task
// pool, whose workers may all be stuck (on a drive that stopped answering).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "analytics/analytics.h"
#include "api/api.h"

namespace lib {

class ExitSequence {
 public:
  struct Env {
    // The scan progress of the stored facade; empty when none is stored.
    std::function<std::optional<api::ScanProgress>()> scan_progress;
    // The stored analytics object; null when none is stored.
    std::function<std::shared_ptr<analytics::Analytics>()> analytics;
    // Issues a new exit request (which reaches `on_exit_requested` again).
    std::function<void(std::optional<int>)> request_exit;
  };

  enum Stage : std::uint8_t { Running = 0, Held = 1, ShutDown = 2 };

  explicit ExitSequence(Env env,
                        std::chrono::milliseconds limit = std::chrono::milliseconds(2000));

  // Handles one exit request; true when it must be prevented (held back).
  bool on_exit_requested(std::optional<int> status);

  Stage stage() const { return static_cast<Stage>(stage_->load()); }

 private:
  Env env_;
  std::chrono::milliseconds limit_;
  // Shared with the shutdown task, which may outlive this object.
  std::shared_ptr<std::atomic<std::uint8_t>> stage_ =
      std::make_shared<std::atomic<std::uint8_t>>(Running);
};

}  // namespace lib
