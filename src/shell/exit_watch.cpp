#include "shell/exit_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "shell/webkit_processes.h"
#include "util/log.h"
#include "util/thread.h"

namespace shell {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::array<int, 3> kSignals{SIGTERM, SIGINT, SIGHUP};

// The pipe's write end, for the signal handler; -1 until the watch runs.
volatile std::sig_atomic_t g_wake_fd = -1;

// The handler does only what is safe in one: a byte to the watch's thread.
void on_signal(int signal) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal);
  // A full pipe already holds enough to wake the thread.
  [[maybe_unused]] const auto written = ::write(g_wake_fd, &byte, 1);
  errno = saved;
}

// A byte that only wakes the thread, to look at a new deadline.
constexpr unsigned char kWake = 0;

struct Watch {
  std::mutex mutex;
  bool started = false;
  int read_fd = -1;
  std::function<void(int)> receiver;
  std::vector<int> pending;  // received while there was no receiver
  std::optional<std::chrono::milliseconds> limit;
  std::optional<Clock::time_point> deadline;
  int status = 0;
};

Watch& watch() {
  static Watch* const the = new Watch;  // never destroyed: its thread outlives exit()
  return *the;
}

void wake() {
  if (g_wake_fd < 0) return;
  [[maybe_unused]] const auto written = ::write(g_wake_fd, &kWake, 1);
}

[[noreturn]] void end_now(std::chrono::milliseconds limit, int status) {
  util::log<"quillmere::shell">().warn(
      "the exit asked for {} ms ago has not ended; ending the process with status {}",
      limit.count(), status);
  // WebKit's processes go with it: one still starting, or waiting on the
  // same drive, would otherwise run on with no program to serve. Killed,
  // as one asleep in a dead drive wakes for nothing else and no one is
  // left to wait for it.
  for (const auto& child : webkit_children()) {
    if (auto sent = util::signal_living_child(child, SIGKILL); !sent)
      util::log<"quillmere::shell">().warn("could not end WebKit process {}: {}", child.pid,
                                           sent.error().display());
  }
  util::log<"quillmere::shell">().flush();
  std::fflush(nullptr);
  ::_exit(status);
}

// Arms the deadline unless armed; answers whether it was armed now.
bool arm_locked(Watch& w, int status) {
  if (!w.limit || w.deadline) return false;
  w.deadline = Clock::now() + *w.limit;
  w.status = status;
  return true;
}

void received(int signal) {
  Watch& w = watch();
  std::lock_guard lock(w.mutex);
  // A signal asks for the exit that closing the main window asks for.
  arm_locked(w, 0);
  if (w.receiver)
    w.receiver(signal);
  else
    w.pending.push_back(signal);
}

// The kernel hands a process's signal to its main thread while that thread
// wants one, even when it sleeps where only a fatal signal wakes it (a
// drive's answer, say): the handler would never run. The signal waits in
// the process's queue meanwhile, and the signal descriptor takes it from
// there; a handler that did run has written it to the pipe instead.
void run(int read_fd, int signal_fd) {
  Watch& w = watch();
  for (;;) {
    int timeout_ms = -1;
    {
      std::lock_guard lock(w.mutex);
      if (w.deadline) {
        const auto left = *w.deadline - Clock::now();
        if (left <= Clock::duration::zero()) end_now(*w.limit, w.status);
        timeout_ms = static_cast<int>(
            std::chrono::ceil<std::chrono::milliseconds>(left).count());
      }
    }
    std::array<pollfd, 2> fds{pollfd{read_fd, POLLIN, 0}, pollfd{signal_fd, POLLIN, 0}};
    const nfds_t count = signal_fd >= 0 ? 2 : 1;
    if (::poll(fds.data(), count, timeout_ms) <= 0) continue;  // the deadline, or interrupted
    std::array<unsigned char, 64> bytes{};
    const auto got = ::read(read_fd, bytes.data(), bytes.size());
    for (ssize_t i = 0; i < got; ++i)
      if (bytes[static_cast<std::size_t>(i)] != kWake) received(bytes[static_cast<std::size_t>(i)]);
    if (signal_fd < 0) continue;
    signalfd_siginfo info{};
    while (::read(signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
      received(static_cast<int>(info.ssi_signo));
  }
}

// A forked child has no watch thread: its signals act as they did before.
void restore_in_child() {
  if (g_wake_fd < 0) return;
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  for (int signal : kSignals) ::sigaction(signal, &action, nullptr);
}

}  // namespace

err::Status watch_terminate_signals() {
  Watch& w = watch();
  std::lock_guard lock(w.mutex);
  if (w.started) return {};
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
    return err::fail(err::Error::from_errno(errno).context("making the exit watch's pipe"));
  sigset_t set;
  ::sigemptyset(&set);
  for (int signal : kSignals) ::sigaddset(&set, signal);
  // Without it a signal that meets a stuck main thread goes unseen; the
  // pipe still carries the others.
  const int signal_fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (auto started = util::start_detached("quillmere-watch", 0,
                                          [fd = fds[0], signal_fd] { run(fd, signal_fd); });
      !started) {
    ::close(fds[0]);
    ::close(fds[1]);
    if (signal_fd >= 0) ::close(signal_fd);
    return started;
  }
  w.started = true;
  w.read_fd = fds[0];
  g_wake_fd = fds[1];
  ::pthread_atfork(nullptr, nullptr, restore_in_child);
  struct sigaction action {};
  action.sa_handler = on_signal;
  action.sa_flags = SA_RESTART;
  ::sigemptyset(&action.sa_mask);
  for (int signal : kSignals) ::sigaction(signal, &action, nullptr);
  return {};
}

void receive_terminate_signals(std::function<void(int)> receiver) {
  Watch& w = watch();
  std::lock_guard lock(w.mutex);
  w.receiver = std::move(receiver);
  if (!w.receiver) return;
  for (int signal : w.pending) w.receiver(signal);
  w.pending.clear();
}

void end_process_within(std::chrono::milliseconds limit) {
  Watch& w = watch();
  std::lock_guard lock(w.mutex);
  w.limit = limit;
}

void exit_asked(int status) {
  Watch& w = watch();
  bool armed = false;
  {
    std::lock_guard lock(w.mutex);
    armed = arm_locked(w, status);
  }
  if (armed) wake();
}

}  // namespace shell
