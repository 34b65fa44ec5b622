// A call that may hang in the kernel (a file on a drive that stopped
// answering) made under a time limit: it runs on a thread of its own, and
// the caller gets an answer once the limit passed whatever the call does.
// A call given up on is left to end on its own when the system lets it go;
// until then, later calls of the same kind on the same thing fail at once,
// so that a dead drive holds one thread, not one for each call.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "err/error.h"

namespace util {

// "<doing> took longer than 20s" for a 20,000 ms limit ("0.3s" for 300 ms):
// the one text of every call or listing given up at its limit.
std::string took_longer(std::string_view doing, std::chrono::milliseconds limit);

// Runs `job` on a thread of its own and waits at most `limit` for it.
// `doing` says what it does ("reading /a/b") and is the key of the calls
// that hang: once a caller gave up on a call (it is stuck), every later call
// with the same key fails at once, until that call returned. Calls with a
// key that nobody gave up on run side by side. Fails with kind TimedOut
// (took_longer) at the limit, with kind TimedOut and what happened when
// refused at once, as panicked when `job` threw, or with the system's error
// when no thread could be started. Answers once `job` returned otherwise.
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
