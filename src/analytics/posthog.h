// Delivery of usage events to a PostHog-compatible service: a bounded
// queue, one delivery thread that posts batches to "{host}/batch/", and the
// provider that turns a report into the service's event.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "analytics/analytics.h"
#include "err/error.h"

namespace analytics::posthog {

using Json = nlohmann::json;

struct ClientOptions {
  std::string api_key;
  // Base address (scheme and host, optionally a port); batches go below it.
  std::string host;
  // No single request lasts longer, nor past a drain deadline.
  std::chrono::milliseconds request_timeout{3000};
  // Pending events are sent as soon as this many wait...
  std::size_t flush_at = 20;
  // ...in requests of at most this many.
  std::size_t max_batch = 20;
  // Events beyond this many waiting are dropped.
  std::size_t queue_capacity = 256;
  // How long shutdown keeps delivering what is still queued.
  std::chrono::milliseconds drain_timeout{1000};
  // Fewer than `flush_at` events also go after waiting this long, so a quiet
  // session still delivers while the program runs. Not positive: this default.
  std::chrono::milliseconds flush_interval{10'000};
  // Adds "$geoip_disable": true to every event.
  bool geoip_disable = true;
  // Runs on the delivery thread for each event just before it is sent; none
  // discards the event.
  std::function<std::optional<Json>(Json)> before_send;
  // Runs on the delivery thread when a delivery fails, once for a run of
  // failures in a row (a success ends the run), so an offline machine does
  // not fill the log.
  std::function<void()> on_delivery_error;
  // Test servers: a CA to trust instead of the system's, and plain http to
  // a loopback address.
  std::string ca_file;
  bool allow_plain_loopback = false;
};

// The queue and its delivery thread. Every operation may be called from any
// thread; none but shutdown waits for the network.
class Client {
 public:
  // Checks the options and starts the delivery thread; fails with
  // "invalid configuration" when an option is unusable.
  static err::Result<std::shared_ptr<Client>> create(ClientOptions options);
  // Stops the delivery thread without draining; it ends after the request it
  // is in, if any.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Queues {"event", "distinct_id", "properties"}; takes a short lock and
  // nothing else. The event is dropped when the queue is full (with one
  // warning for each run of such drops) or the client is shut down.
  void capture(Json event);
  // Asks the delivery thread to send everything queued so far; returns when
  // it has, or at `deadline`, or at once after shutdown.
  void flush(std::chrono::steady_clock::time_point deadline);
  // Closes the client to new events, lets the delivery thread send what is
  // queued for at most the drain time-out, and returns once it has ended.
  void shutdown();

  // Events waiting now.
  std::size_t queued() const;

  struct State;

 private:
  explicit Client(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// What tests change about the client; the program keeps the defaults.
struct Tuning {
  std::string ca_file;
  bool allow_plain_loopback = false;
  std::chrono::milliseconds flush_interval{10'000};
};

class PostHog : public Provider {
 public:
  // A provider over a new client for `host`; its pre-send hook drops events
  // while `enabled` is false. Fails when the client refuses the settings.
  static err::Result<std::shared_ptr<PostHog>> with_host(
      std::string api_key, std::string host, std::shared_ptr<std::atomic<bool>> enabled,
      const Tuning& tuning = {});

  explicit PostHog(std::shared_ptr<Client> client) : client_(std::move(client)) {}

  std::string_view name() const override { return "posthog"; }
  err::Status capture(const Report& report) override;
  void shutdown() override;
  void flush_blocking(std::chrono::nanoseconds limit) override;

  // The service's form of one report: {"event", "distinct_id", "properties"}.
  static err::Result<Json> service_event(const Report& report);

 private:
  std::shared_ptr<Client> client_;
};

}  // namespace analytics::posthog
