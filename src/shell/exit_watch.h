// The end of the process once an exit was asked for. The orderly exit runs
// on the main thread, which a drive that stopped answering can hold for
// good: WebKit waits on its folders there, and so can start-up. The watch
// needs no main loop. It receives the terminating signals on a thread of its
// own, hands them to the loop as events, and, in the program, ends the
// process at a deadline after the first exit request (a signal, a closed
// window, App::request_exit), with that request's status, whatever its
// threads still wait for.
#pragma once

#include <chrono>
#include <functional>

#include "err/error.h"

namespace shell {

// What the App's own exit waits for at most, once its loop has ended: each
// of its two pools' command bodies, then WebKit's processes.
inline constexpr std::chrono::milliseconds kBodyGrace{1000};
inline constexpr std::chrono::milliseconds kWebKitProcessWait{3000};
inline constexpr std::chrono::milliseconds kAppExitLimit = 2 * kBodyGrace + kWebKitProcessWait;

// From now on SIGTERM (the desktop's logout), SIGINT (a terminal's Ctrl+C)
// and SIGHUP (its terminal went away) no longer end the process by
// themselves: the watch's thread receives them. Each asks for an exit with
// status 0 (see end_process_within) and goes to the receiver; one that
// comes while there is none waits for the next. Any thread, any number of
// times; fails, leaving the signals as they were, when the thread or its
// pipe cannot be made.
err::Status watch_terminate_signals();

// Hands each signal the watch receives to `receiver`, on the watch's thread
// (empty: to none). The receiver must not block: the watch's deadline waits
// for it.
void receive_terminate_signals(std::function<void(int signal)> receiver);

// The program's bound on its exit: from the first exit request on, the
// process ends at the latest `limit` later, with that request's status.
// Without this call (a test program that runs many Apps), requests arm
// nothing. Needs watch_terminate_signals(), whose thread keeps the deadline.
void end_process_within(std::chrono::milliseconds limit);

// An exit was asked for with `status`: arms the deadline, if the program
// set one, unless an earlier request has. Any thread.
void exit_asked(int status);

}  // namespace shell
