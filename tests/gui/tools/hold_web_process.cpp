// Loaded (LD_PRELOAD) into the program and everything it starts by a test
// that needs a web process still starting when the program is told to end:
// WebKit's web process, and only it, stops before its own code runs, leaves
// an empty file named by its pid in the folder QM_HOLD_WEB_PROCESS names,
// and waits there while that file stays (two minutes at most).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

__attribute__((constructor)) void hold_web_process() {
  if (std::strcmp(program_invocation_short_name, "WebKitWebProcess") != 0) return;
  const char* folder = std::getenv("QM_HOLD_WEB_PROCESS");
  if (folder == nullptr) return;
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

}  // namespace
