// Mounts made for one test, detached again (last first) at its end. Mounting
// needs root; a failed call answers false with errno set.
#pragma once

#include <sys/mount.h>

#include <cstddef>
#include <string>
#include <vector>

namespace test {

class Mounts {
 public:
  Mounts() = default;
  Mounts(const Mounts&) = delete;
  Mounts& operator=(const Mounts&) = delete;
  ~Mounts() {
    for (auto it = points_.rbegin(); it != points_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  }

  bool mount(const char* source, const std::string& target, const char* type,
             unsigned long flags, const char* options = nullptr) {
    if (::mount(source, target.c_str(), type, flags, options) != 0) return false;
    points_.push_back(target);
    return true;
  }
  bool bind(const std::string& from, const std::string& to) {
    return mount(from.c_str(), to, nullptr, MS_BIND);
  }

  // A second file system of its own: a fresh ext4 of `bytes` bytes (no
  // blocks kept back for root, so root can fill it) in the file `image`,
  // mounted at `target` through a loop device that goes when it is
  // unmounted. False with the reason in `why` when this machine cannot.
  // With `options`, mount(8) mounts it with them, so that the userspace
  // ones (x-...) are kept where libmount keeps them, in its utab, for the
  // desktop to read: point $LIBMOUNT_UTAB at a file of the test first, or
  // the machine's own utab records the mount.
  bool ext4_image(const std::string& image, std::size_t bytes, const std::string& target,
                  std::string& why, const std::string& options = {});

 private:
  std::vector<std::string> points_;
};

// Mounts that no one else may see: the running test runs again, alone, in a
// process of this test program with a mount namespace of its own (its
// mounts private), and that run's result becomes the test's. The first line
// of a test that mounts:
//   if (!test::in_own_mount_namespace()) return;
// Inside that process it answers true. Outside it answers false once the
// inner run passed, failed (the inner output is the failure) or was skipped
// (so is this test). Needs root, else the test is skipped.
bool in_own_mount_namespace();

}  // namespace test
