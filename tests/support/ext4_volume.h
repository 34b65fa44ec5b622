// A file system of its own for a test: a fresh ext4 image on a loop device.
// Unlike a bind mount or a tmpfs it is an ordinary disk volume, as a second
// drive is. Needs root, mkfs.ext4 and a free loop device.
#pragma once

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include "support/mounts.h"
#include "support/run_program.h"
#include "util/file.h"

namespace test {

// Makes an ext4 file system in `image` (a new file) and mounts it, private,
// at the folder `target` through `mounts`, which detaches it again; the
// loop device goes with the mount. Answers why not when this system cannot.
inline std::optional<std::string> mount_ext4(const std::string& image, const std::string& target,
                                             Mounts& mounts) {
  if (::geteuid() != 0) return "mounting needs root";
  {
    util::UniqueFd file(::open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!file.valid() || ::ftruncate(file.get(), 32 << 20) != 0)
      return "cannot make the image: " + std::string(std::strerror(errno));
  }
  const Ran made = run_program({"/usr/sbin/mkfs.ext4", "-q", "-F", image}, current_env(),
                               std::chrono::seconds(60), true);
  if (made.status != 0) return "mkfs.ext4 failed: " + made.out;

  util::UniqueFd control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
  util::UniqueFd backing(::open(image.c_str(), O_RDWR | O_CLOEXEC));
  if (!control.valid() || !backing.valid())
    return "no loop devices here: " + std::string(std::strerror(errno));
  // Another process may take the free device first.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int n = ::ioctl(control.get(), LOOP_CTL_GET_FREE);
    if (n < 0) return "no free loop device: " + std::string(std::strerror(errno));
    const std::string device = "/dev/loop" + std::to_string(n);
    util::UniqueFd loop(::open(device.c_str(), O_RDWR | O_CLOEXEC));
    if (!loop.valid()) return "cannot open " + device + ": " + std::strerror(errno);
    struct loop_config config {};
    config.fd = static_cast<__u32>(backing.get());
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
    if (::ioctl(loop.get(), LOOP_CONFIGURE, &config) != 0) {
      if (errno == EBUSY) continue;
      return "cannot set up " + device + ": " + std::strerror(errno);
    }
    // The mount holds the device from here; closing ours lets it go with it.
    if (!mounts.mount(device.c_str(), target, "ext4", 0))
      return "cannot mount " + device + ": " + std::strerror(errno);
    if (::mount(nullptr, target.c_str(), nullptr, MS_PRIVATE, nullptr) != 0)
      return "cannot make the mount private: " + std::string(std::strerror(errno));
    return std::nullopt;
  }
  return "every free loop device was taken meanwhile";
}

}  // namespace test
