// A real mount that never answers: a FUSE file system whose server never
// replies, so every access below it blocks in the kernel, as on a dead
// network share. Ending the fixture aborts the connection (blocked calls
// fail with ENOTCONN) and detaches the mount. Needs root.
#pragma once

#include <string>

#include "support/temp_dir.h"

namespace test {

class DeadMount {
 public:
  DeadMount();
  ~DeadMount();
  DeadMount(const DeadMount&) = delete;
  DeadMount& operator=(const DeadMount&) = delete;

  // False (with the reason in `why`) when this machine cannot mount one.
  bool mounted() const { return fd_ >= 0; }
  const std::string& why() const { return why_; }
  // The mount point; anything below it hangs.
  const std::string& path() const { return path_; }

  // Aborts the connection now: blocked calls fail from here on.
  void abort();

 private:
  TempDir dir_;
  std::string path_;
  std::string why_;
  int fd_ = -1;
};

}  // namespace test
