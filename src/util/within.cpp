#include "util/within.h"

#include <condition_variable>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "util/thread.h"

namespace util {
namespace {

using Clock = std::chrono::steady_clock;

// "20", "0.3", "1.25": seconds without trailing zeros.
std::string seconds_text(std::chrono::milliseconds time) {
  std::string text = fmt::format("{}.{:03}", time.count() / 1000, time.count() % 1000);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

// One call, shared by its caller and its thread; guarded by the registry's
// mutex.
struct Call {
  std::condition_variable ended;
  bool done = false;
  bool threw = false;
  bool given_up = false;
  Clock::time_point start;
};

// The calls given up on and not returned yet (stuck), by key, with the start
// of the oldest: what later calls with that key are refused for.
struct Stuck {
  int calls = 0;
  Clock::time_point since;
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, Stuck, std::less<>> stuck;
};

// Outlives the statics of the process: a stuck call's thread may return
// while the process ends.
Registry& registry() {
  static Registry* const registry = new Registry;
  return *registry;
}

}  // namespace

std::string took_longer(std::string_view doing, std::chrono::milliseconds limit) {
  return fmt::format("{} took longer than {}s", doing, seconds_text(limit));
}

err::Status run_within(const std::string& doing, std::chrono::milliseconds limit,
                       std::function<void()> job) {
  Registry& reg = registry();
  auto call = std::make_shared<Call>();
  {
    std::lock_guard lock(reg.mutex);
    if (auto it = reg.stuck.find(doing); it != reg.stuck.end()) {
      // Tenths are enough to tell how long it has been stuck.
      const auto stuck_for =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - it->second.since);
      return std::unexpected(
          err::Error::io(err::Kind::TimedOut,
                         fmt::format("{} gave up at once: an earlier one has been stuck for {}s",
                                     doing, seconds_text(stuck_for / 100 * 100))));
    }
    call->start = Clock::now();
  }
  auto started = start_detached("file-access", 0, [call, doing, job = std::move(job)] {
    // Answered however the job ends: an exception escaping it is the thread
    // boundary's to report, but must not leave the key stuck.
    struct Finish {
      Call& call;
      const std::string& doing;
      bool returned = false;
      ~Finish() {
        Registry& reg = registry();
        {
          std::lock_guard lock(reg.mutex);
          call.done = true;
          call.threw = !returned;
          if (call.given_up) {
            auto it = reg.stuck.find(doing);
            if (it != reg.stuck.end() && --it->second.calls == 0) reg.stuck.erase(it);
          }
        }
        call.ended.notify_all();
      }
    } finish{*call, doing};
    job();
    finish.returned = true;
  });
  if (!started) return std::unexpected(std::move(started.error()));

  std::unique_lock lock(reg.mutex);
  if (!call->ended.wait_for(lock, limit, [&] { return call->done; })) {
    call->given_up = true;
    auto it = reg.stuck.try_emplace(doing, Stuck{0, call->start}).first;
    ++it->second.calls;
    if (call->start < it->second.since) it->second.since = call->start;
    return std::unexpected(err::Error::io(err::Kind::TimedOut, took_longer(doing, limit)));
  }
  if (call->threw) return std::unexpected(err::Error::panicked(doing + " failed"));
  return {};
}

err::Status within(const std::string& doing, std::chrono::milliseconds limit,
                   std::function<err::Status()> call) {
  auto answer = std::make_shared<std::optional<err::Status>>();
  err::Status ran =
      run_within(doing, limit, [answer, call = std::move(call)] { answer->emplace(call()); });
  if (!ran) return ran;
  return std::move(**answer);
}

}  // namespace util
