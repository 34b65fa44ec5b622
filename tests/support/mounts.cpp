/*
 * Builds test file systems on loop devices and runs mounting tests in a private mount namespace.
 * ext4_image makes a sparse image, formats it with mkfs.ext4, attaches a free loop device and
 * mounts it, either directly or through mount(8), recording the target for the Mounts destructor.
 * in_own_mount_namespace reruns the current test under unshare(1) through in_own_process.
 */
#include "support/mounts.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "support/own_process.h"
#include "support/run_program.h"
#include "util/file.h"

namespace test {
namespace {

constexpr const char* kUnshare = "/usr/bin/unshare";

// Answers the first listed path that is executable, or an empty string when none is, which callers
// treat as absent.
std::string first_of(std::initializer_list<const char*> programs) {
  for (const char* p : programs)
    if (::access(p, X_OK) == 0) return p;
  return {};
}

// A loop device backed by an image, open: it lets go of the image when the
// last descriptor or mount of it goes.
struct Loop {
  util::UniqueFd fd;
  std::string device;
};

// A loop device now backed by `image`, or none with errno set.
std::optional<Loop> attach_loop(const std::string& image) {
  util::UniqueFd control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
  util::UniqueFd backing(::open(image.c_str(), O_RDWR | O_CLOEXEC));
  if (!control.valid() || !backing.valid()) return std::nullopt;
  // Another process may take the device found free before this one does.
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int n = ::ioctl(control.get(), LOOP_CTL_GET_FREE);
    if (n < 0) return std::nullopt;
    std::string device = "/dev/loop" + std::to_string(n);
    util::UniqueFd loop(::open(device.c_str(), O_RDWR | O_CLOEXEC));
    if (!loop.valid()) return std::nullopt;
    loop_config config{};
    // LOOP_CONFIGURE binds the backing file and sets the flags in one call; the device then holds
    // the image itself, so `backing` may close on return.
    config.fd = static_cast<unsigned>(backing.get());
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
    if (::ioctl(loop.get(), LOOP_CONFIGURE, &config) == 0)
      return Loop{std::move(loop), std::move(device)};
    // EBUSY means another process configured this device first, so another free one is asked for;
    // any other error ends the search with errno left for the caller.
    if (errno != EBUSY) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

bool Mounts::ext4_image(const std::string& image, std::size_t bytes, const std::string& target,
                        std::string& why, const std::string& options) {
  const std::string mkfs = first_of({"/usr/sbin/mkfs.ext4", "/sbin/mkfs.ext4"});
  if (mkfs.empty()) {
    why = "no mkfs.ext4";
    return false;
  }
  {
    // O_TRUNC and then ftruncate give a sparse file of exactly `bytes` bytes, whatever was there
    // before; the descriptor closes at the brace, before mkfs runs.
    util::UniqueFd file(::open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!file.valid() || ::ftruncate(file.get(), static_cast<off_t>(bytes)) != 0) {
      why = std::string("cannot make the image: ") + std::strerror(errno);
      return false;
    }
  }
  // -F lets mkfs work on a regular file, -m 0 keeps no blocks back for root, and -q keeps the
  // captured output short.
  const Ran made = run_program({mkfs, "-q", "-F", "-m", "0", image}, current_env(),
                               std::chrono::seconds(60), true);
  if (made.status != 0) {
    why = "mkfs.ext4 failed: " + made.out;
    return false;
  }
  // Held open until mounted; the mount keeps it from there.
  const auto loop = attach_loop(image);
  if (!loop) {
    why = std::string("no loop device: ") + std::strerror(errno);
    return false;
  }
  if (options.empty()) {
    // This path records the target inside mount(), so it is not pushed again here.
    if (!mount(loop->device.c_str(), target, "ext4", 0)) {
      why = std::string("cannot mount the loop device: ") + std::strerror(errno);
      return false;
    }
    return true;
  }
  const std::string mount8 = first_of({"/usr/bin/mount", "/bin/mount"});
  if (mount8.empty()) {
    why = "no mount(8)";
    return false;
  }
  // Only standard output is captured, so mount(8)'s error on standard error lands in the test's
  // own output, which is why the message points above.
  const Ran mounted = run_program({mount8, "-t", "ext4", "-o", options, loop->device, target},
                                  current_env(), std::chrono::seconds(60), true);
  if (mounted.status != 0) {
    why = "mount(8) failed with status " + std::to_string(mounted.status) + " (its reason above)";
    return false;
  }
  points_.push_back(target);
  return true;
}

bool in_own_mount_namespace() {
  if (!inside_own_process()) {
    if (::geteuid() != 0) {
      // GTEST_SKIP returns from the function it is in, so it runs in a lambda: the skip is
      // recorded and this function still answers false.
      [] { GTEST_SKIP() << "a mount namespace of its own needs root"; }();
      return false;
    }
    if (::access(kUnshare, X_OK) != 0) {
      [] { GTEST_SKIP() << "no unshare(1)"; }();
      return false;
    }
  }
  return in_own_process({kUnshare, "--mount", "--propagation", "private"});
}

}  // namespace test
