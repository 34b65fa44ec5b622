// The trash rules' mount points: from the mount table without statistics,
// read again when the kernel reports a change.
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "support/mounts.h"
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
// answer. Runs again in a process of its own with a mount namespace of its
// own: its mounts never reach the machine, and its first read is its own. (A
// forked child kept the answer an earlier test had read, watching the
// parent's table, which the child's mounts never change.)
TEST(MountPoints, AMountMadeAfterTheFirstReadIsSeen) {
  if (!test::in_own_mount_namespace()) return;
  test::TempDir dir;
  const std::string target = dir.mkdir("mnt");
  auto has_target = [&] {
    auto points = volumes::mount_points();
    return std::find(points.begin(), points.end(), target) != points.end();
  };
  ASSERT_FALSE(has_target()) << "mounted before";
  // The source is only a name here; a device-like one makes it a volume.
  ASSERT_EQ(::mount("/dev/quillmere-test", target.c_str(), "tmpfs", 0, nullptr), 0)
      << std::strerror(errno);
  EXPECT_TRUE(has_target()) << "the new mount not seen";
  ASSERT_EQ(::umount(target.c_str()), 0) << std::strerror(errno);
  EXPECT_FALSE(has_target()) << "the old mount kept";
}

}  // namespace
