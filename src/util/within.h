// Calls that may hang in the kernel (a file on a drive that stopped
// answering), made under a time limit: each runs on a thread of its own,
// and the caller gets an answer once the limit passed whatever the call
// does. A call given up on is left to end on its own when the system lets
// it go.
//
// What bounds the threads a dead drive holds: every such call claims a key
// that says what it does to what ("reading /a/b"), and
// - a key has at most one call in the kernel at a time: a later call with
//   the key waits for it, and gives up at once once it is stuck, until it
//   returned. A call is stuck once its caller gave up on it, or once the
//   thread that makes it has not run for kStuckAfter: it waits for a drive
//   that has not answered it for that long. A drive that answers slowly
//   (a busy hard disk, a USB stick flushing) answers each step of the call
//   in time, so its calls keep running, however long they take in all,
//   and the later ones wait for them within their own limits;
// - at most kMaxStuck calls given up on are still in the kernel at once;
//   past that, a call of any other key gives up at once too.
// So one dead file or folder holds at most one thread per thing done to it,
// and a dead drive at most kMaxStuck threads plus one for each call that its
// callers are waiting for right now; and a caller waits on a key whose call
// the drive no longer answers for at most kStuckAfter. The status reads and
// resolutions of timed_read claim their paths here too; a scan's folder
// listings are bounded by their owner's count of stuck readers instead
// (timed_read.h).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "err/error.h"

namespace util {

// Calls given up on and still in the kernel, over all keys, before calls of
// new keys give up at once.
inline constexpr std::size_t kMaxStuck = 64;

// How long the thread making a call of a key may go without running before
// later calls of the key count it as stuck: longer than a slow drive takes
// to answer one step (a write, a flush), short enough that a caller stuck
// behind a dead one is soon free again.
inline constexpr std::chrono::milliseconds kStuckAfter{3000};

// "<doing> took longer than 20s" for a 20,000 ms limit ("0.3s" for 300 ms):
// the one text of every call or listing given up at its limit.
std::string took_longer(std::string_view doing, std::chrono::milliseconds limit);

// The claim of one call on its key, held by its caller and by the thread
// that makes the call: the key is free again once both let go, that is
// once the call returned.
class HangClaim {
 public:
  using Clock = std::chrono::steady_clock;

  // Claims `doing` for a call whose caller gives up at `deadline`, after
  // waiting for the call of the key that holds it (see above). Fails at
  // once with kind TimedOut when the key is stuck or kMaxStuck calls are;
  // with kind TimedOut (took_longer(doing, limit)) when `deadline` passed
  // while waiting; cancelled once `cancel` is seen while waiting. Until
  // made_here() names the thread that makes the call, the call counts as
  // running since the claim.
  static err::Result<std::shared_ptr<HangClaim>> take(const std::string& doing,
                                                      std::chrono::milliseconds limit,
                                                      Clock::time_point deadline,
                                                      const std::atomic<bool>* cancel = nullptr);
  ~HangClaim();
  HangClaim(const HangClaim&) = delete;
  HangClaim& operator=(const HangClaim&) = delete;

  // The caller gave up on the call: the key is stuck until it returned.
  void give_up();

  // Called on the thread that makes the call, before it starts: whether the
  // call still answers is told by whether this thread runs.
  void made_here();

  // Made by take() only.
  class Key {
    friend class HangClaim;
    Key() = default;
  };
  HangClaim(Key, std::string key) : key_(std::move(key)) {}

 private:
  std::string key_;
  bool given_up_ = false;  // guarded by the registry's mutex
};

// Runs `job` on a thread of its own under the claim of `doing`, and waits
// at most `limit` in all for it. Fails with kind TimedOut (took_longer) at
// the limit, with kind TimedOut and what happened when refused at once, as
// panicked when `job` threw, or with the system's error when no thread
// could be started. Answers once `job` returned otherwise.
err::Status run_within(const std::string& doing, std::chrono::milliseconds limit,
                       std::function<void()> job);

// run_within for a call with an answer: the call's own answer when it
// returned in time.
template <typename T>
err::Result<T> within(const std::string& doing, std::chrono::milliseconds limit,
                      std::function<err::Result<T>()> call) {
  // Shared with the thread, which may outlive this caller.
  auto answer = std::make_shared<std::optional<err::Result<T>>>();
  err::Status ran =
      run_within(doing, limit, [answer, call = std::move(call)] { answer->emplace(call()); });
  if (!ran) return std::unexpected(std::move(ran.error()));
  return std::move(**answer);
}

// run_within for a call that answers only whether it worked.
err::Status within(const std::string& doing, std::chrono::milliseconds limit,
                   std::function<err::Status()> call);

}  // namespace util
