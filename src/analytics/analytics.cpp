#include "analytics/analytics.h"

#include <glib.h>

#include "analytics/exception.h"
#include "util/log.h"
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

// Exception reports name files and folders; the user's home folder in them
// would name the user.
event::Event scrubbed(const event::Event& event) {
  if (event.name() != event::EventName::exception) return event;
  const char* home = g_get_home_dir();
  if (home == nullptr || *home == '\0' || std::string_view(home) == "/") return event;
  event::Event copy = event;
  auto& report = std::get<exception::ExceptionProperties>(copy.properties);
  for (std::string* text : {&report.kind, &report.message})
    *text = exception::scrub_home(std::move(*text), home);
  for (auto& frame : report.frames) {
    frame.function = exception::scrub_home(std::move(frame.function), home);
    frame.file = exception::scrub_home(std::move(frame.file), home);
  }
  return copy;
}

}  // namespace

Config build_config(std::string data_dir) {
  return {QUILLMERE_ANALYTICS_KEY, QUILLMERE_ANALYTICS_HOST, std::move(data_dir)};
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

std::shared_ptr<Analytics> Analytics::configured(const Config& config) {
  // Events need a build that names its analytics service (key and host) and
  // a folder for the installation identity. The delivering provider is not
  // part of this build yet, so even a configured build stays off for now.
  (void)config;
  log().info("analytics disabled: configuration or storage unavailable");
  return std::make_shared<Analytics>();
}

Analytics::Analytics() : Analytics({}, false, {}) {}

Analytics::Analytics(std::vector<std::shared_ptr<Provider>> providers_in, bool on,
                     std::string session)
    : enabled(std::make_shared<std::atomic<bool>>(on)),
      providers(std::move(providers_in)),
      session_start(Clock::now()),
      session_id(std::move(session)) {}

void Analytics::track(const event::Event& event) const {
  if (!enabled->load() || providers.empty()) return;
  const event::Event sent = scrubbed(event);
  for (const auto& provider : providers) {
    if (!provider->enqueue(sent, session_id)) log().warn("couldn't enqueue analytics event");
  }
}

std::shared_ptr<ShutdownWait> Analytics::shutdown() const {
  auto wait = std::make_shared<ShutdownWait>(providers.size());
  for (const auto& provider : providers) {
    const bool started = util::spawn_detached("quillmere-analytics-shutdown", [provider, wait] {
      provider->shutdown();
      wait->one_done();
    });
    if (!started) {
      log().warn("couldn't start an analytics shutdown");
      wait->one_done();
    }
  }
  return wait;
}

std::uint64_t elapsed_ms(Analytics::Clock::time_point start) {
  const auto span = Analytics::Clock::now() - start;
  if (span.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(span).count());
}

}  // namespace analytics
