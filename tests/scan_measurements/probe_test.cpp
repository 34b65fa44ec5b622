/*
 * Tests probe, which takes for a path the volume and the mounted disk whose mount point is the
 * deepest component-wise prefix of that path, and mounted_disks_from, which reads mount-table text
 * and looks each device up in a folder laid out like sysfs. The fake DiskQuery objects that
 * query_of builds supply disk lists and per-mount capacities, and they log which mounts were
 * measured, so a test can check that only the chosen disk's capacity was asked for. When a disk
 * matches, its capacity replaces the volume's; when none matches, the volume's figure stays. The
 * FakeSysBlock fixture lays out a temporary device tree before each of its tests. The last test
 * probes the real machine and skips unless statfs reports the root type named in its skip message.
 */
#include <fstream>
#include <sys/vfs.h>

#include <gtest/gtest.h>

#include "scan_measurements/scan_measurements.h"
#include "support/temp_dir.h"
#include "volumes/volumes.h"

namespace {

using namespace scan_measurements;
using volumes::Volume;

// Every fake disk shares the device /dev/x; only the mount, type, file system name and removable
// flag differ between them.
Disk disk(std::string mount, DiskType type = DiskType::solid_state, std::string fs = "ext4",
          bool removable = false) {
  return Disk{"/dev/x", std::move(mount), std::move(fs), type, removable};
}

// Disks answered from a list; each capacity from a table keyed by mount.
DiskQuery query_of(std::vector<Disk> disks, std::map<std::string, std::uint64_t> capacity = {},
                   std::vector<std::string>* asked = nullptr) {
  DiskQuery q;
  // Captures the list by value, so the query stays usable after query_of returns.
  q.disks = [disks] { return disks; };
  // Logs each mount it is asked about before the lookup, so a test can see which disks probe
  // measured; a mount missing from the table gives nullopt, which probe treats as an unknown
  // capacity.
  q.capacity = [capacity, asked](const Disk& d) -> std::optional<std::uint64_t> {
    if (asked) asked->push_back(d.mount_point);
    auto it = capacity.find(d.mount_point);
    if (it == capacity.end()) return std::nullopt;
    return it->second;
  };
  return q;
}

TEST(DriveProbe, TargetKindAndDeepestMount) {
  // The disk list matches these volumes except for /home/a/data, which is a disk with no volume,
  // so the test can tell disk choice apart from volume choice.
  const std::vector<Volume> vols{{"/", "/", 1000, 10}, {"home", "/home", 500, 5}};
  std::vector<std::string> asked;
  auto q = query_of({disk("/"), disk("/home", DiskType::rotating), disk("/home/a/data")},
                    {{"/", 1000}, {"/home", 500}, {"/home/a/data", 70}}, &asked);

  // The path equals the root mount exactly, so it counts as a volume rather than a folder.
  auto root = probe("/", vols, q);
  EXPECT_EQ(root.target_kind, TargetKind::volume);
  EXPECT_EQ(root.volume_capacity_bytes, 1000u);
  EXPECT_EQ(root.drive_kind, DriveKind::ssd);

  // /home/a is under /home but not under /home/a/data, so the rotating /home disk is chosen,
  // giving hdd and 500.
  auto home_a = probe("/home/a", vols, q);
  EXPECT_EQ(home_a.target_kind, TargetKind::folder);
  EXPECT_EQ(home_a.drive_kind, DriveKind::hdd);
  EXPECT_EQ(home_a.volume_capacity_bytes, 500u);

  asked.clear();
  // The log is cleared first so it holds only this probe's queries; /home/a/data is the deepest of
  // the three matching mounts, so its 70 replaces /home's 500 even though no volume sits there.
  auto deep = probe("/home/a/data/x", vols, q);
  EXPECT_EQ(deep.drive_kind, DriveKind::ssd);
  EXPECT_EQ(deep.volume_capacity_bytes, 70u);
  EXPECT_EQ(deep.target_kind, TargetKind::folder);
  // Only the chosen disk's mount is measured.
  EXPECT_EQ(asked, std::vector<std::string>{"/home/a/data"});

  // With a trailing slash the path equals the /home/a/data mount, and it reads as a volume even
  // though no Volume lists that mount.
  EXPECT_EQ(probe("/home/a/data/", vols, q).target_kind, TargetKind::volume);
  // A component prefix only: /homework is not under /home.
  EXPECT_EQ(probe("/homework", vols, q).drive_kind, DriveKind::ssd);
  // Neither disk nor volume on /home matches, so both fall back to /, giving ssd and 1000.
  EXPECT_EQ(probe("/homework", vols, q).volume_capacity_bytes, 1000u);
}

TEST(DriveProbe, DiskFields) {
  const std::vector<Volume> vols{{"/", "/", 1000, 10}};
  struct Case {
    Disk d;
    DriveKind kind;
    FileSystemKind fs;
  };
  // Each case pairs a disk type and file system name with the kinds probe must map them to:
  // upper-case XFS still gives xfs, nfs4 gives network, and a name with a non-ASCII byte gives
  // other.
  const Case cases[] = {
      {disk("/", DiskType::solid_state, "ext4"), DriveKind::ssd, FileSystemKind::ext},
      {disk("/", DiskType::rotating, "XFS", true), DriveKind::hdd, FileSystemKind::xfs},
      {disk("/", DiskType::unknown, "nfs4"), DriveKind::unknown, FileSystemKind::network},
      {disk("/", DiskType::solid_state, "caf\xE9"), DriveKind::ssd, FileSystemKind::other},
  };
  for (const auto& c : cases) {
    // A single disk on / with capacity 123, so every case picks that disk.
    auto m = probe("/", vols, query_of({c.d}, {{"/", 123}}));
    EXPECT_EQ(m.drive_kind, c.kind);
    EXPECT_EQ(m.file_system, c.fs);
    EXPECT_EQ(m.removable, c.d.removable);
    EXPECT_EQ(m.volume_capacity_bytes, 123u);
    // Nothing but the drive facts is filled.
    EXPECT_EQ(m.scanned_bytes, std::nullopt);
    EXPECT_EQ(m.tail_ms, std::nullopt);
    // Scan duration is a plain count, so unset reads as 0 rather than nullopt.
    EXPECT_EQ(m.scan_duration_ms, 0u);
  }
}

TEST(DriveProbe, TiesGoToTheLastAndMissingFactsStayAbsent) {
  // Two mounts on the same point (the later one covers the earlier).
  auto q = query_of({disk("/mnt", DiskType::rotating), disk("/mnt", DiskType::solid_state)});
  // Both volumes and both disks sit on /mnt; the ssd result shows that the later disk wins a tie
  // in depth.
  auto m = probe("/mnt/x", {{"a", "/mnt", 1, 0}, {"b", "/mnt", 2, 0}}, q);
  EXPECT_EQ(m.drive_kind, DriveKind::ssd);
  // The disk's capacity is unknown (statvfs failed): absent, not the volume's.
  EXPECT_EQ(m.volume_capacity_bytes, std::nullopt);

  // A capacity of 0 counts as unknown.
  EXPECT_EQ(probe("/", {}, query_of({disk("/")}, {{"/", 0}})).volume_capacity_bytes, std::nullopt);

  // No disk: the volume's figures stay, drive facts stay absent.
  auto no_disk = probe("/data/x", {{"/", "/", 10, 1}, {"data", "/data", 20, 1}}, query_of({}));
  // /data is deeper than /, so with no disk listed its volume supplies the 20.
  EXPECT_EQ(no_disk.target_kind, TargetKind::folder);
  EXPECT_EQ(no_disk.volume_capacity_bytes, 20u);
  EXPECT_EQ(no_disk.drive_kind, DriveKind::unknown);
  EXPECT_EQ(no_disk.removable, std::nullopt);
  EXPECT_EQ(no_disk.file_system, std::nullopt);

  // Neither: a folder of unknown capacity.
  auto nothing = probe("relative/path", {{"/", "/", 10, 1}}, query_of({}));
  EXPECT_EQ(nothing.target_kind, TargetKind::folder);
  EXPECT_EQ(nothing.volume_capacity_bytes, std::nullopt);
}

// A folder laid out like /sys/class/block: entries are links into a device
// tree where partitions sit inside their disk.
class FakeSysBlock : public ::testing::Test {
 protected:
  // Builds two disks that each hold one partition, plus one whole disk, with block links to every
  // entry: zdisk is non-rotating and fixed, zspin is rotating, and zstick is non-rotating and
  // removable.
  void SetUp() override {
    disk_dir("devices/zdisk", "0", "0");
    // A partition is a subfolder of its disk that holds a partition file, so resolving
    // block/zdisk2 must reach zdisk's queue and removable files.
    put("devices/zdisk/zdisk2/partition", "2");
    dir.symlink("../devices/zdisk", "block/zdisk");
    dir.symlink("../devices/zdisk/zdisk2", "block/zdisk2");
    disk_dir("devices/zspin", "1", "0");
    dir.symlink("../devices/zspin", "block/zspin");
    disk_dir("devices/zstick", "0", "1");
    put("devices/zstick/zstick1/partition", "1");
    dir.symlink("../devices/zstick", "block/zstick");
    dir.symlink("../devices/zstick/zstick1", "block/zstick1");
  }
  void put(const std::string& rel, const std::string& text) {
    // Goes through dir.write before the stream opens the path; the stream then writes the text
    // with a trailing newline, as sysfs values end with one.
    dir.write(rel, 0);
    std::ofstream(dir / rel) << text << "\n";
  }
  void disk_dir(const std::string& rel, const std::string& rotational, const std::string& removable) {
    put(rel + "/queue/rotational", rotational);
    put(rel + "/removable", removable);
  }
  // Owns the temporary tree; the links are relative, so they resolve inside it.
  test::TempDir dir;
};

TEST_F(FakeSysBlock, PartitionsResolveToTheirDisk) {
  // Seven mount lines yield five disks: proc and tmpfs drop out, while an unknown device and an
  // NFS share stay with an unknown type; the octal escape \040 in the mount field decodes to a
  // space.
  auto disks = mounted_disks_from(
      "/dev/zdisk2 / ext4 rw 0 0\n"
      "proc /proc proc rw 0 0\n"
      "tmpfs /tmp tmpfs rw 0 0\n"
      "/dev/zspin /srv/spin\\040disk xfs rw 0 0\n"
      "/dev/zstick1 /run/media/u/STICK vfat rw 0 0\n"
      "/dev/zgone /mnt/gone ext4 rw 0 0\n"
      "server:/e /mnt/share nfs rw 0 0\n",
      dir / "block");
  // Asserted rather than expected, so the indexing below never runs past the end.
  ASSERT_EQ(disks.size(), 5u);
  EXPECT_EQ(disks[0].mount_point, "/");
  EXPECT_EQ(disks[0].type, DiskType::solid_state);
  EXPECT_FALSE(disks[0].removable);
  EXPECT_EQ(disks[1].mount_point, "/srv/spin disk");
  EXPECT_EQ(disks[1].type, DiskType::rotating);
  EXPECT_EQ(disks[1].file_system, "xfs");
  // zstick1 is a partition of the removable, non-rotating zstick.
  EXPECT_EQ(disks[2].type, DiskType::solid_state);
  EXPECT_TRUE(disks[2].removable);
  // No sysfs entry: a disk of unknown kind.
  EXPECT_EQ(disks[3].mount_point, "/mnt/gone");
  EXPECT_EQ(disks[3].type, DiskType::unknown);
  EXPECT_EQ(disks[4].mount_point, "/mnt/share");
  EXPECT_EQ(disks[4].type, DiskType::unknown);
  EXPECT_EQ(from_name(disks[4].file_system), FileSystemKind::network);
}

TEST(ThisMachine, DriveFactsOfRoot) {
  // Uses the overload without a query, so the machine's real disks and volumes are read.
  auto facts = probe("/", volumes::list());
  EXPECT_EQ(facts.target_kind, TargetKind::volume);
  ASSERT_TRUE(facts.volume_capacity_bytes.has_value());
  EXPECT_GT(*facts.volume_capacity_bytes, 0u);
  ASSERT_TRUE(facts.file_system.has_value()) << "no mounted disk holds /";
  struct statfs st {};
  ASSERT_EQ(::statfs("/", &st), 0);
  if (static_cast<std::uint32_t>(st.f_type) != 0xEF53) GTEST_SKIP() << "/ is not ext2/3/4 here";
  EXPECT_EQ(*facts.file_system, FileSystemKind::ext);
  // Converts through ordered_json to check that the file system serializes as the plain string
  // ext.
  nlohmann::ordered_json j = facts;
  EXPECT_EQ(j["file_system"], "ext");
}

}  // namespace
