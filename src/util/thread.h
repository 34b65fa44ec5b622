// Threads of our own: an OS name, an optional stack size, and one guarded
// boundary that catches what escapes a body.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "err/error.h"

namespace util {

// The calling thread's OS name: `name` cut to the 15 bytes Linux keeps; a
// longer name is written to the log in full, so records can be matched.
void set_thread_name(const std::string& name);

// Runs `body` at a thread boundary (`where`: "scan thread", "task", ...): an
// exception that escapes it is logged as "<where> panicked: <what>" and
// handed to the panic hook, never propagated. Answers whether `body`
// returned normally.
bool run_guarded(std::string_view where, const std::function<void()>& body);

// Starts a detached thread named `name` (empty: left unnamed) with
// `stack_bytes` of stack (0: the system's default) running `body` guarded. Fails with the system's error
// when the thread cannot be started (`body` then never runs).
err::Status start_detached(std::string name, std::size_t stack_bytes, std::function<void()> body);

// start_detached with the default stack; answers whether it started.
bool spawn_detached(std::string name, std::function<void()> body);

// Runs `body` on a new thread named `name` with `stack_bytes` of stack and
// waits for it to end. An exception escaping `body` is not caught there.
err::Status run_on_thread(std::string name, std::size_t stack_bytes,
                          const std::function<void()>& body);

}  // namespace util
