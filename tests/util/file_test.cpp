#include "util/file.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

TEST(File, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
  test::TempDir dir;
  std::string target = dir / "state.json";
  ASSERT_TRUE(util::write_file_atomically(target, "first, and longer"));
  ASSERT_TRUE(util::write_file_atomically(target, "second"));
  EXPECT_EQ(*util::read_file(target), "second");
  int files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1) << "the temporary file was left behind";

  auto missing = util::write_file_atomically(dir / "no/such/folder/x.json", "x");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_kind(err::Kind::NotFound));
  EXPECT_FALSE(util::read_file(dir / "absent"));
}

}  // namespace
