#include "util/file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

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

TEST(File, OwnFileIsReadOnlyWhenARegularFileWithinTheCap) {
  test::TempDir dir;
  std::ofstream(dir / "ok") << "12345";
  ::mkfifo((dir / "fifo").c_str(), 0600);
  ::symlink("/dev/zero", (dir / "zero").c_str());
  ::symlink((dir / "ok").c_str(), (dir / "link").c_str());
  dir.mkdir("folder");
  struct Case {
    const char* name;
    std::size_t cap;
    int error;  // 0: read
  };
  const Case cases[] = {
      {"ok", 5, 0},          {"ok", 4, EFBIG},      {"absent", 5, ENOENT},
      {"fifo", 5, EINVAL},   {"zero", 5, ELOOP},    {"link", 5, ELOOP},
      {"folder", 5, EISDIR},
  };
  for (const auto& c : cases) {
    auto text = util::read_own_file(dir / c.name, c.cap);
    if (c.error == 0) {
      ASSERT_TRUE(text) << c.name << ": " << text.error().display();
      EXPECT_EQ(*text, "12345");
    } else {
      ASSERT_FALSE(text) << c.name;
      EXPECT_EQ(text.error().os_code(), c.error) << c.name << ": " << text.error().display();
    }
  }
  // A device reached without a link is no regular file either.
  auto device = util::read_own_file("/dev/zero", 5);
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().os_code(), EINVAL);
}

}  // namespace
