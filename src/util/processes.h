// This process's children as the kernel lists them in /proc, read one way
// for everyone who asks which are still running, and a signal that reaches
// only the child it was meant for.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "err/error.h"

namespace util {

// One process as /proc/<pid>/stat gives it.
struct ProcStat {
  std::string name;  // as the kernel keeps it (15 bytes at most)
  char state = '?';  // 'Z': ended, not yet collected by its parent
  pid_t parent = 0;
  unsigned long long start = 0;  // clock ticks after boot

  friend bool operator==(const ProcStat&, const ProcStat&) = default;
};

// Reads a /proc/<pid>/stat line, "pid (name) state ppid ...": the name may
// hold spaces and parentheses, so the fields are counted from the last ')'.
std::optional<ProcStat> parse_proc_stat(std::string_view line);

// A child of this process. The pid and its start time together name it: a
// pid is handed out again once its process has been collected.
struct Child {
  pid_t pid = 0;
  std::string name;
  unsigned long long start = 0;

  friend bool operator==(const Child&, const Child&) = default;
};

// This process's children that have not ended; one that has ended and
// waits for its parent to collect it (a zombie) does not count.
std::vector<Child> living_children();

// Sends `signal` to `child` only if it is still that living child of this
// process: the pid is held first (a pidfd), so a process that took over the
// pid after the child was collected is never reached. Answers whether the
// signal went out.
err::Result<bool> signal_living_child(const Child& child, int signal);

}  // namespace util
