// Mounts a FUSE file system that a test serves itself: the kernel's side is
// `fd`, which the test reads requests from (or never reads). Needs root.
#pragma once

#include <string>

namespace test {

struct FuseMount {
  int fd = -1;      // the connection; -1 when nothing was mounted
  std::string why;  // why not, when nothing was mounted
};

// Mounts the file system `name` at `path`, with `extra_options` after the
// connection's own (",default_permissions", say).
FuseMount mount_fuse(const std::string& path, const std::string& name,
                     const std::string& extra_options = "");

}  // namespace test
