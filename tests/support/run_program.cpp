/*
 * Spawns a program with a given argv and environment, optionally capturing its standard output,
 * and waits for it under a deadline stretched by scaled(). The parent checks waitpid and the pipe
 * in turns of at most 100 ms until the program has exited and its output has closed. At the
 * deadline it kills the program's whole process group.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "support/eventually.h"

extern char** environ;

namespace test {

namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Clamped to 0..1000 ms so that poll and sleep never get a negative or overlong wait; 2.5 s left
  // gives 1000, and the callers' min with 100 then gives 100.
  return static_cast<int>(std::clamp<long long>(left.count(), 0, 1000));
}

}  // namespace

Ran run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                std::chrono::milliseconds limit, bool capture) {
  Ran ran;
  const auto deadline = Clock::now() + scaled(limit);
  int pipefd[2] = {-1, -1};
  // O_CLOEXEC on both ends: the dup2 onto standard output in the child drops the flag on that
  // copy, so the child keeps only that one.
  if (capture && ::pipe2(pipefd, O_CLOEXEC) != 0) return ran;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (capture) posix_spawn_file_actions_adddup2(&actions, pipefd[1], STDOUT_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child the leader of a new group whose id is its pid, which kill(-pid) below
  // relies on.
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  // args[0] is used as a path and is not looked up in PATH.
  const int spawned = posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must close, or the read end would never see end of file.
  if (capture) ::close(pipefd[1]);
  if (spawned != 0) {
    if (capture) ::close(pipefd[0]);
    return ran;
  }

  bool out_open = capture;
  bool exited = false;
  int status = 0;
  while (true) {
    if (!exited) {
      const pid_t got = ::waitpid(pid, &status, WNOHANG);
      // Errors other than EINTR also count as exited, so the loop cannot wait forever on a child
      // it cannot reap.
      exited = got == pid || (got < 0 && errno != EINTR);
    }
    if (exited && !out_open) break;
    if (Clock::now() >= deadline) {
      // The whole group: a program that started others leaves none behind.
      ::kill(-pid, SIGKILL);
      if (!exited) ::waitpid(pid, &status, 0);
      if (out_open) ::close(pipefd[0]);
      return ran;
    }
    if (out_open) {
      // Output may stay open after the program ends (something it started
      // still holds it): read until it closes or the limit is reached.
      pollfd p{pipefd[0], POLLIN, 0};
      if (::poll(&p, 1, std::min(remaining_ms(deadline), 100)) > 0) {
        char buf[4096];
        const ssize_t n = ::read(pipefd[0], buf, sizeof buf);
        if (n > 0) {
          ran.out.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          ::close(pipefd[0]);
          out_open = false;
        }
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(remaining_ms(deadline), 100)));
    }
  }
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  ran.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return ran;
}

std::vector<std::string> current_env() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

}  // namespace test
