/*
 * Checks the names of the scan-measurement kinds. from_name folds a file-system name given by the
 * system into a FileSystemKind, and each kind enum is written to JSON and read back as a
 * lower-case string, with both nlohmann::json and ordered_json. Reading any other string throws
 * invalid_argument, with a message listing the accepted names, and a value that is not a string
 * throws the library's type_error. The last test fixes the byte-ordered key layout of the
 * still-running event record, and which unset fields it leaves out and which it writes as null.
 */
#include <gtest/gtest.h>

#include "analytics/event.h"
#include "scan_measurements/kinds.h"

namespace {

using namespace scan_measurements;
using analytics::event::ScanKind;
using analytics::event::StuckIn;

// The cases show that case does not matter ("ReFS", "EXT4"), that several names share a kind
// (vfat, msdos and fat12 are all fat), and that bare "ext", a trailing space and the empty name
// fall to other.
TEST(TelemetryKinds, FromNameTable) {
  struct Case {
    std::string name;
    FileSystemKind kind;
  };
  const Case cases[] = {
      {"ntfs", FileSystemKind::ntfs},     {"ReFS", FileSystemKind::refs},
      {"vfat", FileSystemKind::fat},      {"msdos", FileSystemKind::fat},
      {"FAT32", FileSystemKind::fat},     {"fat12", FileSystemKind::fat},
      {"exfat", FileSystemKind::exfat},   {"apfs", FileSystemKind::apfs},
      {"hfs+", FileSystemKind::hfs},      {"HFSPlus", FileSystemKind::hfs},
      {"EXT4", FileSystemKind::ext},      {"ext2", FileSystemKind::ext},
      {"ext", FileSystemKind::other},     {"btrfs", FileSystemKind::btrfs},
      {"xfs", FileSystemKind::xfs},       {"9p", FileSystemKind::network},
      {"nfs4", FileSystemKind::network},  {"smb2", FileSystemKind::network},
      {"cifs", FileSystemKind::network},  {"webdav", FileSystemKind::network},
      {"FUSE.SSHFS", FileSystemKind::network},
      {"fuseblk", FileSystemKind::other}, {"", FileSystemKind::other},
      {"tmpfs", FileSystemKind::other},   {"ext4 ", FileSystemKind::other},
      // Only ASCII letters are folded.
      {"\xC3\x89XT4", FileSystemKind::other},
  };
  for (const auto& c : cases) EXPECT_EQ(from_name(c.name), c.kind) << c.name;
}

// Checks one value both ways and with both JSON flavours: the written form equals the name,
// ordered_json dumps it as a quoted string, and reading the name back gives the value.
template <typename Enum>
void expect_round_trip(Enum value, const std::string& name) {
  nlohmann::json j = value;
  EXPECT_EQ(j, name);
  nlohmann::ordered_json o = value;
  EXPECT_EQ(o.dump(), "\"" + name + "\"");
  EXPECT_EQ(nlohmann::json(name).get<Enum>(), value);
  EXPECT_EQ(nlohmann::ordered_json(name).get<Enum>(), value);
}

TEST(TelemetryKinds, WrittenAndReadAsLowerCaseNames) {
  expect_round_trip(TargetKind::volume, "volume");
  expect_round_trip(TargetKind::folder, "folder");
  expect_round_trip(TargetKind::unknown, "unknown");
  expect_round_trip(DriveKind::ssd, "ssd");
  expect_round_trip(DriveKind::hdd, "hdd");
  expect_round_trip(DriveKind::unknown, "unknown");
  const char* fs_names[] = {"ntfs", "refs", "fat", "exfat", "apfs", "hfs",
                            "ext",  "btrfs", "xfs", "network", "other"};
  // The cast relies on FileSystemKind's values running from 0 to 10 in the order of fs_names, so
  // reordering the enum fails this loop.
  for (int i = 0; i < 11; ++i) expect_round_trip(static_cast<FileSystemKind>(i), fs_names[i]);
  expect_round_trip(ScanKind::initial, "initial");
  expect_round_trip(ScanKind::rescan, "rescan");
  const char* stuck_names[] = {"cloud_folder", "protected_folder", "network_volume", "removable",
                               "other"};
  // Same reliance as above: StuckIn's values must run from 0 to 4 in the order of stuck_names.
  for (int i = 0; i < 5; ++i) expect_round_trip(static_cast<StuckIn>(i), stuck_names[i]);
}

TEST(TelemetryKinds, OtherNamesFailTheRead) {
  // Returns the what() of the exception thrown by the read, or an empty string if nothing is
  // thrown, so a missing throw shows up as a mismatch.
  auto message = [](auto read) -> std::string {
    try {
      read();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  };
  // Unlike from_name, reading does not fold case: "SSD" is rejected, and the message lists every
  // accepted name in declaration order.
  EXPECT_EQ(message([] { nlohmann::json("SSD").get<DriveKind>(); }),
            "unknown variant `SSD`, expected one of `ssd`, `hdd`, `unknown`");
  EXPECT_EQ(message([] { nlohmann::json("ext4").get<FileSystemKind>(); }),
            "unknown variant `ext4`, expected one of `ntfs`, `refs`, `fat`, `exfat`, `apfs`, "
            "`hfs`, `ext`, `btrfs`, `xfs`, `network`, `other`");
  // An empty string, a change of case, a trailing space and an unrelated word are all rejected, so
  // only the exact whole name is accepted.
  for (const char* bad : {"", "Volume", "volume ", "drive"})
    EXPECT_THROW(nlohmann::json(bad).get<TargetKind>(), std::invalid_argument) << bad;
  EXPECT_THROW(nlohmann::json("Initial").get<ScanKind>(), std::invalid_argument);
  EXPECT_THROW(nlohmann::json("cloud").get<StuckIn>(), std::invalid_argument);
  // A JSON value of the wrong type fails before any name is compared, as the library's type_error
  // rather than invalid_argument.
  EXPECT_THROW(nlohmann::json(1).get<DriveKind>(), nlohmann::json::type_error);
  EXPECT_THROW(nlohmann::json(nullptr).get<FileSystemKind>(), nlohmann::json::type_error);
}

// Keys come out in byte order, not in declaration order.
TEST(StillRunningProperties, JsonOrderAndOmissions) {
  analytics::event::ScanStillRunningProperties p;
  p.elapsed_min = 5;
  p.scanned_bytes = 1234;
  p.drive_kind = DriveKind::hdd;
  p.target_kind = TargetKind::folder;
  p.kind = ScanKind::rescan;
  nlohmann::json bare = analytics::record::write_record(p);
  // Unset optional fields are left out entirely, except volume_used_bytes, which is written as
  // null when unset.
  EXPECT_EQ(bare.dump(),
            R"({"drive_kind":"hdd","elapsed_min":5,"kind":"rescan","scanned_bytes":1234,)"
            R"("target_kind":"folder","volume_used_bytes":null})");

  p.volume_used_bytes = 99;
  p.stuck_in = StuckIn::network_volume;
  p.stuck_secs = 21;
  p.timed_out_folders = 0;
  p.cloud_skipped_folders = 3;
  nlohmann::json full = analytics::record::write_record(p);
  // timed_out_folders set to 0 is still written, so a zero stays distinct from an unset field.
  EXPECT_EQ(full.dump(),
            R"({"cloud_skipped_folders":3,"drive_kind":"hdd","elapsed_min":5,"kind":"rescan",)"
            R"("scanned_bytes":1234,"stuck_in":"network_volume","stuck_secs":21,)"
            R"("target_kind":"folder","timed_out_folders":0,"volume_used_bytes":99})");
}

}  // namespace
