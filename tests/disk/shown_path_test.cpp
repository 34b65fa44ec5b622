// Paths as the page writes them (names that are not UTF-8 read U+FFFD)
// resolved into the items' own bytes, over real folders so named.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "disk/tree_builder.h"
#include "fs/fs.h"
#include "support/fake_fs.h"
#include "support/temp_dir.h"

namespace {

using disk::Unresolved;

constexpr const char* kFffd = "\xEF\xBF\xBD";

struct Row {
  const char* what;
  std::string shown;  // below the root
  std::expected<std::string, Unresolved> real;  // below the root
  // A text without U+FFFD is its own bytes: on the disk it comes back as
  // given, and the command's own check finds whether it is there.
  bool text_only = false;
};

// The same paths, as the scan shows them and as they stand on the disk: both
// rules answer alike.
TEST(ResolveShown, EachPathNamesTheOneItemThePageShowsOrNone) {
  test::TempDir dir;
  const std::string root = dir.mkdir("root");
  // Twins: one name holds a Latin-1 byte, the other really holds U+FFFD.
  dir.mkdir("root/photos\xe9");
  dir.mkdir(std::string("root/photos") + kFffd);
  // Alone, with a folder inside.
  dir.mkdir("root/notes\xe9/inner\xff");
  // Twins that the rest of the path tells apart.
  dir.mkdir("root/a\xe9/only-here");
  dir.mkdir(std::string("root/a") + kFffd + "/elsewhere");
  dir.mkdir("root/plain/sub");
  // Folders that read alike, each holding an item of the same name.
  dir.mkdir("root/cam\xe9/shot");
  dir.mkdir(std::string("root/cam") + kFffd + "/shot");
  auto built = disk::TreeBuilder::blocking_builder(root, std::make_shared<fs::RealFs>());
  ASSERT_TRUE(built) << built.error().display();
  const auto& builder = **built;

  const std::string f = kFffd;
  const Row rows[] = {
      {"a valid name, as given", "plain/sub", "plain/sub"},
      {"a valid name with a trailing separator, as given", "plain/sub/", "plain/sub/"},
      {"a name not UTF-8, alone", "notes" + f, "notes\xe9"},
      {"inside it", "notes" + f + "/inner" + f, "notes\xe9/inner\xff"},
      {"twins", "photos" + f, std::unexpected(Unresolved::SameName)},
      {"twins told apart below", "a" + f + "/only-here", "a\xe9/only-here"},
      {"the other twin told apart below", "a" + f + "/elsewhere", "a" + f + "/elsewhere"},
      {"the raw bytes themselves", "notes\xe9", "notes\xe9"},
      {"no such item", "nothing" + f, std::unexpected(Unresolved::NotInScan)},
      {"one U+FFFD more than the name reads", "notes" + f + "/inner" + f + f,
       std::unexpected(Unresolved::NotInScan)},
      {"no such valid item", "plain/none", std::unexpected(Unresolved::NotInScan), true},
      {"folders on the way read alike", "cam" + f + "/shot",
       std::unexpected(Unresolved::SameNameOnTheWay)},
  };
  const fs::RealFs disk;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string shown = root + "/" + row.shown;
    for (const bool on_disk : {false, true}) {
      SCOPED_TRACE(on_disk ? "on the disk" : "in the scan");
      auto got = on_disk ? disk::resolve_on_disk(disk, shown) : builder.resolve_shown(shown);
      if (on_disk && row.text_only) {
        EXPECT_EQ(got, shown);
      } else if (row.real) {
        ASSERT_TRUE(got) << static_cast<int>(got.error());
        EXPECT_EQ(*got, root + "/" + *row.real);
      } else {
        ASSERT_FALSE(got) << *got;
        EXPECT_EQ(got.error(), row.real.error());
      }
    }
  }
  EXPECT_EQ(builder.resolve_shown(root), root);
  EXPECT_EQ(builder.resolve_shown("/elsewhere" + f), std::unexpected(Unresolved::NotInScan));
}

TEST(ResolveShown, ARootNotUtf8IsReadAsThePageWritesIt) {
  auto fake = std::make_shared<test::FakeFs>();
  fake->add_dir("/r\xe9/sub\xe9");
  auto built = disk::TreeBuilder::blocking_builder("/r\xe9", fake);
  ASSERT_TRUE(built) << built.error().display();
  const std::string f = kFffd;
  EXPECT_EQ((*built)->resolve_shown("/r" + f + "/sub" + f), "/r\xe9/sub\xe9");
  EXPECT_EQ((*built)->resolve_shown("/r" + f), "/r\xe9");
}

}  // namespace
