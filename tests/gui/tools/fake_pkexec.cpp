// Stands in for pkexec in the GUI tests. The test installs a copy
// set-user-ID root for the unprivileged user it runs the program as; like
// the real one after a successful authentication, it runs the given program
// (an absolute path) as root and names the caller in PKEXEC_UID.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] != '/') {
    std::fprintf(stderr, "usage: pkexec /absolute/program [arguments]\n");
    return 127;
  }
  const uid_t caller = ::getuid();
  if (::setgid(0) != 0 || ::setuid(0) != 0) {
    std::perror("pkexec stand-in");
    return 127;
  }
  ::setenv("PKEXEC_UID", std::to_string(caller).c_str(), 1);
  ::execv(argv[1], argv + 1);
  std::perror("pkexec stand-in");
  return 127;
}
