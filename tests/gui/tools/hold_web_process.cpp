// Loaded (LD_PRELOAD) into the program and everything it starts by a test
// that needs a web process still starting when the program is told to end:
// WebKit's web process, and only it, stops once it has told WebKit its pid
// (it sends it over the socket its third argument names, then closes that)
// and before it reads its connection. It leaves an empty file named by its
// pid in the folder QM_HOLD_WEB_PROCESS names, and waits there while that
// file stays (two minutes at most). With QM_HOLD_WEB_PROCESS_BEFORE_PID set
// it stops before its own code runs instead, before it has told WebKit its
// pid: a process WebKit waits for, which must not be ended. With
// QM_HOLD_NETWORK_PROCESS set it holds WebKit's network process instead,
// which starts the same way.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

int pid_socket = -1;  // the web process's, while it has not closed it

void hold() {
  const char* folder = std::getenv("QM_HOLD_WEB_PROCESS");
  char path[4096];
  if (std::snprintf(path, sizeof path, "%s/%d", folder, static_cast<int>(::getpid())) >=
      static_cast<int>(sizeof path)) {
    return;
  }
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ::close(fd);
  const timespec step{0, 20'000'000};
  for (int i = 0; i < 6000 && ::access(path, F_OK) == 0; ++i) ::nanosleep(&step, nullptr);
}

// The C library passes a constructor the program's arguments.
__attribute__((constructor)) void find_pid_socket(int argc, char** argv, char**) {
  const char* held = std::getenv("QM_HOLD_NETWORK_PROCESS") != nullptr ? "WebKitNetworkProcess"
                                                                       : "WebKitWebProcess";
  if (std::strcmp(program_invocation_short_name, held) != 0) return;
  if (std::getenv("QM_HOLD_WEB_PROCESS") == nullptr || argc < 4) return;
  if (std::getenv("QM_HOLD_WEB_PROCESS_BEFORE_PID") != nullptr) {
    hold();
    return;
  }
  pid_socket = std::atoi(argv[3]);
}

}  // namespace

extern "C" int close(int fd) {
  using Close = int (*)(int);
  static const auto next = reinterpret_cast<Close>(::dlsym(RTLD_NEXT, "close"));
  const int result = next(fd);
  if (fd == pid_socket && fd >= 0) {
    pid_socket = -1;
    const int saved = errno;
    hold();
    errno = saved;
  }
  return result;
}
