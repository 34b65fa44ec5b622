#include "util/file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.h"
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
  ::symlink("link", (dir / "link to link").c_str());
  ::symlink("fifo", (dir / "link to fifo").c_str());
  ::symlink("absent", (dir / "dangling").c_str());
  ::symlink("loop", (dir / "loop").c_str());
  dir.mkdir("folder");
  struct Case {
    const char* name;
    std::size_t cap;
    int error;  // 0: read
  };
  const Case cases[] = {
      {"ok", 5, 0},
      {"ok", 4, EFBIG},
      {"absent", 5, ENOENT},
      {"fifo", 5, EINVAL},
      {"zero", 5, EINVAL},
      {"link", 5, 0},
      {"link", 4, EFBIG},
      {"link to link", 5, 0},
      {"link to fifo", 5, EINVAL},
      {"dangling", 5, ENOENT},
      {"loop", 5, ELOOP},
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

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool is_link(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

ino_t inode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The user keeps the file among their dotfiles and links it into the data
// folder: the link stays, the file it leads to gets the new contents as a
// whole new file in its own folder.
TEST(File, AtomicWriteGoesThroughAFinalLinkToARegularFile) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // name in data -> target
  };
  const Case cases[] = {
      {"absolute link", {{"state.json", "$/dotfiles/state.json"}}},
      {"relative link", {{"state.json", "../dotfiles/state.json"}}},
      {"link to a link", {{"state.json", "second"}, {"second", "$/dotfiles/state.json"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    dir.mkdir("data");
    dir.mkdir("dotfiles");
    const std::string target = dir / "dotfiles/state.json";
    std::ofstream(target) << "old";
    for (auto [name, to] : c.links) {
      if (to.starts_with("$")) to = dir.path() + to.substr(1);
      ASSERT_EQ(::symlink(to.c_str(), (dir / ("data/" + name)).c_str()), 0);
    }
    const ino_t before = inode(target);

    ASSERT_TRUE(util::write_file_atomically(dir / "data/state.json", "new"));
    for (const auto& [name, to] : c.links) EXPECT_TRUE(is_link(dir / ("data/" + name))) << name;
    EXPECT_EQ(*util::read_file(target), "new");
    EXPECT_NE(inode(target), before) << "replaced whole, not written into";
    EXPECT_EQ(names_in(dir / "dotfiles"), std::vector<std::string>{"state.json"});
    EXPECT_EQ(names_in(dir / "data").size(), c.links.size()) << "no temporary file left";
  }
}

// A link that leads to no regular file holds nothing of the user's: it is
// replaced by the file, as anything else at the path is, and a FIFO it
// leads to is neither opened nor touched.
TEST(File, AtomicWriteReplacesALinkToNothingUsable) {
  test::TempDir dir;
  ::mkfifo((dir / "fifo").c_str(), 0600);
  const std::pair<const char*, const char*> links[] = {
      {"to nothing", "absent"}, {"to a fifo", "fifo"}, {"to the zero device", "/dev/zero"}};
  for (const auto& [name, to] : links) {
    SCOPED_TRACE(name);
    ASSERT_EQ(::symlink(to, (dir / name).c_str()), 0);
    ASSERT_TRUE(util::write_file_atomically(dir / name, "new"));
    EXPECT_FALSE(is_link(dir / name));
    EXPECT_EQ(*util::read_file(dir / name), "new");
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
  EXPECT_TRUE(std::filesystem::is_fifo(dir / "fifo"));
}

// A toy format for the shared writer: its reader takes at most 16 bytes
// and understands a text that begins with "ok".
bool begins_ok(std::string_view text) { return text.starts_with("ok"); }
constexpr util::OwnFormat kToyFormat{"quillmere::file_test", 16, &begins_ok};

TEST(File, OwnFileWriteKeepsAFileItCouldNotUseBesideIt) {
  struct Case {
    const char* name;
    std::optional<std::string> old;   // none: nothing there
    std::optional<std::string> kept;  // what "state.json.bad" holds afterwards
  };
  const Case cases[] = {
      {"no file", std::nullopt, std::nullopt},
      {"a file it understands", "ok, old", std::nullopt},
      {"garbage", "garbage", "garbage"},
      {"empty", "", ""},
      {"larger than its reader takes", "ok" + std::string(15, ' '), "ok" + std::string(15, ' ')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string path = dir / "state.json";
    if (c.old) std::ofstream(path) << *c.old;
    test::LogCapture log("quillmere::file_test");

    ASSERT_TRUE(util::write_own_file(path, "ok, new", kToyFormat));
    EXPECT_EQ(*util::read_file(path), "ok, new");
    if (c.kept) {
      EXPECT_EQ(test::read_text(path + ".bad"), *c.kept);
      EXPECT_EQ(log.lines(),
                std::vector<std::string>{
                    "warning kept " + path + " as " + path + ".bad before replacing it: " +
                    (c.old->size() > 16 ? "it could not be read: File too large (os error 27)"
                                        : "its content is not understood")});
    } else {
      EXPECT_FALSE(std::filesystem::exists(path + ".bad"));
      EXPECT_TRUE(log.lines().empty());
    }
    // Only the first write over a damaged file keeps one.
    ASSERT_TRUE(util::write_own_file(path, "ok, newer", kToyFormat));
    EXPECT_EQ(names_in(dir.path()).size(), c.kept ? 2u : 1u);
  }
}

TEST(File, OwnFileWriteNeverReplacesAnEarlierKeptFile) {
  test::TempDir dir;
  const std::string path = dir / "state.json";
  std::ofstream(path + ".bad") << "first damage";
  std::ofstream(path) << "second damage";
  ASSERT_TRUE(util::write_own_file(path, "ok", kToyFormat));
  EXPECT_EQ(test::read_text(path + ".bad"), "first damage");
  EXPECT_EQ(test::read_text(path + ".bad.1"), "second damage");

  // With every name taken, the damaged file stays where it is.
  for (int n = 2; n <= 9; ++n) std::ofstream(path + ".bad." + std::to_string(n)) << "taken";
  std::ofstream(path) << "third damage";
  auto written = util::write_own_file(path, "ok", kToyFormat);
  ASSERT_FALSE(written);
  EXPECT_EQ(test::read_text(path), "third damage");
  EXPECT_EQ(names_in(dir.path()).size(), 11u) << "no temporary file left";
}

TEST(File, OwnFileWriteThroughALinkKeepsTheDamagedFileBesideItsTarget) {
  test::TempDir dir;
  dir.mkdir("data");
  dir.mkdir("dotfiles");
  std::ofstream(dir / "dotfiles/state.json") << "garbage";
  dir.symlink(dir / "dotfiles/state.json", "data/state.json");
  ASSERT_TRUE(util::write_own_file(dir / "data/state.json", "ok", kToyFormat));
  EXPECT_TRUE(is_link(dir / "data/state.json"));
  EXPECT_EQ(test::read_text(dir / "dotfiles/state.json"), "ok");
  EXPECT_EQ(test::read_text(dir / "dotfiles/state.json.bad"), "garbage");
  EXPECT_EQ(names_in(dir / "data"), std::vector<std::string>{"state.json"});
}

TEST(File, OwnFileWriteReplacesAFifoWithoutKeepingOrOpeningIt) {
  test::TempDir dir;
  const std::string path = dir / "state.json";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  ASSERT_TRUE(util::write_own_file(path, "ok", kToyFormat));
  EXPECT_EQ(*util::read_file(path), "ok");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
}

}  // namespace
