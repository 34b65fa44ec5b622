#include "util/within.h"

#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "util/file.h"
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

// How often the thread `tid` of this process has been put on a processor
// (the kernel's count in its schedstat); none when it is gone.
std::optional<std::uint64_t> runs_of(pid_t tid) {
  auto text = read_file(fmt::format("/proc/self/task/{}/schedstat", tid));
  if (!text) return std::nullopt;
  // "<time on a processor> <time waiting for one> <times put on one>"
  std::uint64_t on = 0, waiting = 0, runs = 0;
  if (std::sscanf(text->c_str(), "%" SCNu64 " %" SCNu64 " %" SCNu64, &on, &waiting, &runs) != 3)
    return std::nullopt;
  return runs;
}

// The same count for the calling thread, without reading a file: a thread
// is on a processor while it asks, so it has been put on one once more
// than it has been taken off one, which the kernel tells a thread of
// itself in one call. Reading the file costs an open, a read and a close,
// which a call that nobody waits for need not pay.
std::optional<std::uint64_t> own_runs() {
  struct rusage usage {};
  if (::getrusage(RUSAGE_THREAD, &usage) != 0) return std::nullopt;
  const auto switches = static_cast<std::uint64_t>(usage.ru_nvcsw + usage.ru_nivcsw);
  return switches + 1;
}

// The call that holds a key.
struct Slot {
  // When it was last seen to run: claimed, started, or put on a processor
  // since the look before.
  Clock::time_point seen;
  // The thread that makes it, once it started, and its count of runs at the
  // last look.
  pid_t thread = 0;
  std::uint64_t runs = 0;
  bool given_up = false;

  // Looks whether the call's thread ran since the last look.
  void look(Clock::time_point now) {
    if (thread == 0) return;
    const auto now_runs = runs_of(thread);
    // Where the kernel does not tell (no /proc of this process), the call
    // counts as running since its start, and is stuck once it has run for
    // kStuckAfter.
    if (!now_runs && !runs_of(::gettid())) {
      thread = 0;
      return;
    }
    // A thread that is gone has returned and is about to let go.
    if (!now_runs || *now_runs != runs) {
      runs = now_runs.value_or(runs);
      seen = now;
    }
  }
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

// How often a caller waiting for a key looks whether its call still runs.
constexpr auto kLookAgain = std::chrono::milliseconds(200);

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
      reg.held.emplace(doing, Slot{now});
      return std::make_shared<HangClaim>(Key{}, doing);
    }
    Slot& slot = it->second;
    slot.look(now);
    const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(now - slot.seen);
    if (slot.given_up || quiet >= kStuckAfter) {
      // Tenths are enough to tell how long it has been stuck.
      return std::unexpected(refused(
          doing,
          fmt::format("an earlier one has been stuck for {}s",
                      seconds_text(std::max(quiet, std::chrono::milliseconds(100)) / 100 * 100))));
    }
    if (now >= deadline) return std::unexpected(err::Error::io(err::Kind::TimedOut, took_longer(doing, limit)));
    auto until = std::min({deadline, slot.seen + kStuckAfter, now + kLookAgain});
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

void HangClaim::made_here() {
  const pid_t thread = ::gettid();
  // Counted here as the look of a later caller counts it (runs_of), which
  // reads it only when one waits for this call.
  const auto runs = own_runs();
  if (!runs) return;
  Registry& reg = registry();
  std::lock_guard lock(reg.mutex);
  auto it = reg.held.find(key_);
  if (it == reg.held.end()) return;
  it->second.thread = thread;
  it->second.runs = *runs;
  it->second.seen = Clock::now();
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
  auto started =
      start_detached("file-access", 0, [call, held = *claim, job = std::move(job)]() mutable {
        held->made_here();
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
