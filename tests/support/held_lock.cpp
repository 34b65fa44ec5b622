/*
 * Forks a child that starts a change of the given file, signals the parent over a pipe from inside
 * the change and then pauses, so the file's lock stays held until release kills and reaps the
 * child.
 */
#include "support/held_lock.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <utility>

#include "support/eventually.h"
#include "util/file.h"

namespace test {

namespace {

std::optional<std::string> takes_all(std::string_view) { return std::nullopt; }
constexpr util::OwnFormat kAnyFormat{"quillmere::test", 1 << 20, &takes_all};

}  // namespace

HeldLock::HeldLock(const std::string& path) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  child_ = ::fork();
  if (child_ == 0) {
    // Ends with the test, whatever way the test ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::close(ends[0]);
    // The change tells the test it runs, under the lock, and never ends.
    (void)util::change_own_file(
        path, kAnyFormat,
        [&](const std::optional<std::string>&) -> err::Result<std::optional<std::string>> {
          (void)!::write(ends[1], "x", 1);
          // Only SIGKILL, from release or the parent's death, ends the child here.
          for (;;) ::pause();
        });
    ::_exit(1);
  }
  ::close(ends[1]);
  if (child_ > 0) {
    pollfd ready{ends[0], POLLIN, 0};
    char byte = 0;
    // The parent's write end is already closed, so a child that dies before writing gives end of
    // file and held_ stays false.
    held_ = ::poll(&ready, 1, static_cast<int>(scaled(std::chrono::seconds(20)).count())) == 1 &&
            ::read(ends[0], &byte, 1) == 1;
  }
  ::close(ends[0]);
}

void HeldLock::release() {
  if (child_ <= 0) return;
  // A second release, such as the destructor's after an explicit one, returns at once.
  const pid_t child = std::exchange(child_, -1);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
}

}  // namespace test
