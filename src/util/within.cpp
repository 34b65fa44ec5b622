#include "util/within.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "util/thread.h"

namespace util {
namespace {

using Clock = HangClaim::Clock;

// "20", "0.3", "1.25": seconds without trailing zeros.
std::string seconds_text(std::chrono::milliseconds time) {
  std::string text = fmt::format("{}.{:03}", time.count() / 1000, time.count() % 1000);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

// The call that holds a key.
struct Slot {
  Clock::time_point start;
  bool given_up = false;
};

struct Registry {
  std::mutex mutex;
  // Woken whenever a key is let go or given up on.
  std::condition_variable changed;
  std::map<std::string, Slot, std::less<>> held;
  std::size_t stuck = 0;
};

// Outlives the statics of the process: a stuck call's thread may return
// while the process ends.
Registry& registry() {
  static Registry* const registry = new Registry;
  return *registry;
}

// How long a cancel may go unseen while a key is waited for.
constexpr auto kCancelSlice = std::chrono::milliseconds(100);

err::Error refused(const std::string& doing, std::string why) {
  return err::Error::io(err::Kind::TimedOut, fmt::format("{} gave up at once: {}", doing, why));
}

}  // namespace

std::string took_longer(std::string_view doing, std::chrono::milliseconds limit) {
  return fmt::format("{} took longer than {}s", doing, seconds_text(limit));
}

err::Result<std::shared_ptr<HangClaim>> HangClaim::take(const std::string& doing,
                                                        std::chrono::milliseconds limit,
                                                        Clock::time_point deadline,
                                                        const std::atomic<bool>* cancel) {
  Registry& reg = registry();
  std::unique_lock lock(reg.mutex);
  for (;;) {
    if (cancel && cancel->load(std::memory_order_relaxed)) return std::unexpected(err::Error::cancelled());
    const auto now = Clock::now();
    auto it = reg.held.find(doing);
    if (it == reg.held.end()) {
      if (reg.stuck >= kMaxStuck) {
        return std::unexpected(refused(
            doing, fmt::format("{} calls are stuck on drives that stopped answering", reg.stuck)));
      }
      reg.held.emplace(doing, Slot{now, false});
      return std::make_shared<HangClaim>(Key{}, doing);
    }
    const Slot& slot = it->second;
    const auto running = std::chrono::duration_cast<std::chrono::milliseconds>(now - slot.start);
    if (slot.given_up || running >= kStuckAfter) {
      // Tenths are enough to tell how long it has been stuck.
      return std::unexpected(refused(
          doing, fmt::format("an earlier one has been stuck for {}s",
                             seconds_text(std::max(running, std::chrono::milliseconds(100)) / 100 *
                                          100))));
    }
    if (now >= deadline) return std::unexpected(err::Error::io(err::Kind::TimedOut, took_longer(doing, limit)));
    auto until = std::min(deadline, slot.start + kStuckAfter);
    if (cancel) until = std::min(until, now + kCancelSlice);
    reg.changed.wait_until(lock, until);
  }
}

HangClaim::~HangClaim() {
  Registry& reg = registry();
  {
    std::lock_guard lock(reg.mutex);
    if (given_up_) --reg.stuck;
    reg.held.erase(key_);
  }
  reg.changed.notify_all();
}

void HangClaim::give_up() {
  Registry& reg = registry();
  {
    std::lock_guard lock(reg.mutex);
    if (given_up_) return;
    given_up_ = true;
    ++reg.stuck;
    if (auto it = reg.held.find(key_); it != reg.held.end()) it->second.given_up = true;
  }
  reg.changed.notify_all();
}

std::size_t stuck_calls() {
  Registry& reg = registry();
  std::lock_guard lock(reg.mutex);
  return reg.stuck;
}

namespace {

// One call, shared by its caller and its thread.
struct Call {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  bool threw = false;
};

}  // namespace

err::Status run_within(const std::string& doing, std::chrono::milliseconds limit,
                       std::function<void()> job) {
  const auto deadline = Clock::now() + limit;
  auto claim = HangClaim::take(doing, limit, deadline);
  if (!claim) return std::unexpected(std::move(claim.error()));
  auto call = std::make_shared<Call>();
  auto started = start_detached(
      "file-access", 0, [call, held = *claim, job = std::move(job)]() mutable {
        // Answered however the job ends: an exception escaping it is the
        // thread boundary's to report, but must not leave the key held.
        struct Finish {
          Call& call;
          std::shared_ptr<HangClaim>& held;
          bool returned = false;
          ~Finish() {
            held.reset();
            {
              std::lock_guard lock(call.mutex);
              call.done = true;
              call.threw = !returned;
            }
            call.ended.notify_all();
          }
        } finish{*call, held};
        job();
        finish.returned = true;
      });
  if (!started) return std::unexpected(std::move(started.error()));

  std::unique_lock lock(call->mutex);
  if (!call->ended.wait_until(lock, deadline, [&] { return call->done; })) {
    (*claim)->give_up();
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
