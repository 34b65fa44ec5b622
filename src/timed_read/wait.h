// What the owner of a listing and the folder-reader that runs it share,
// private to this module: sleeping on a state word, the list of listings
// being waited for, and telling whether a listing had to wait for the disk.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fs/place.h"

namespace timed_read::detail {

using Clock = std::chrono::steady_clock;

void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected,
                std::optional<std::chrono::nanoseconds> limit);
void futex_wake(std::atomic<std::uint32_t>& word);

// Waits until `word` no longer holds `value`, or until `limit` passed (then
// the caller looks again). With `spin` (processors are free for it),
// watches the word for a short while first; then sleeps with `sleeping` set.
void await_change(std::atomic<std::uint32_t>& word, std::uint32_t value,
                  std::atomic<bool>& sleeping, std::optional<std::chrono::nanoseconds> limit,
                  bool spin = true);

// Sets `word` and wakes the other side if it sleeps.
void publish(std::atomic<std::uint32_t>& word, std::uint32_t value, std::atomic<bool>& sleeping);

// The listing a folder-reader is working on, read by oldest_read.
struct Waiting {
  std::mutex mutex;
  fs::PlacePtr place;  // spelled out only when asked for
  Clock::time_point start;
};

// Adds `cell` to the process-wide list oldest_read looks through (dropping
// cells that are gone).
void register_waiting(const std::shared_ptr<Waiting>& cell);

// The path and start of the listing waited for the longest, if any.
std::optional<std::pair<std::shared_ptr<const std::string>, Clock::time_point>> oldest_waiting();

// Voluntary context switches of the calling thread so far. A listing during
// which this grows had to sleep: it waited for the device (or for a lock
// held by a listing that did).
std::uint64_t voluntary_switches();

}  // namespace timed_read::detail
