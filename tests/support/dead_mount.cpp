#include "support/dead_mount.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace test {

DeadMount::DeadMount() : path_(dir_.mkdir("dead")) {
  fd_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd_ < 0) {
    why_ = std::string("can't open /dev/fuse: ") + std::strerror(errno);
    return;
  }
  // The server side is this descriptor, which is never read: the kernel's
  // first request already waits for ever.
  const std::string options = "fd=" + std::to_string(fd_) + ",rootmode=40000,user_id=" +
                              std::to_string(::getuid()) + ",group_id=" +
                              std::to_string(::getgid());
  if (::mount("quillmere-dead", path_.c_str(), "fuse.quillmere-dead", MS_NOSUID | MS_NODEV,
              options.c_str()) != 0) {
    why_ = std::string("can't mount a FUSE file system: ") + std::strerror(errno);
    ::close(fd_);
    fd_ = -1;
  }
}

void DeadMount::abort() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  ::umount2(path_.c_str(), MNT_DETACH);
}

DeadMount::~DeadMount() { abort(); }

}  // namespace test
