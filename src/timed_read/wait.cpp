/*
 * Implements the futex hand-off and the process-wide list of waits. await_change spins briefly,
 * then sets the sleeping flag and sleeps on the word; publish stores the new value and wakes only
 * when that flag is set. Both sides store then load with seq_cst, so either the sleeper sees the
 * new value or the publisher sees the flag. register_waiting and oldest_waiting share one
 * mutex-guarded list of weak pointers.
 */
#include "timed_read/wait.h"

#include <linux/futex.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace timed_read::detail {

// The futex call treats the atomic as a plain 32-bit word, so it must have that size and need no
// lock.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected,
                std::optional<std::chrono::nanoseconds> limit) {
  timespec ts{};
  if (limit) {
    // Splits the relative limit: 1,500,000,000 ns gives 1 s and 500,000,000 ns. With no limit, a
    // null timeout sleeps until woken.
    ts.tv_sec = static_cast<time_t>(limit->count() / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(limit->count() % 1'000'000'000);
  }
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected,
            limit ? &ts : nullptr, nullptr, 0);
}

void futex_wake(std::atomic<std::uint32_t>& word) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr,
            nullptr, 0);
}

namespace {

// Most listings take tens of microseconds, and waking a sleeping thread can
// cost as much; a side may first watch the state for this long.
constexpr auto kSpin = std::chrono::microseconds(50);

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

struct WaitingList {
  std::mutex mutex;
  std::vector<std::weak_ptr<Waiting>> cells;
};

}  // namespace

void await_change(std::atomic<std::uint32_t>& word, std::uint32_t value,
                  std::atomic<bool>& sleeping, std::optional<std::chrono::nanoseconds> limit,
                  bool spin) {
  auto spin_end = Clock::now() + kSpin;
  for (int i = 0; spin; ++i) {
    if (word.load(std::memory_order_acquire) != value) return;
    cpu_relax();
    // Reads the clock only on every 64th round (i = 63, 127, ...), keeping the spin cheap.
    if ((i & 63) == 63 && Clock::now() > spin_end) break;
  }
  sleeping.store(true, std::memory_order_seq_cst);
  // Looks again after setting the flag, since a publish just before it found the flag clear and
  // skipped the wake.
  if (word.load(std::memory_order_seq_cst) == value) futex_wait(word, value, limit);
  sleeping.store(false, std::memory_order_relaxed);
}

void publish(std::atomic<std::uint32_t>& word, std::uint32_t value, std::atomic<bool>& sleeping) {
  word.store(value, std::memory_order_seq_cst);
  if (sleeping.load(std::memory_order_seq_cst)) futex_wake(word);
}

WaitingList& waiting_list() {
  static WaitingList* list = new WaitingList;  // outlives thread-local helpers at exit
  return *list;
}

void register_waiting(const std::shared_ptr<Waiting>& cell) {
  auto& list = waiting_list();
  std::lock_guard lock(list.mutex);
  std::erase_if(list.cells, [](const std::weak_ptr<Waiting>& w) { return w.expired(); });
  list.cells.push_back(cell);
}

std::optional<std::pair<std::shared_ptr<const std::string>, Clock::time_point>> oldest_waiting() {
  auto& list = waiting_list();
  std::lock_guard lock(list.mutex);
  fs::PlacePtr place;
  Clock::time_point start{};
  for (const auto& weak : list.cells) {
    // Dropped helpers' cells are skipped here and erased only by the next register_waiting.
    auto cell = weak.lock();
    if (!cell) continue;
    std::lock_guard cell_lock(cell->mutex);
    if (cell->place && (!place || cell->start < start)) {
      place = cell->place;
      start = cell->start;
    }
  }
  if (!place) return std::nullopt;
  return std::pair{std::make_shared<const std::string>(place->path()), start};
}

std::uint64_t voluntary_switches() {
  struct rusage usage {};
  ::getrusage(RUSAGE_THREAD, &usage);
  // ru_nvcsw counts only the switches where the thread itself blocked.
  return static_cast<std::uint64_t>(usage.ru_nvcsw);
}

}  // namespace timed_read::detail
