// The usage-analytics object the shell keeps for the whole run: whether
// analytics is on, its providers and the session it stamps events with.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "analytics/event.h"

namespace analytics {

// Where events go. The delivering provider owns a worker that sends queued
// events; tests use providers of their own.
class Provider {
 public:
  virtual ~Provider() = default;
  // Queues one event stamped with the session; never blocks. False when the
  // event could not be queued.
  virtual bool enqueue(const event::Event& event, const std::string& session_id) = 0;
  // Sends what is pending; returns at the latest once `limit` has passed.
  virtual void flush_blocking(std::chrono::milliseconds limit) = 0;
  // Sends what is pending and stops; may take as long as it takes (the
  // caller bounds its wait, not this call).
  virtual void shutdown() = 0;
};

// What configuring analytics needs: the build's key and host and the
// per-user folder that keeps the installation identity.
struct Config {
  std::string key;
  std::string host;
  std::string data_dir;
};

// The key and host this program was built with (empty unless the build set
// them) and `data_dir`.
Config build_config(std::string data_dir);

// Completes once every provider's shutdown returned.
class ShutdownWait {
 public:
  explicit ShutdownWait(std::size_t pending) : pending_(pending) {}
  // True when everything finished within `limit`.
  bool wait_for(std::chrono::milliseconds limit);
  void one_done();

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::size_t pending_;
};

class Analytics {
 public:
  using Clock = std::chrono::steady_clock;

  // Never fails: without a usable configuration or identity storage it logs
  // so and answers a disabled object without providers.
  static std::shared_ptr<Analytics> configured(const Config& config);

  // A disabled object without providers.
  Analytics();
  Analytics(std::vector<std::shared_ptr<Provider>> providers, bool enabled,
            std::string session_id);

  // Records one event; does nothing while disabled or without providers.
  // Never blocks and never reports a failure.
  void track(const event::Event& event) const;

  // Starts every provider's shutdown on a thread of its own; the answer
  // completes once all returned. Threads that outlive the caller's wait
  // are abandoned, not joined.
  std::shared_ptr<ShutdownWait> shutdown() const;

  bool is_enabled() const { return enabled->load(); }

  // The enabled switch, shared with whoever changes it.
  std::shared_ptr<std::atomic<bool>> enabled;
  std::vector<std::shared_ptr<Provider>> providers;
  Clock::time_point session_start;
  std::string session_id;
};

// Whole milliseconds elapsed since `start`.
std::uint64_t elapsed_ms(Analytics::Clock::time_point start);

}  // namespace analytics
