/*
 * Tests path handling. One test looks up paths in a scanned fake tree with find_slot_by_path.
 * Others cover how paths split into components, compare and join, how quoted escapes text, and how
 * apfs_volume reads two numbers from device names. The lookup test builds its tree with FakeFs and
 * runs a Scan to completion. It then resolves each table path through Scan::node and checks the
 * found node's name, or that nothing was found.
 */
#include "disk/path.h"

#include <gtest/gtest.h>

#include "disk/scan.h"
#include "scan_support.h"

namespace {

using scan_test::Scan;

TEST(DiskPath, FindSlotByPathTable) {
  auto fs = std::make_shared<test::FakeFs>();
  fs->add_file("/r/a/x", 4096);
  fs->add_dir("/r/b");
  fs->add_dir("/r/bc/deep");
  // A name with a byte outside UTF-8; the table finds it only by its exact bytes, not by the
  // readable prefix.
  fs->add_dir(std::string("/r/caf\xff"));
  Scan scan("/r", fs);
  scan.run();
  // Lookups in the table need a finished tree; the test stops here otherwise.
  ASSERT_EQ(scan.kind(), disk::TreeBuilderState::Kind::Complete);

  struct Case {
    std::string path;
    std::optional<std::string> found;  // the found node's name
  };
  const Case cases[] = {
      {"/r", "/r"},
      {"/r/", "/r"},
      {"//r//", "/r"},
      {"/r/a", "a"},
      {"/r/a/", "a"},
      {"/r//a", "a"},
      {"/r/./a", "a"},
      {"/r/a/.", "a"},
      {"/r/bc/deep", "deep"},
      {"/r/b/c", std::nullopt},       // not a prefix of a child's name
      {"/r/bcd", std::nullopt},
      {"/r/a/../b", std::nullopt},    // ".." is an ordinary component
      {std::string("/r/caf\xff"), std::string("caf\xff")},
      {"/r/caf", std::nullopt},
      {"/r/a/x", std::nullopt},       // a small file has no node
      {"r/a", std::nullopt},          // relative is not absolute
      {"/", std::nullopt},
      {"", std::nullopt},
      {"/rr", std::nullopt},
  };
  for (const auto& c : cases) {
    auto node = scan.node(c.path);
    if (c.found) {
      // The path is printed through quoted so odd bytes stay visible in a failure message.
      ASSERT_TRUE(node) << disk::quoted(c.path);
      EXPECT_EQ(node->name, *c.found) << disk::quoted(c.path);
    } else {
      EXPECT_FALSE(node) << disk::quoted(c.path);
    }
  }
}

TEST(DiskPath, Components) {
  using V = std::vector<std::string_view>;
  // A leading slash becomes its own "/" component; empty components and "." after the first are
  // dropped, while ".." is kept.
  EXPECT_EQ(disk::path::components("/a//b/./c/"), (V{"/", "a", "b", "c"}));
  EXPECT_EQ(disk::path::components("./a/."), (V{".", "a"}));
  EXPECT_EQ(disk::path::components("a/../b"), (V{"a", "..", "b"}));
  // Paths are compared by components, so extra slashes don't matter, but absolute against relative
  // does.
  EXPECT_TRUE(disk::path::same("/x/y/", "/x//y"));
  EXPECT_FALSE(disk::path::same("/x/y", "x/y"));
  // A slash is added only when the left side doesn't already end in one.
  EXPECT_EQ(disk::path::join("/", "a"), "/a");
  EXPECT_EQ(disk::path::join("/r/", "a"), "/r/a");
  EXPECT_EQ(disk::path::join("/r", "a"), "/r/a");
}

TEST(DiskPath, QuotedEscapes) {
  EXPECT_EQ(disk::quoted("/a b"), "\"/a b\"");
  EXPECT_EQ(disk::quoted("q\"\\\n\t"), "\"q\\\"\\\\\\n\\t\"");
  EXPECT_EQ(disk::quoted("Données/日本語"), "\"Données/日本語\"");
  EXPECT_EQ(disk::quoted(std::string("x\xff\x01", 3)), "\"x\\xFF\\u{1}\"");
}

TEST(DiskPath, ApfsVolume) {
  using P = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  EXPECT_EQ(disk::apfs_volume("/dev/disk3s1"), (P{{3, 1}}));
  // Only the first two numbers count; a further slice suffix is ignored.
  EXPECT_EQ(disk::apfs_volume("/dev/disk3s1s1"), (P{{3, 1}}));
  EXPECT_EQ(disk::apfs_volume("/dev/disk12s7"), (P{{12, 7}}));
  // Other device names, a non-digit disk number, or a missing or empty slice number give no value.
  EXPECT_EQ(disk::apfs_volume("/dev/sda1"), P{});
  EXPECT_EQ(disk::apfs_volume("/dev/diskXs1"), P{});
  EXPECT_EQ(disk::apfs_volume("/dev/disk3"), P{});
  EXPECT_EQ(disk::apfs_volume("/dev/disk3s"), P{});
}

}  // namespace
