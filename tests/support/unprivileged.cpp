/*
 * Runs test bodies in forked children that first give up root's rights, so that permission checks
 * apply to them. The two-step form links parent and child with two close-on-exec pipes: the child
 * writes one byte on `done` once `first` returns 0, then blocks reading `go_on`. The parent runs
 * `between` only after reading that byte, then writes back. A child that ends early closes `done`,
 * so the parent's read sees end of file and skips `between`.
 */
#include "support/unprivileged.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test {

namespace {

constexpr uid_t kChildUser = 65534;
constexpr gid_t kChildGroup = 65534;

// The groups are dropped before the user, because after setuid the process may no longer change
// its groups. A run that is not root keeps its rights, which counts as success.
bool drop_rights() {
  return ::geteuid() != 0 ||
         (::setgroups(0, nullptr) == 0 && ::setgid(kChildGroup) == 0 && ::setuid(kChildUser) == 0);
}

int wait_for(pid_t child) {
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace

bool give_to_children(const std::string& path) {
  return ::geteuid() != 0 || ::lchown(path.c_str(), kChildUser, kChildGroup) == 0;
}

int exit_status_unprivileged(const std::function<int()>& first,
                             const std::function<void()>& between,
                             const std::function<int()>& second) {
  int done[2];   // child -> parent: `first` went well
  int go_on[2];  // parent -> child: `between` ran
  if (::pipe2(done, O_CLOEXEC) != 0) return -1;
  if (::pipe2(go_on, O_CLOEXEC) != 0) {
    ::close(done[0]);
    ::close(done[1]);
    return -1;
  }
  // When fork fails, the pipe ends are still closed below, and -1 is answered without any wait.
  pid_t child = ::fork();
  if (child == 0) {
    ::close(done[0]);
    ::close(go_on[1]);
    if (!drop_rights()) ::_exit(200);
    if (int status = first(); status != 0) ::_exit(status);
    char byte = 1;
    if (::write(done[1], &byte, 1) != 1 || ::read(go_on[0], &byte, 1) != 1) ::_exit(201);
    ::_exit(second());
  }
  ::close(done[1]);
  ::close(go_on[0]);
  if (child > 0) {
    char byte = 0;
    // End of file: the child ended without finishing `first`.
    if (::read(done[0], &byte, 1) == 1) {
      between();
      (void)::write(go_on[1], &byte, 1);
    }
  }
  ::close(done[0]);
  ::close(go_on[1]);
  return child > 0 ? wait_for(child) : -1;
}

int exit_status_unprivileged(const std::function<int()>& body) {
  pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) ::_exit(drop_rights() ? body() : 200);
  return wait_for(child);
}

}  // namespace test
