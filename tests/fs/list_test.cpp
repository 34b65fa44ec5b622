// Listings opened from a folder kept open: by its name from the parent's,
// and along the way from a folder near it (up through "..", down by names)
// from any other of the same tree of places.
#include <algorithm>
#include <cstdio>
#include <vector>
#include <string>

#include <gtest/gtest.h>

#include "fs/fs.h"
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

}  // namespace
