/*
 * Checks the volume listing against mount-table text given inline: octal unescaping, line parsing,
 * which entries are kept, one entry per device, the root appended last, sorting, JSON output and
 * byte sizes. Sizes come from a statvfs function injected through SizeOptions, so FakeStatvfs
 * answers from a map instead of the disk. A StuckPaths set, shared through the options, lets a
 * hung network statvfs be given up and remembered across listings. The last test runs
 * volumes::list against this machine's real root.
 */
#include <sys/statvfs.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/eventually.h"
#include "volumes/volumes.h"

namespace {

using volumes::Volume;
using volumes::imp::SizeOptions;

// statvfs answers from a table: path -> (fragment size, total blocks, available
// blocks); paths not in the table fail.
struct FakeStatvfs {
  // Keyed by the exact path handed to statvfs, so a mount point must appear here already
  // unescaped, e.g. "/run/media/user/My Disk" rather than its \040 form.
  std::map<std::string, std::array<std::uint64_t, 3>> table;

  volumes::imp::StatvfsFn fn() const {
    // The table is copied into the closure, so later edits to the fake do not change a function
    // already handed out.
    return [table = table](const char* path, struct statvfs* out) {
      auto it = table.find(path);
      if (it == table.end()) return -1;
      *out = {};
      out->f_frsize = it->second[0];
      out->f_blocks = it->second[1];
      out->f_bavail = it->second[2];
      return 0;
    };
  }
};

// A fresh StuckPaths for each call keeps one listing's hung mounts from leaking into another test;
// network_limit keeps its default.
SizeOptions options_with(const FakeStatvfs& fake) {
  SizeOptions o;
  o.statvfs = fake.fn();
  o.stuck = std::make_shared<volumes::imp::StuckPaths>();
  return o;
}

std::vector<std::string> paths_of(const std::vector<Volume>& v) {
  std::vector<std::string> out;
  for (const auto& x : v) out.push_back(x.path);
  return out;
}

// Takes the vector by value and sorts the copy, so the listing's own order stays available to
// compare against.
std::vector<Volume> sorted(std::vector<Volume> v) {
  volumes::imp::sort(v);
  return v;
}

TEST(MountTable, DecodesOctalEscapes) {
  struct Case {
    std::string field, decoded;
  };
  // An escape is a backslash and exactly three octal digits worth at most 255: \040 is 32, a
  // space, and \377 is 255. \400 (256), two digits or an 8 leave the text as it is.
  const Case cases[] = {
      {R"(/run/media/user/My\040Disk)", "/run/media/user/My Disk"},
      {R"(/a\011b\012c\134d)", "/a\tb\nc\\d"},
      {R"(/x\377)", "/x\xff"},
      {R"(/x\400)", R"(/x\400)"},  // above a byte: left alone
      {R"(/x\04)", R"(/x\04)"},    // too short
      {R"(/x\08a)", R"(/x\08a)"},  // 8 is not octal
      {R"(/x\)", R"(/x\)"},
      {R"(\\040)", "\\ "},         // first backslash stays, second starts the escape
  };
  for (const auto& c : cases) EXPECT_EQ(volumes::imp::decode_octal_escapes(c.field), c.decoded) << c.field;
}

TEST(MountTable, ParsesLinesWithAtLeastThreeFields) {
  // Fields split on runs of spaces and tabs, and a trailing carriage return is dropped. Lines with
  // fewer than three fields, the blank one and "short line", are skipped, and the last line counts
  // without a line feed.
  auto entries = volumes::imp::parse_mount_table(
      "/dev/sda2 / ext4 rw 0 0\r\n"
      "\n"
      "short line\n"
      "  /dev/sdb1\t\t/mnt/My\\040Disk   exfat rw\n"
      "/dev/sdc1 /last xfs");  // no final line feed
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].device, "/dev/sda2");
  EXPECT_EQ(entries[0].mount_point, "/");
  EXPECT_EQ(entries[0].fs_type, "ext4");
  EXPECT_EQ(entries[1].mount_point, "/mnt/My Disk");
  EXPECT_EQ(entries[1].fs_type, "exfat");
  EXPECT_EQ(entries[2].fs_type, "xfs");
}

TEST(MountTable, TypicalDesktopTable) {
  FakeStatvfs fake;
  fake.table["/"] = {4096, 1000, 400};
  fake.table["/run/media/user/My Disk"] = {512, 2000, 10};
  // /mnt/share has no statistics: listed with null sizes.
  auto listed = volumes::imp::list_from(
      "/dev/sda2 / ext4 rw 0 0\n"
      "/dev/sda1 /boot/efi vfat rw 0 0\n"
      "proc /proc proc rw 0 0\n"
      "/dev/sdb1 /run/media/user/My\\040Disk exfat rw 0 0\n"
      "server:/export /mnt/share nfs4 rw 0 0\n",
      options_with(fake));
  // proc and /boot/efi are dropped, leaving three entries. Sizes are fragment size times blocks,
  // so / has 4096*1000 total and 4096*400 free. Each name is the last path component, and the root
  // is named "/".
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0], (Volume{"/", "/", 4096u * 1000, 4096u * 400}));
  EXPECT_EQ(listed[1], (Volume{"My Disk", "/run/media/user/My Disk", 512u * 2000, 512u * 10}));
  EXPECT_EQ(listed[2], (Volume{"share", "/mnt/share", std::nullopt, std::nullopt}));
  // Sorting puts the root first, then orders by name ignoring case, so "My Disk" comes before
  // "share".
  EXPECT_EQ(paths_of(sorted(listed)),
            (std::vector<std::string>{"/", "/run/media/user/My Disk", "/mnt/share"}));
}

TEST(MountTable, Filtering) {
  struct Case {
    std::string line;
    bool kept;
  };
  // Network and device-backed types are kept; virtual and optical or image types are dropped.
  // Paths under /boot, /efi, /snap, /run and /var/lib/docker are dropped, but
  // /run/media/<user>/... is kept, and prefixes match only whole components.
  const Case cases[] = {
      {"/dev/sdb1 /data ext4", true},
      {"/dev/mapper/vg-home /home xfs", true},
      {"server:/e /mnt/nfs nfs", true},
      {"//host/s /mnt/cifs cifs", true},
      {"//host/s /mnt/smb smb3", true},
      {"//host/s /mnt/smbfs smbfs", true},
      {"user@host: /mnt/ssh fuse.sshfs", true},
      {"server:/e /mnt/nfs NFS", false},  // types are case-sensitive
      {"tmpfs /mnt/tmp tmpfs", false},
      {"overlay /mnt/o overlay", false},
      {"cgroup /mnt/cg cgroup", false},
      {"/dev/sr0 /media/cdrom iso9660", false},
      {"/dev/loop3 /mnt/img squashfs", false},
      {"/dev/sr1 /mnt/dvd udf", false},
      {"/dev/sda1 /boot ext4", false},
      {"/dev/sda1 /boot/efi vfat", false},
      {"/dev/sda1 /efi vfat", false},
      {"/dev/loop1 /snap/core/1 ext4", false},
      {"/dev/sdb1 /run ext4", false},
      {"/dev/sdb1 /run/media ext4", false},
      {"/dev/sdb1 /run/user/1000/doc ext4", false},
      {"/dev/sdb1 /run/media/user/USB vfat", true},
      {"/dev/sdb1 /var/lib/docker ext4", false},
      {"/dev/sdb1 /var/library ext4", true},  // a prefix only as a whole component
      {"/dev/sdb1 /bootcamp ntfs", true},
      {"/dev/sdb1 /devices ext4", true},
  };
  FakeStatvfs fake;
  for (const auto& c : cases) {
    // The fake is empty, so every statvfs fails; that affects only sizes, never whether an entry
    // is kept.
    auto listed = volumes::imp::list_from(c.line + " rw 0 0\n", options_with(fake));
    // The root volume is appended whatever happens.
    std::size_t expected = c.kept ? 2 : 1;
    ASSERT_EQ(listed.size(), expected) << c.line;
    // A root found last shows that it was appended after any kept entry.
    EXPECT_EQ(listed.back().path, "/");
  }
}

TEST(MountTable, FirstMountOfEachDeviceWins) {
  FakeStatvfs fake;
  auto listed = volumes::imp::list_from(
      "/dev/sda2 / btrfs rw,subvol=@ 0 0\n"
      "/dev/sda2 /home btrfs rw,subvol=@home 0 0\n"
      "/dev/sdb1 /data ext4 rw 0 0\n"
      "/dev/sdb1 /srv/bind ext4 rw 0 0\n"
      "/dev/sdb10 /other ext4 rw 0 0\n",
      options_with(fake));
  // Devices compare as whole strings, so /dev/sdb10 is not taken for /dev/sdb1. The later mounts
  // of sda2 and sdb1, a subvolume and a bind, are dropped.
  EXPECT_EQ(paths_of(listed), (std::vector<std::string>{"/", "/data", "/other"}));
}

TEST(MountTable, RootAlwaysPresent) {
  FakeStatvfs fake;
  fake.table["/"] = {4096, 10, 5};
  // A root on a storage pool: its device is not under /dev/.
  auto listed = volumes::imp::list_from(
      "rpool/ROOT / zfs rw 0 0\n"
      "/dev/sdb1 /data ext4 rw 0 0\n",
      options_with(fake));
  // rpool/ROOT is not under /dev/, so that line is not kept, but the root is appended after /data
  // anyway. Sizes are 4096*10 = 40960 and 4096*5 = 20480.
  ASSERT_EQ(paths_of(listed), (std::vector<std::string>{"/data", "/"}));
  EXPECT_EQ(listed.back(), (Volume{"/", "/", 40960u, 20480u}));
  EXPECT_EQ(paths_of(sorted(listed)), (std::vector<std::string>{"/", "/data"}));

  // An unreadable table reads as empty text: only the root.
  auto only_root = volumes::imp::list_from("", options_with(fake));
  ASSERT_EQ(only_root.size(), 1u);
  EXPECT_EQ(only_root[0], (Volume{"/", "/", 40960u, 20480u}));
}

TEST(MountTable, InvalidUtf8MountPointIsReplacedInThePath) {
  FakeStatvfs fake;
  // \351 decodes to the lone byte 0xE9, which is invalid UTF-8. statvfs gets the raw bytes and
  // finds the sizes, 1*100 = 100, while path and name carry U+FFFD (EF BF BD) instead.
  fake.table["/mnt/caf\xe9"] = {1, 100, 50};  // statvfs sees the raw bytes
  auto listed = volumes::imp::list_from("/dev/sdb1 /mnt/caf\\351 ext4 rw 0 0\n", options_with(fake));
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].path, "/mnt/caf\xEF\xBF\xBD");
  EXPECT_EQ(listed[0].name, "caf\xEF\xBF\xBD");
  EXPECT_EQ(listed[0].total_bytes, 100u);
}

TEST(VolumeSort, RootFirstThenNamesIgnoringCaseStable) {
  std::vector<Volume> v{{"beta", "/mnt/beta", {}, {}},
                        {"Alpha", "/mnt/a1/Alpha", {}, {}},
                        {"/", "/", {}, {}},
                        {"alpha", "/mnt/a2/alpha", {}, {}},
                        {"alph", "/mnt/alph", {}, {}},
                        {"Émile", "/mnt/emile", {}, {}},
                        {"éclair", "/mnt/eclair", {}, {}}};
  // The root goes first whatever its name, and "alph" sorts before its extensions. Names equal
  // ignoring case keep their input order, so "Alpha" stays ahead of "alpha".
  volumes::imp::sort(v);
  std::vector<std::string> names;
  for (const auto& x : v) names.push_back(x.name);
  // "é" lower-cases to the same bytes as "É" and sorts after ASCII letters.
  EXPECT_EQ(names, (std::vector<std::string>{"/", "alph", "Alpha", "alpha", "beta", "éclair",
                                             "Émile"}));
}

TEST(VolumeJson, FieldsInOrderWithNulls) {
  // ordered_json keeps the field order name, path, total_bytes, free_bytes, and empty optionals
  // come out as null.
  nlohmann::ordered_json j = std::vector<Volume>{{"/", "/", 10, 4}, {"USB", "/run/media/u/USB", {}, {}}};
  EXPECT_EQ(j.dump(),
            R"([{"name":"/","path":"/","total_bytes":10,"free_bytes":4},)"
            R"({"name":"USB","path":"/run/media/u/USB","total_bytes":null,"free_bytes":null}])");
}

TEST(Sizes, ProductsAreSixtyFourBitAndNulIsRefused) {
  FakeStatvfs fake;
  // 65536 * 2^40 = 2^56 does not fit in 32 bits, so the product must be taken in 64 bits.
  fake.table["/big"] = {65536, 1ull << 40, 1ull << 39};
  auto s = volumes::imp::sizes_with("/big", fake.fn());
  EXPECT_EQ(s.total, 65536ull << 40);
  EXPECT_EQ(s.free, 65536ull << 39);
  EXPECT_EQ(volumes::imp::sizes_with("/missing", fake.fn()), volumes::imp::Sizes{});
  // A path with an embedded NUL comes back with empty Sizes, not the sizes of the "/" before the
  // NUL.
  EXPECT_EQ(volumes::imp::sizes(std::string("/\0x", 3)), volumes::imp::Sizes{});
}

// A hung network mount must not hold up the listing: its statvfs is given up
// after the limit and the volume comes without sizes, while local volumes
// still get theirs.
TEST(Sizes, HungNetworkStatvfsIsBounded) {
  // Shared pointers keep the promise and the counter alive for helper threads that may outlive the
  // listing calls.
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  auto calls = std::make_shared<std::atomic<int>>(0);
  SizeOptions o;
  o.network_limit = std::chrono::milliseconds(200);
  o.stuck = std::make_shared<volumes::imp::StuckPaths>();
  // Both /mnt/share and /mnt/share2 start with /mnt/share, so both block until release is
  // fulfilled, and each blocked call is counted.
  o.statvfs = [released, calls](const char* path, struct statvfs* out) {
    *out = {};
    out->f_frsize = 1;
    out->f_blocks = 100;
    out->f_bavail = 40;
    if (std::string(path).starts_with("/mnt/share")) {
      calls->fetch_add(1);
      released.wait();
    }
    return 0;
  };
  const std::string table =
      "/dev/sda2 / ext4 rw 0 0\n"
      "server:/export /mnt/share nfs4 rw 0 0\n"
      "//host/s /mnt/share2 cifs rw 0 0\n";

  // Run the listing elsewhere so a regression fails the test instead of
  // hanging it.
  auto first = std::async(std::launch::async, [&] { return volumes::imp::list_from(table, o); });
  // 60 seconds, scaled, is far beyond the 200 ms limit, so only a listing that waits on the hung
  // statvfs fails this check.
  ASSERT_EQ(first.wait_for(test::scaled(std::chrono::seconds(60))), std::future_status::ready)
      << "the listing waited for the hung mount";
  auto listed = first.get();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0], (Volume{"/", "/", 100u, 40u}));
  // Both network mounts timed out and come without sizes, while the local root got 1*100 total and
  // 1*40 free.
  EXPECT_EQ(listed[1], (Volume{"share", "/mnt/share", std::nullopt, std::nullopt}));
  EXPECT_EQ(listed[2], (Volume{"share2", "/mnt/share2", std::nullopt, std::nullopt}));
  EXPECT_TRUE(o.stuck->contains("/mnt/share"));

  // While the first call is still stuck, a second listing starts no new
  // helper for that mount.
  test::eventually([&] { return calls->load() >= 2; });
  auto second = volumes::imp::list_from(table, o);
  EXPECT_EQ(second[1].total_bytes, std::nullopt);
  // Still 2 after the second listing, since a path in the stuck set gets no new statvfs call.
  EXPECT_EQ(calls->load(), 2);

  // Once the mount answers again, so does the listing.
  release->set_value();
  auto still_stuck = [&] { return o.stuck->contains("/mnt/share") || o.stuck->contains("/mnt/share2"); };
  // Fulfilling the promise lets the blocked helpers return, after which both paths must leave the
  // stuck set.
  ASSERT_TRUE(test::eventually([&] { return !still_stuck(); }));
  // A generous limit lets the third listing wait for the now prompt statvfs, so it gets real
  // sizes.
  o.network_limit = test::scaled(std::chrono::seconds(60));
  auto third = volumes::imp::list_from(table, o);
  EXPECT_EQ(third[1], (Volume{"share", "/mnt/share", 100u, 40u}));
}

TEST(ThisMachine, RootIsListedFirstWithItsCapacity) {
  auto listed = volumes::list();
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed[0].name, "/");
  EXPECT_EQ(listed[0].path, "/");
  struct statvfs st {};
  ASSERT_EQ(::statvfs("/", &st), 0);
  ASSERT_TRUE(listed[0].total_bytes.has_value());
  // The same fragment-size-times-blocks product, computed here from the real statvfs of /.
  EXPECT_EQ(*listed[0].total_bytes, std::uint64_t(st.f_frsize) * st.f_blocks);
  EXPECT_GT(*listed[0].total_bytes, 0u);
  // On a real machine, mounts under /proc and /sys must never reach the listing.
  for (const auto& v : listed) {
    EXPECT_FALSE(v.path.starts_with("/proc")) << v.path;
    EXPECT_FALSE(v.path.starts_with("/sys")) << v.path;
  }
}

}  // namespace
