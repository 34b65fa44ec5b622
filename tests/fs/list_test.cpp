// Listings opened from a folder kept open: by its name from the parent's,
// and along the way from a folder near it (up through "..", down by names)
// from any other of the same tree of places.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>
#include <string>

#include <gtest/gtest.h>

#include "fs/fs.h"
#include "support/fake_fs.h"
#include "support/temp_dir.h"

namespace {

std::vector<std::string> names(const fs::Listing& listing) {
  std::vector<std::string> out;
  for (const auto& e : listing.entries) out.push_back(e.name);
  std::sort(out.begin(), out.end());
  return out;
}

// The places' paths stop naming anything once the top folder is renamed:
// a listing that still succeeds was opened from the folder kept open.
TEST(RealFsList, OpensFromAFolderKeptOpenNotByThePath) {
  test::TempDir dir;
  dir.write("top/a/b/in_b", 10);
  dir.write("top/a/c/in_c", 10);
  dir.write("top/d/in_d", 10);
  fs::RealFs real;
  const auto top = fs::Place::top(dir / "top");
  const auto a = fs::Place::below(top, "a");
  const auto b = fs::Place::below(a, "b");
  const auto c = fs::Place::below(a, "c");
  const auto d = fs::Place::below(top, "d");

  auto listed_a = real.list(a, nullptr, true);
  ASSERT_TRUE(listed_a) << listed_a.error().display();
  auto listed_b = real.list(b, listed_a->folder.get(), true);
  ASSERT_TRUE(listed_b) << listed_b.error().display();
  ASSERT_TRUE(listed_b->folder);
  ASSERT_EQ(std::rename((dir / "top").c_str(), (dir / "moved").c_str()), 0);
  EXPECT_FALSE(real.list(c, nullptr, false));  // by the path: gone

  struct Case {
    const char* what;
    fs::PlacePtr place;
    const fs::OpenFolder* from;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"a sibling, from b", c, listed_b->folder.get(), {"in_c"}},
      {"the parent, from b", a, listed_b->folder.get(), {"b", "c"}},
      {"itself, from itself", b, listed_b->folder.get(), {"in_b"}},
      {"a child, from the parent", b, listed_a->folder.get(), {"in_b"}},
  };
  for (const auto& c : cases) {
    auto listed = real.list(c.place, c.from, false);
    ASSERT_TRUE(listed) << c.what << ": " << listed.error().display();
    EXPECT_EQ(names(*listed), c.expected) << c.what;
  }
  // Three steps from b, d's path is no longer than its way: taken by the
  // path, which names nothing now.
  EXPECT_FALSE(real.list(d, listed_b->folder.get(), false));
  // A place of another tree of places is listed by its path.
  const auto elsewhere = fs::Place::below(fs::Place::top(dir / "moved"), "d");
  auto listed = real.list(elsewhere, listed_b->folder.get(), false);
  ASSERT_TRUE(listed) << listed.error().display();
  EXPECT_EQ(names(*listed), std::vector<std::string>{"in_d"});
}

fs::FileId id_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return fs::FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool is_changed(const err::Result<fs::Listing>& listed) {
  return !listed && listed.error().is_kind(err::Kind::NotFound) &&
         listed.error().display() == fs::kFolderChanged;
}

// A place stands for the folder its parent listed: whichever way reaches
// it, a way that ends at another folder is no answer, and a folder put in
// its place since is not listed in its stead.
TEST(RealFsList, ListsTheFolderItsParentListedOrNone) {
  test::TempDir dir;
  dir.write("top/a/in_a", 10);
  dir.write("top/b/in_b", 10);
  dir.write("top/c/in_c", 10);
  // Where b goes: beside a folder named as its sibling a.
  dir.write("away/b_parent/a/decoy", 10);
  fs::RealFs real;
  const auto top = fs::Place::top(dir / "top");
  const auto a = fs::Place::below(top, "a", id_of(dir / "top/a"));
  const auto b = fs::Place::below(top, "b", id_of(dir / "top/b"));
  const auto c = fs::Place::below(top, "c", id_of(dir / "top/c"));
  auto listed_top = real.list(top, nullptr, true);
  auto listed_b = real.list(b, listed_top->folder.get(), true);
  ASSERT_TRUE(listed_b) << listed_b.error().display();

  // b moved out of the tree: up from it is no longer the tree.
  ASSERT_EQ(std::rename((dir / "top/b").c_str(), (dir / "away/b_parent/b").c_str()), 0);
  // c replaced by another folder of its name.
  ASSERT_EQ(std::rename((dir / "top/c").c_str(), (dir / "c_was").c_str()), 0);
  dir.write("top/c/in_new_c", 10);

  struct Case {
    const char* what;
    fs::PlacePtr place;
    const fs::OpenFolder* from;
    std::vector<std::string> expected;  // empty: fails as changed
  };
  const Case cases[] = {
      {"a sibling, from a folder moved out of the tree", a, listed_b->folder.get(), {"in_a"}},
      {"a folder replaced, from its parent", c, listed_top->folder.get(), {}},
      {"a folder replaced, from a sibling moved away", c, listed_b->folder.get(), {}},
      {"a folder replaced, by its path", c, nullptr, {}},
  };
  for (const auto& k : cases) {
    auto listed = real.list(k.place, k.from, false);
    if (k.expected.empty()) {
      EXPECT_TRUE(is_changed(listed)) << k.what;
    } else {
      ASSERT_TRUE(listed) << k.what << ": " << listed.error().display();
      EXPECT_EQ(names(*listed), k.expected) << k.what;
    }
  }
}

// The listing every other file system inherits keeps the same rule: a
// folder replaced between its parent's listing and its own is not listed
// in its stead.
TEST(FileSystemList, AFolderReplacedSinceItsParentsListingFailsAsChanged) {
  test::FakeFs fake;
  fake.add_dir("/top/a");
  fake.add_file("/top/a/in_a", 10);
  auto listed_top = fake.list(fs::Place::top("/top"), nullptr, false);
  ASSERT_TRUE(listed_top);
  ASSERT_EQ(listed_top->entries.size(), 1u);
  const fs::Metadata& md = *listed_top->entries[0].metadata;
  const auto a = fs::Place::below(fs::Place::top("/top"), "a", fs::FileId{*md.dev, md.ino});
  auto before = fake.list(a, nullptr, false);
  ASSERT_TRUE(before) << before.error().display();
  EXPECT_EQ(names(*before), std::vector<std::string>{"in_a"});

  fake.remove("/top/a");
  fake.add_dir("/top/a");
  fake.add_file("/top/a/in_new_a", 10);
  EXPECT_TRUE(is_changed(fake.list(a, nullptr, false)));
}

}  // namespace
