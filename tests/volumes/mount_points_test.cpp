// The trash rules' mount points: from the mount table without statistics,
// read again when the kernel reports a change.
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/temp_dir.h"
#include "volumes/volumes.h"

namespace {

TEST(MountPoints, FollowTheMountTable) {
  const auto first = volumes::mount_points();
  EXPECT_EQ(first, volumes::imp::mount_points_from(volumes::imp::read_mount_table()));
  EXPECT_EQ(volumes::mount_points(), first) << "unchanged table, same answer";
  EXPECT_NE(std::find(first.begin(), first.end(), "/"), first.end());
}

// A volume mounted and unmounted after the first read shows in the next
// answer. Runs in a child with a mount namespace of its own, so the test's
// mounts never reach the machine.
TEST(MountPoints, AMountMadeAfterTheFirstReadIsSeen) {
  test::TempDir dir;
  const std::string target = dir.mkdir("mnt");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0) ::_exit(77);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
    auto has_target = [&] {
      auto points = volumes::mount_points();
      return std::find(points.begin(), points.end(), target) != points.end();
    };
    if (has_target()) ::_exit(1);
    // The source is only a name here; a device-like one makes it a volume.
    if (::mount("/dev/quillmere-test", target.c_str(), "tmpfs", 0, nullptr) != 0) ::_exit(77);
    if (!has_target()) ::_exit(2);
    if (::umount(target.c_str()) != 0) ::_exit(3);
    if (has_target()) ::_exit(4);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace for this user";
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: mounted before; 2: the new mount not seen; 3: unmount failed; 4: the old mount kept";
}

}  // namespace
