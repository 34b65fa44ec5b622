#include "support/dead_mount.h"

#include <sys/mount.h>
#include <unistd.h>

#include <utility>

#include "support/fuse_mount.h"

namespace test {

DeadMount::DeadMount() : path_(dir_.mkdir("dead")) {
  // The server side is the connection, which is never read: the kernel's
  // first request already waits for ever.
  auto mounted = mount_fuse(path_, "quillmere-dead");
  fd_ = mounted.fd;
  why_ = std::move(mounted.why);
}

void DeadMount::abort() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  ::umount2(path_.c_str(), MNT_DETACH);
}

DeadMount::~DeadMount() { abort(); }

}  // namespace test
