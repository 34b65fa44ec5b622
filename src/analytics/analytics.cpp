#include "analytics/analytics.h"

#include <cstdlib>

#include "analytics/exception.h"
#include "analytics/posthog.h"
#include "util/log.h"
#include "util/panic.h"
#include "util/thread.h"

#ifndef QUILLMERE_ANALYTICS_KEY
#define QUILLMERE_ANALYTICS_KEY ""
#endif
#ifndef QUILLMERE_ANALYTICS_HOST
#define QUILLMERE_ANALYTICS_HOST ""
#endif

namespace analytics {
namespace {

spdlog::logger& log() { return util::log<"quillmere::analytics">(); }

// Set while this thread holds an identity lock: a panic raised then must not
// wait for that lock again.
thread_local int IDENTITY_HELD = 0;

struct HeldHere {
  HeldHere() { ++IDENTITY_HELD; }
  ~HeldHere() { --IDENTITY_HELD; }
  HeldHere(const HeldHere&) = delete;
  HeldHere& operator=(const HeldHere&) = delete;
};

Now or_steady(Now now) {
  if (now) return now;
  return [] { return Clock::now(); };
}

// A fresh version-7 id; the nil id in the unlikely case the system has no
// randomness to give, which still groups events, only less well.
util::Uuid new_session_id() {
  auto id = util::Uuid::v7();
  return id ? *id : util::Uuid{};
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

// Nothing unscrubbed leaves the process: exception reports name files,
// folders, the user and the machine.
event::Event scrubbed(event::Event event) {
  if (event.name() != event::EventName::exception) return event;
  auto& report = std::get<exception::ExceptionProperties>(event.properties);
  report = exception::ExceptionProperties::scrubbed(std::move(report));
  return event;
}

}  // namespace

Config build_config(const std::string& data_dir) {
  // Set by name: every other field keeps its default (the flush interval
  // above all, which at zero would keep the delivery thread busy).
  Config config;
  config.key = QUILLMERE_ANALYTICS_KEY;
  config.host = QUILLMERE_ANALYTICS_HOST;
  if (!data_dir.empty()) config.data_dir = data_dir;
  return config;
}

bool ShutdownWait::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return done_.wait_for(lock, limit, [&] { return pending_ == 0; });
}

void ShutdownWait::one_done() {
  {
    std::lock_guard lock(mutex_);
    if (pending_ > 0) --pending_;
  }
  done_.notify_all();
}

std::shared_ptr<Analytics> Analytics::configured(const Config& config, Now now) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::shared_ptr<Provider>> providers;
  if (!trimmed(config.key).empty()) {
    posthog::Tuning tuning{config.ca_file, config.allow_plain_loopback, config.flush_interval};
    auto provider = posthog::PostHog::with_host(config.key, config.host, flag, tuning);
    if (provider) {
      providers.push_back(std::move(*provider));
    } else {
      log().warn("PostHog disabled: invalid configuration");
    }
  }
  if (providers.empty()) return disabled(std::move(now));

  err::Result<Identity> identity = err::fail("no application-data folder");
  if (config.data_dir) identity = Identity::load_or_create(*config.data_dir);
  if (!identity) {
    log().warn("analytics disabled: configuration or storage unavailable");
    // The provider goes with the list; its delivery thread stops.
    return disabled(std::move(now));
  }
  flag->store(identity->enabled);
  const std::string_view distribution =
      std::getenv("APP_SANDBOX_CONTAINER_ID") != nullptr ? "app_store" : "direct";
  return std::shared_ptr<Analytics>(new Analytics(std::move(providers), std::move(flag), *identity,
                                                  config.data_dir, distribution, std::move(now)));
}

std::shared_ptr<Analytics> Analytics::disabled(Now now) {
  return std::shared_ptr<Analytics>(new Analytics({}, std::make_shared<std::atomic<bool>>(false),
                                                  Identity{util::Uuid{}, false}, std::nullopt,
                                                  "development", std::move(now)));
}

Analytics::Analytics(std::vector<std::shared_ptr<Provider>> providers_in, Identity identity,
                     std::optional<std::string> data_dir_in, std::string_view distribution_in,
                     Now now)
    : Analytics(std::move(providers_in), std::make_shared<std::atomic<bool>>(identity.enabled),
                identity, std::move(data_dir_in), distribution_in, std::move(now)) {}

Analytics::Analytics(std::vector<std::shared_ptr<Provider>> providers_in,
                     std::shared_ptr<std::atomic<bool>> flag, Identity identity,
                     std::optional<std::string> data_dir_in, std::string_view distribution_in,
                     Now now)
    : providers(std::move(providers_in)),
      enabled(std::move(flag)),
      data_dir(std::move(data_dir_in)),
      app_version(QUILLMERE_VERSION),
      distribution(distribution_in),
      now_(or_steady(std::move(now))),
      identity_(identity),
      session_{new_session_id(), now_(), {}},
      started(now_()) {
  session_.last_activity = session_.started;
}

void Analytics::track(event::Event event) {
  event = scrubbed(std::move(event));
  std::unique_lock lock(identity_mutex_);
  HeldHere held;
  record_locked(std::move(event));
}

bool Analytics::track_from_panic(event::Event event, std::chrono::milliseconds wait) {
  event = scrubbed(std::move(event));
  if (holding_identity_lock()) return false;
  std::unique_lock lock(identity_mutex_, std::defer_lock);
  // Against the system clock: libstdc++ waits for a steady-clock deadline in
  // pthread_mutex_clocklock, which ThreadSanitizer does not see, so it would
  // miss the lock and report its release. A clock step can only stretch or
  // cut this short wait.
  if (!lock.try_lock_until(std::chrono::system_clock::now() + wait)) return false;
  HeldHere held;
  return record_locked(std::move(event));
}

bool Analytics::record_locked(event::Event event) {
  // The flag is written only under this lock, so it is the identity's choice.
  if (!enabled->load() || providers.empty()) return false;
  Report report{std::move(event), app_version, "linux", distribution, identity_.installation_id, {}};
  {
    std::lock_guard lock(session_mutex_);
    const Clock::time_point now = now_();
    // The idle rule first; the age rule only when the idle rule kept it.
    if (now - session_.last_activity >= kSessionIdle || now - session_.started >= kSessionMaxAge) {
      session_ = Session{new_session_id(), now, now};
    }
    session_.last_activity = now;
    report.session_id = session_.id;
  }
  for (const auto& provider : providers) {
    // A provider that throws fails like one that refuses: the others still
    // get the event. Its exception goes to the panic hook (which records
    // nothing more while this thread holds the identity lock).
    bool queued = false;
    try {
      queued = provider->capture(report).has_value();
    } catch (...) {
      try {
        util::panicked_here("analytics provider");
      } catch (...) {
      }
    }
    if (!queued) log().warn("couldn't enqueue analytics event provider={}", provider->name());
  }
  return true;
}

err::Status Analytics::set_enabled(bool value) {
  if (!data_dir) return err::fail("analytics is not configured");
  // One switch at a time, its write included, so the file and the choice
  // in memory end alike. The identity lock is held only to change the
  // choice, never across the write: events, the exit's among them, must
  // not wait for a drive that may have stopped answering.
  std::lock_guard switching(switch_mutex_);
  if (!value) {
    std::lock_guard lock(identity_mutex_);
    HeldHere held;
    identity_.enabled = false;
    enabled->store(false);
  }
  // Only a switch changes the identity, and this one holds the switch lock.
  const Identity next{identity_.installation_id, value};
  if (err::Status saved = next.save(*data_dir); !saved) return saved;
  std::lock_guard lock(identity_mutex_);
  HeldHere held;
  identity_ = next;
  enabled->store(value);
  return {};
}

std::shared_ptr<ShutdownWait> Analytics::shutdown() const {
  auto wait = std::make_shared<ShutdownWait>(providers.size());
  for (const auto& provider : providers) {
    const bool started_one =
        util::spawn_detached("quillmere-analytics-shutdown", [provider, wait] {
          provider->shutdown();
          wait->one_done();
        });
    if (!started_one) wait->one_done();
  }
  return wait;
}

Session Analytics::session() const {
  std::lock_guard lock(session_mutex_);
  return session_;
}

Identity Analytics::identity() const {
  std::lock_guard lock(identity_mutex_);
  return identity_;
}

bool Analytics::holding_identity_lock() { return IDENTITY_HELD > 0; }

std::uint64_t Analytics::elapsed_ms() const {
  const auto span = now_() - started;
  if (span.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(span).count());
}

err::Status analytics_set_enabled(Analytics& analytics, bool value) {
  if (!analytics.set_enabled(value)) return err::fail("couldn't save analytics preference");
  return {};
}

}  // namespace analytics
