/*
 * Opens the kernel's FUSE device and mounts a file system served through that descriptor, handing
 * back the descriptor or a reason why not.
 */
#include "support/fuse_mount.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace test {

FuseMount mount_fuse(const std::string& path, const std::string& name,
                     const std::string& extra_options) {
  FuseMount out;
  const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    out.why = std::string("can't open /dev/fuse: ") + std::strerror(errno);
    return out;
  }
  // fd= binds the mount to this open connection; the caller's user and group ids become the
  // mount's owner.
  const std::string options = "fd=" + std::to_string(fd) + ",rootmode=40000,user_id=" +
                              std::to_string(::getuid()) + ",group_id=" +
                              std::to_string(::getgid()) + extra_options;
  if (::mount(name.c_str(), path.c_str(), ("fuse." + name).c_str(), MS_NOSUID | MS_NODEV,
              options.c_str()) != 0) {
    out.why = std::string("can't mount a FUSE file system: ") + std::strerror(errno);
    ::close(fd);
    return out;
  }
  out.fd = fd;
  return out;
}

}  // namespace test
