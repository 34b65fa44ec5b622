/*
 * Sends analytics events to the PostHog batch endpoint. `Client::capture` queues events under a
 * mutex, and one detached delivery thread (`State::run`) posts them in batches when the queue
 * reaches `flush_at`, when the interval passes, or when `flush` asks. `flush` and `shutdown` wait
 * on a second condition variable until the thread answers them. `State` is shared by the client
 * and the thread, so it outlives whichever ends first. `PostHog` turns reports into service events
 * and drops them at send time while analytics is off.
 */
#include "analytics/posthog.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "http/http.h"
#include "util/log.h"
#include "util/thread.h"

namespace analytics::posthog {
namespace {

using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

spdlog::logger& log() { return util::log<"quillmere::analytics::posthog">(); }

// The service answers a few bytes; anything much longer is not its answer.
constexpr std::uint64_t kMaxReplyBytes = 64 * 1024;

bool usable_host(const ClientOptions& o) {
  if (o.host.starts_with("https://")) return o.host.size() > 8;
  if (!o.allow_plain_loopback) return false;
  return o.host.starts_with("http://127.0.0.1") || o.host.starts_with("http://[::1]");
}

// Trailing slashes are dropped first, so a host ending in "x//" becomes "x/batch/" rather than
// "x///batch/".
std::string batch_url(std::string host) {
  while (!host.empty() && host.back() == '/') host.pop_back();
  return host + "/batch/";
}

// The capture time travels with the event, so its timestamp is when it happened, not when the
// batch went out.
struct Pending {
  Json event;
  std::chrono::system_clock::time_point at;
};

// Cast to milliseconds so the seconds field prints with three decimals, followed by "Z" for UTC.
std::string iso_time(std::chrono::system_clock::time_point at) {
  const auto ms = std::chrono::time_point_cast<std::chrono::milliseconds>(at);
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", ms);
}

}  // namespace

// Everything here is guarded by `mutex`, except `failing`, which only the delivery thread touches.
// `options` and `url` are set before the thread starts.
struct Client::State {
  ClientOptions options;
  std::string url;

  mutable std::mutex mutex;
  std::condition_variable wake;     // the delivery thread waits here
  std::condition_variable changed;  // flush and shutdown callers wait here
  std::deque<Pending> queue;
  // Each `flush` takes the next number from `flush_asked`, and it is answered once `flush_done`
  // reaches that number.
  std::uint64_t flush_asked = 0;  // flush requests so far
  std::uint64_t flush_done = 0;   // requests the delivery thread has answered
  bool closing = false;           // shutdown: drain, then end
  // Set by the first `shutdown` only, so a later call cannot extend the drain.
  Steady::time_point drain_deadline;
  bool stopping = false;          // destruction: end without draining
  bool ended = false;
  bool failing = false;  // the last delivery failed (delivery thread only)
  bool dropping = false;  // the last event captured found the queue full

  // Posts one batch; on the delivery thread, without the lock.
  void send(std::vector<Pending> batch, std::chrono::milliseconds limit) {
    // Events that `before_send` discards are skipped. If all of them are skipped, no request is
    // made and `failing` stays as it was.
    Json events = Json::array();
    for (auto& item : batch) {
      Json& properties = item.event["properties"];
      // A missing or non-object "properties" is replaced by an object, so the geoip flag can
      // always be set.
      if (!properties.is_object()) properties = Json::object();
      if (options.geoip_disable) properties["$geoip_disable"] = true;
      if (options.before_send) {
        std::optional<Json> kept = options.before_send(std::move(item.event));
        if (!kept) continue;
        item.event = std::move(*kept);
      }
      // Set after the hook runs, so any timestamp the hook leaves is overwritten with the capture
      // time.
      item.event["timestamp"] = iso_time(item.at);
      events.push_back(std::move(item.event));
    }
    if (events.empty()) return;
    const std::string body = Json{{"api_key", options.api_key}, {"batch", std::move(events)}}.dump();

    http::Request request;
    request.url = url;
    request.ca_file = options.ca_file;
    request.allow_plain_loopback = options.allow_plain_loopback;
    request.connect_limit = limit;
    request.timeout = limit;
    // At least 1, so an unusually small body still gets a positive limit.
    request.max_request_bytes = std::max<std::uint64_t>(body.size(), 1);
    request.max_reply_bytes = kMaxReplyBytes;
    auto reply = http::post(request, body, "application/json");
    const bool ok = reply && reply->status >= 200 && reply->status <= 299;
    if (ok) {
      failing = false;
    } else if (!failing) {
      failing = true;
      if (options.on_delivery_error) options.on_delivery_error();
    }
  }

  // Moves up to `most` events off the front of the queue, oldest first.
  std::vector<Pending> take(std::size_t most) {
    std::vector<Pending> batch;
    const std::size_t n = std::min(most, queue.size());
    batch.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      batch.push_back(std::move(queue.front()));
      queue.pop_front();
    }
    return batch;
  }

  // The lock is held throughout, except while `send` runs. This lets `capture` keep queueing
  // during a request.
  void run() {
    std::unique_lock lock(mutex);
    Steady::time_point next_interval = Steady::now() + options.flush_interval;
    for (;;) {
      // The wait also ends when the interval passes, and then the `interval` check below triggers
      // a regular flush.
      wake.wait_until(lock, next_interval, [&] {
        return stopping || closing || flush_asked > flush_done ||
               queue.size() >= options.flush_at;
      });
      if (stopping) break;
      // For example, with a 10 s request timeout and 3 s left before the deadline, the next batch
      // gets 3 s. When no time is left, the remaining events are discarded.
      if (closing) {
        // The drain: what fits before the deadline, no request past it.
        const Steady::time_point deadline = drain_deadline;
        while (!queue.empty() && !stopping) {
          const auto left =
              std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
          if (left <= 0ms) break;
          auto batch = take(options.max_batch);
          lock.unlock();
          send(std::move(batch), std::min(options.request_timeout, left));
          lock.lock();
        }
        queue.clear();
        break;
      }
      const bool interval = Steady::now() >= next_interval;
      // `answering` is taken before sending, so a flush asked during the requests has a larger
      // number. It keeps the wait predicate true and gets its own round, covering events queued
      // after this one began.
      if (flush_asked > flush_done || interval) {
        const std::uint64_t answering = flush_asked;
        // What is queued now; events that arrive meanwhile wait their turn.
        std::size_t left = queue.size();
        while (left > 0 && !stopping && !closing) {
          auto batch = take(std::min(left, options.max_batch));
          left -= batch.size();
          lock.unlock();
          send(std::move(batch), options.request_timeout);
          lock.lock();
        }
        flush_done = answering;
        changed.notify_all();
        next_interval = Steady::now() + options.flush_interval;
      }
      // Anything still at or above `flush_at`, including events that arrived during a flush, is
      // sent in `max_batch` pieces.
      while (queue.size() >= options.flush_at && !stopping && !closing) {
        auto batch = take(options.max_batch);
        lock.unlock();
        send(std::move(batch), options.request_timeout);
        lock.lock();
      }
    }
    // Setting `flush_done` to `flush_asked` releases every pending `flush`, and `ended` releases
    // `shutdown`.
    ended = true;
    flush_done = flush_asked;
    changed.notify_all();
  }
};

// Empty keys, unusable hosts and zero sizes or timeouts are refused outright. Only the interval is
// repaired.
err::Result<std::shared_ptr<Client>> Client::create(ClientOptions options) {
  if (options.api_key.empty() || !usable_host(options) || options.flush_at == 0 ||
      options.max_batch == 0 || options.queue_capacity == 0 ||
      options.request_timeout <= std::chrono::milliseconds::zero()) {
    return err::fail("invalid configuration");
  }
  // The regular flush is the client's own schedule: an interval that is
  // not positive would have the delivery thread wake without pause.
  if (options.flush_interval <= std::chrono::milliseconds::zero())
    options.flush_interval = ClientOptions{}.flush_interval;
  auto state = std::make_shared<State>();
  state->url = batch_url(options.host);
  state->options = std::move(options);
  // The thread holds its own reference to `state`, so destroying the client never frees what the
  // thread is using.
  if (auto started = util::start_detached("quillmere-analytics-delivery", 0,
                                          [state] { state->run(); });
      !started) {
    // Usable all the same: events are dropped, flush and shutdown return.
    std::lock_guard lock(state->mutex);
    // A client without a thread is marked ended: `capture` drops events, and `flush` and
    // `shutdown` return at once.
    state->ended = true;
  }
  return std::shared_ptr<Client>(new Client(std::move(state)));
}

// The thread is not joined. A request in progress still completes, then the loop ends without
// draining.
Client::~Client() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
}

// The time is read before taking the lock, so waiting on the mutex does not shift the timestamp.
void Client::capture(Json event) {
  const auto at = std::chrono::system_clock::now();
  bool wake = false;
  bool first_drop = false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closing || state_->stopping || state_->ended) return;
    // At capacity the new event is dropped, not an old one. `dropping` limits the log to one
    // warning for each run of drops.
    if (state_->queue.size() >= state_->options.queue_capacity) {
      // The new event goes; one warning for a run of drops, which the next
      // event that fits ends.
      first_drop = !state_->dropping;
      state_->dropping = true;
    } else {
      state_->dropping = false;
      state_->queue.push_back({std::move(event), at});
      // Below `flush_at` the thread is not woken, and the event waits for the interval or a flush.
      wake = state_->queue.size() >= state_->options.flush_at;
    }
  }
  if (first_drop) log().warn("PostHog queue full: dropping events");
  if (wake) state_->wake.notify_one();
}

// Returns at the deadline even if the batch is still in flight, or at once when the client is
// closing or has ended.
void Client::flush(Steady::time_point deadline) {
  std::unique_lock lock(state_->mutex);
  if (state_->closing || state_->ended) return;
  const std::uint64_t mine = ++state_->flush_asked;
  state_->wake.notify_one();
  state_->changed.wait_until(lock, deadline,
                             [&] { return state_->flush_done >= mine || state_->ended; });
}

void Client::shutdown() {
  std::unique_lock lock(state_->mutex);
  // The drain deadline counts from the first call. Every caller then waits without a limit until
  // the thread ends; the drain itself stops sending at the deadline.
  if (!state_->closing) state_->drain_deadline = Steady::now() + state_->options.drain_timeout;
  state_->closing = true;
  state_->wake.notify_one();
  state_->changed.wait(lock, [&] { return state_->ended; });
}

std::size_t Client::queued() const {
  std::lock_guard lock(state_->mutex);
  return state_->queue.size();
}

err::Result<std::shared_ptr<PostHog>> PostHog::with_host(std::string api_key, std::string host,
                                                        std::shared_ptr<std::atomic<bool>> enabled,
                                                        const Tuning& tuning) {
  ClientOptions options;
  options.api_key = std::move(api_key);
  options.host = std::move(host);
  options.flush_interval = tuning.flush_interval;
  options.ca_file = tuning.ca_file;
  options.allow_plain_loopback = tuning.allow_plain_loopback;
  // `enabled` is read when the batch is sent, not at capture. Events queued before analytics is
  // turned off are therefore dropped too.
  options.before_send = [enabled](Json event) -> std::optional<Json> {
    event["properties"]["$process_person_profile"] = false;
    if (!enabled->load()) return std::nullopt;
    return event;
  };
  options.on_delivery_error = [] { log().warn("PostHog delivery failed"); };
  auto client = Client::create(std::move(options));
  if (!client) return err::fail(std::move(client.error()));
  return std::make_shared<PostHog>(std::move(*client));
}

err::Result<Json> PostHog::service_event(const Report& report) {
  const std::string distinct_id = report.installation_id.to_string();
  Json event = {{"distinct_id", distinct_id}, {"properties", Json::object()}};
  // Properties in the order the service's event gets them; later ones win.
  Json& properties = event["properties"];
  // Exceptions are built by hand in the service's `$exception` shape, with one entry whose frames
  // run outermost first. Any other event goes through `write_event`.
  if (report.event.name() == event::EventName::exception) {
    const auto& record = std::get<exception::ExceptionProperties>(report.event.properties);
    event["event"] = "$exception";
    const Json entry = {
        {"mechanism", {{"handled", record.handled}, {"synthetic", false}, {"type", "generic"}}},
        {"stacktrace", {{"frames", exception::frame_list(record)}, {"type", "raw"}}},
        {"type", record.kind},
        {"value", record.message}};
    properties["$exception_list"] = Json::array({entry});
    properties["$exception_level"] = record.handled ? "warning" : "error";
    // The enum indexes the name table, so `native` is sent as "cpp".
    properties["source"] = record::Names<exception::ExceptionSource>::names[static_cast<std::size_t>(record.source)];
  } else {
    Json written;
    try {
      written = event::write_event(report.event);
    } catch (const std::exception& e) {
      return err::fail(std::string("couldn't write the event: ") + e.what());
    }
    if (!written.contains("name") || !written["name"].is_string()) {
      return err::fail("the event has no name");
    }
    event["event"] = written["name"];
    if (auto found = written.find("properties");
        found != written.end() && found->is_object()) {
      for (auto& [key, value] : found->items()) properties[key] = value;
    }
  }
  // These are written last, so they replace any property of the same name from the event.
  properties["app_version"] = report.app_version;
  properties["platform"] = report.platform;
  properties["distribution"] = report.distribution;
  properties["$session_id"] = report.session_id.to_string();
  properties["$process_person_profile"] = false;
  return event;
}

err::Status PostHog::capture(const Report& report) {
  auto event = service_event(report);
  if (!event) return err::fail(std::move(event.error()));
  client_->capture(std::move(*event));
  return {};
}

void PostHog::shutdown() { client_->shutdown(); }

// The flush runs on a thread of its own, and this caller waits at most `span` plus 200 ms. The
// lambda holds `client` and `signal` by shared pointer, so returning early leaves the thread
// working on live objects.
void PostHog::flush_blocking(std::chrono::nanoseconds limit) {
  struct Signal {
    std::mutex mutex;
    std::condition_variable done;
    bool sent = false;
  };
  auto signal = std::make_shared<Signal>();
  const Steady::time_point begun = Steady::now();
  // Never past what a time point can hold.
  const auto span = std::min<std::chrono::nanoseconds>(limit, std::chrono::hours(24 * 365));
  const bool started = util::spawn_detached(
      "posthog-crash-flush", [client = client_, signal, span] {
        client->flush(Steady::now() + span);
        {
          std::lock_guard lock(signal->mutex);
          signal->sent = true;
        }
        signal->done.notify_all();
      });
  // If the thread could not be started, nothing is flushed and the call returns at once.
  if (!started) return;
  std::unique_lock lock(signal->mutex);
  signal->done.wait_until(lock, begun + span + 200ms, [&] { return signal->sent; });
}

}  // namespace analytics::posthog
