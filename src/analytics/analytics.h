// The usage-analytics object the shell keeps for the whole run: whether
// analytics is on, its providers, the installation identity and the session
// it stamps events with.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/event.h"
#include "analytics/identity.h"
#include "err/error.h"
#include "util/uuid.h"

namespace analytics {

// One recorded event with the context every event carries; lent to each
// provider for the length of one `capture`.
struct Report {
  event::Event event;
  std::string app_version;
  std::string_view platform = "linux";
  std::string_view distribution;
  util::Uuid installation_id;
  util::Uuid session_id;
};

// Where events go. Used from several threads at once.
class Provider {
 public:
  virtual ~Provider() = default;
  // A short fixed name for log records.
  virtual std::string_view name() const = 0;
  // Converts the report and queues it; no network or file work, no waiting
  // for delivery. Keeps nothing of `report`.
  virtual err::Status capture(const Report& report) = 0;
  // Sends what is pending and stops; may take as long as the provider's own
  // limits allow (the caller bounds its wait, not this call).
  virtual void shutdown() = 0;
  // Sends what is pending; the calling thread waits at most `limit` plus
  // 200 ms and never joins anything.
  virtual void flush_blocking(std::chrono::nanoseconds limit) = 0;
};

// What configuring analytics needs: the build's key and host, the per-user
// folder that keeps the installation identity (none when unknown) and, for
// tests, how to reach a loopback service.
struct Config {
  std::string key;
  std::string host;
  std::optional<std::string> data_dir;
  std::string ca_file;
  bool allow_plain_loopback = false;
  std::chrono::milliseconds flush_interval{10'000};
};

// The key and host this program was built with (empty unless the build set
// them) and `data_dir` (empty: unknown).
Config build_config(const std::string& data_dir);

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

using Clock = std::chrono::steady_clock;
// The monotonic clock the session rules read; tests pass their own.
using Now = std::function<Clock::time_point()>;

struct Session {
  util::Uuid id;  // version 7
  Clock::time_point started;
  Clock::time_point last_activity;
};

// A session ends after this long without a recorded event...
inline constexpr std::chrono::seconds kSessionIdle{1800};
// ...or after this long in all.
inline constexpr std::chrono::seconds kSessionMaxAge{86'400};

// The reply of `analytics_status`.
struct Status {
  bool enabled = false;
  bool configured = false;
};

class Analytics {
 public:
  // Never fails: without a key, a usable client or identity storage it
  // answers the disabled object (logging why, but for a missing key). Reads
  // or creates the identity file and starts the delivery thread; nothing
  // else touches the disk or the network.
  static std::shared_ptr<Analytics> configured(const Config& config, Now now = {});
  // No providers, off, nil identity, distribution "development".
  static std::shared_ptr<Analytics> disabled(Now now = {});

  // The session starts now; `enabled` follows the identity.
  Analytics(std::vector<std::shared_ptr<Provider>> providers, Identity identity,
            std::optional<std::string> data_dir, std::string_view distribution, Now now = {});

  // Records one event with every provider; nothing while off or without
  // providers. An "exception" event is scrubbed first. May wait for another
  // thread's track or set_enabled; never reports a failure. A provider that
  // throws is skipped like one that refuses the event, and its exception is
  // handed to the panic hook.
  void track(event::Event event);

  // The panic hook's track: records nothing when this thread already holds
  // the identity lock (it panicked inside a provider or a switch), and waits
  // at most `wait` for another thread's. True when the event was recorded.
  bool track_from_panic(event::Event event, std::chrono::milliseconds wait);

  // Switches recording and stores the choice in "analytics.json". Switching
  // off takes effect at once, even when the file cannot be written. Waits
  // for an earlier switch's write; events never wait for this one's.
  err::Status set_enabled(bool value);

  // Starts every provider's shutdown on a thread of its own; the answer
  // completes once all returned. Threads that outlive the caller's wait
  // are abandoned, not joined.
  std::shared_ptr<ShutdownWait> shutdown() const;

  bool is_enabled() const { return enabled->load(); }
  // Whole milliseconds since the object was built, on its clock.
  std::uint64_t elapsed_ms() const;
  bool is_configured() const { return !providers.empty(); }
  Status status() const { return {is_enabled(), is_configured()}; }

  // Copies, for the status command and tests.
  Session session() const;
  Identity identity() const;

  // True while the calling thread holds some analytics object's identity
  // lock.
  static bool holding_identity_lock();

  const std::vector<std::shared_ptr<Provider>> providers;
  // Mirrors the identity's choice without a lock; the provider's pre-send
  // hook holds the same flag.
  const std::shared_ptr<std::atomic<bool>> enabled;
  const std::optional<std::string> data_dir;
  const std::string app_version;
  const std::string_view distribution;

 private:
  Analytics(std::vector<std::shared_ptr<Provider>> providers,
            std::shared_ptr<std::atomic<bool>> flag, Identity identity,
            std::optional<std::string> data_dir, std::string_view distribution, Now now);
  // With the identity lock held; true when the providers got the event.
  bool record_locked(event::Event event);

  Now now_;
  // Held by set_enabled from start to end, the file's write included; taken
  // before the identity lock.
  std::mutex switch_mutex_;
  // Identity first, then session, when both are held; never across a file
  // write.
  mutable std::timed_mutex identity_mutex_;
  Identity identity_;
  mutable std::mutex session_mutex_;
  Session session_;

 public:
  // When the object was built (after its session).
  const Clock::time_point started;
};

// The command's switch: any failure, the disabled object's included, is
// "couldn't save analytics preference".
err::Status analytics_set_enabled(Analytics& analytics, bool value);

}  // namespace analytics
