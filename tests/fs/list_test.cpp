// Listings opened from a folder kept open: by its name from the parent's,
// and along the way from a folder near it (up through "..", down by names)
// from any other of the same tree of places.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
  // Three steps from b, d's way is no shorter than its place, and nothing
  // above it is held: opened below the top folder's path, which names
  // nothing now.
  EXPECT_FALSE(real.list(d, listed_b->folder.get(), false));
  // A place of another tree of places is listed by its path.
  const auto elsewhere = fs::Place::below(fs::Place::top(dir / "moved"), "d");
  auto listed = real.list(elsewhere, listed_b->folder.get(), false);
  ASSERT_TRUE(listed) << listed.error().display();
  EXPECT_EQ(names(*listed), std::vector<std::string>{"in_d"});
}

// Given no folder to start from, a place is opened below the nearest folder
// still held open at or above it, by the names below that one: renaming
// anything above it costs nothing. Once nothing above it is held, the top
// place's path is all there is.
TEST(RealFsList, OpensBelowTheNearestFolderHeldOpenAboveIt) {
  test::TempDir dir;
  dir.write("top/a/b/c/in_c", 10);
  dir.write("top/a/b/d/in_d", 10);
  dir.write("top/a/e/in_e", 10);
  fs::RealFs real;
  const auto top = fs::Place::top(dir / "top");
  const auto a = fs::Place::below(top, "a");
  const auto b = fs::Place::below(a, "b");
  const auto c = fs::Place::below(b, "c");
  const auto e = fs::Place::below(a, "e");

  auto listed_top = real.list(top, nullptr, true);
  ASSERT_TRUE(listed_top) << listed_top.error().display();
  auto listed_a = real.list(a, listed_top->folder.get(), true);
  ASSERT_TRUE(listed_a) << listed_a.error().display();
  // The scanned folder renamed.
  ASSERT_EQ(std::rename((dir / "top").c_str(), (dir / "renamed").c_str()), 0);

  struct Case {
    const char* what;
    fs::PlacePtr place;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"a child of a held folder", e, {"in_e"}},
      {"two names below a held folder", c, {"in_c"}},
      {"a held folder itself", a, {"b", "e"}},
  };
  for (const auto& k : cases) {
    auto listed = real.list(k.place, nullptr, false);
    ASSERT_TRUE(listed) << k.what << ": " << listed.error().display();
    EXPECT_EQ(names(*listed), k.expected) << k.what;
  }

  // The top let go: a is still held, and what lies below it is reached.
  listed_top->folder.reset();
  auto below_a = real.list(c, nullptr, false);
  ASSERT_TRUE(below_a) << below_a.error().display();
  // Nothing held: the top's path names nothing now.
  listed_a->folder.reset();
  auto by_path = real.list(c, nullptr, false);
  ASSERT_FALSE(by_path);
  EXPECT_EQ(by_path.error().os_code(), ENOENT);
}

// A place names the folder that stands in it now: whichever way reaches it,
// a folder replaced since its parent's listing is listed as it is, a way
// that ends elsewhere (a folder on it was moved) is not taken, and a link
// in the place, or on the way to it, is never followed.
TEST(RealFsList, ListsTheFolderThatStandsInItsPlace) {
  test::TempDir dir;
  dir.write("top/a/in_a", 10);
  dir.write("top/b/in_b", 10);
  dir.write("top/c/in_c", 10);
  dir.write("top/e/f/in_f", 10);
  // Where b goes: beside a folder named as its sibling a.
  dir.write("away/b_parent/a/decoy", 10);
  dir.write("outside/in_outside", 10);
  fs::RealFs real;
  const auto top = fs::Place::top(dir / "top");
  const auto a = fs::Place::below(top, "a");
  const auto b = fs::Place::below(top, "b");
  const auto c = fs::Place::below(top, "c");
  const auto e = fs::Place::below(top, "e");
  const auto f = fs::Place::below(e, "f");
  auto listed_top = real.list(top, nullptr, true);
  ASSERT_TRUE(listed_top) << listed_top.error().display();
  auto listed_b = real.list(b, listed_top->folder.get(), true);
  ASSERT_TRUE(listed_b) << listed_b.error().display();
  auto listed_e = real.list(e, listed_top->folder.get(), true);
  ASSERT_TRUE(listed_e) << listed_e.error().display();

  // b moved out of the tree: up from it is no longer the tree.
  ASSERT_EQ(std::rename((dir / "top/b").c_str(), (dir / "away/b_parent/b").c_str()), 0);
  // c replaced by another folder of its name.
  ASSERT_EQ(std::rename((dir / "top/c").c_str(), (dir / "c_was").c_str()), 0);
  dir.write("top/c/in_new_c", 10);
  // a, moved out of the tree, leaves a link to where it went; so does f.
  ASSERT_EQ(std::rename((dir / "top/a").c_str(), (dir / "a_moved").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "a_moved").c_str(), (dir / "top/a").c_str()), 0);
  ASSERT_EQ(std::rename((dir / "top/e/f").c_str(), (dir / "f_moved").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "f_moved").c_str(), (dir / "top/e/f").c_str()), 0);
  // A link on the way: e's place now holds a link to a folder outside,
  // which has an f of its own.
  dir.write("outside/f/in_outside_f", 10);
  ASSERT_EQ(std::rename((dir / "top/e").c_str(), (dir / "e_moved").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "top/e").c_str()), 0);

  struct Case {
    const char* what;
    fs::PlacePtr place;
    const fs::OpenFolder* from;
    std::vector<std::string> expected;  // empty: fails as a link does
  };
  const Case cases[] = {
      {"a folder replaced, from its parent", c, listed_top->folder.get(), {"in_new_c"}},
      {"a folder replaced, from a sibling moved away", c, listed_b->folder.get(), {"in_new_c"}},
      {"a folder replaced, by its path", c, nullptr, {"in_new_c"}},
      {"a link in its place, from its parent", a, listed_top->folder.get(), {}},
      {"a link in its place, from a sibling moved away", a, listed_b->folder.get(), {}},
      {"a link in its place, by its path", a, nullptr, {}},
      {"a link in its place, from its parent moved away", f, listed_e->folder.get(), {}},
      {"a link on the way, by its path", f, nullptr, {}},
      {"a link on the way, from a sibling moved away", f, listed_b->folder.get(), {}},
  };
  for (const auto& k : cases) {
    auto listed = real.list(k.place, k.from, false);
    if (k.expected.empty()) {
      ASSERT_FALSE(listed) << k.what << ": listed " << ::testing::PrintToString(names(*listed));
      const int code = listed.error().os_code().value_or(0);
      EXPECT_TRUE(code == ELOOP || code == ENOTDIR) << k.what << ": " << listed.error().display();
    } else {
      ASSERT_TRUE(listed) << k.what << ": " << listed.error().display();
      EXPECT_EQ(names(*listed), k.expected) << k.what;
    }
  }
}

// The listing every other file system inherits keeps the same rule: what
// stands in the place is listed, and a link there is not followed.
TEST(FileSystemList, ListsWhatStandsInThePlaceAndNoLink) {
  test::FakeFs fake;
  fake.add_dir("/top/a");
  fake.add_file("/top/a/in_a", 10);
  fake.add_dir("/elsewhere");
  fake.add_file("/elsewhere/in_elsewhere", 10);
  const auto a = fs::Place::below(fs::Place::top("/top"), "a");
  auto before = fake.list(a, nullptr, false);
  ASSERT_TRUE(before) << before.error().display();
  EXPECT_EQ(names(*before), std::vector<std::string>{"in_a"});

  fake.remove("/top/a");
  fake.add_dir("/top/a");
  fake.add_file("/top/a/in_new_a", 10);
  auto replaced = fake.list(a, nullptr, false);
  ASSERT_TRUE(replaced) << replaced.error().display();
  EXPECT_EQ(names(*replaced), std::vector<std::string>{"in_new_a"});

  fake.remove("/top/a");
  fake.add_symlink("/top/a", "/elsewhere");
  auto linked = fake.list(a, nullptr, false);
  ASSERT_FALSE(linked) << "listed through a link";
  EXPECT_EQ(linked.error().os_code(), ELOOP);
}

}  // namespace
