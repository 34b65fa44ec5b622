// The application side of the re-measure against fake pkexec scripts: the
// exchange folder, the helper's command line, the judgement of each exit,
// and the clean-up on every way out.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "elevated/child_process.h"
#include "elevated/elevated.h"
#include "support/temp_dir.h"
#include "support/uuid_form.h"

namespace {

namespace stdfs = std::filesystem;
using test::read_text;

// Splits on newlines with each line's newline dropped; a final newline adds no empty line.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// A pkexec stand-in that records what it was given, then does `action`.
class FakePkexec {
 public:
  // The script records its arguments one per line, the mode and owner of the folder holding its
  // third argument (the paths file), and a copy of that file before the action runs, because the
  // application removes the folder once the run ends.
  explicit FakePkexec(const std::string& action) {
    script_ = dir_ / "pkexec";
    std::ofstream(script_) << "#!/bin/sh\n"
                           << "printf '%s\\n' \"$@\" > '" << dir_ / "args" << "'\n"
                           << "stat -c '%a %u' \"$(dirname \"$3\")\" > '" << dir_ / "folder" << "'\n"
                           << "cp \"$3\" '" << dir_ / "paths" << "'\n"
                           << action << "\n";
    ::chmod(script_.c_str(), 0755);
  }
  std::string path() const { return script_; }
  std::string file(const std::string& name) const { return dir_ / name; }
  std::vector<std::string> args() const { return lines(read_text(dir_ / "args")); }

 private:
  test::TempDir dir_;
  std::string script_;
};

// readlink does not terminate its output, so the returned length builds the string; an empty
// string comes back on failure.
std::string self_exe() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Contains an unknown field and an entry with only a path, so reading back has to ignore the one
// and treat the other's size and tree as null.
const char* kResults =
    R"([{"path":"/data","size":12,"extra":1,"tree":{"name":"/data","self_size":4,"unreadable":false,)"
    R"("privacy_protected":false,"is_file":false,"file_count":1,"inode":0,"children":[{"name":"f",)"
    R"("self_size":8,"unreadable":false,"privacy_protected":false,"is_file":true,"file_count":0,)"
    R"("inode":7,"children":[]}]}},{"path":"/gone"}])";

TEST(MeasureAsAdmin, JudgesEachWayThePkexecRunEnds) {
  struct Case {
    std::string name;
    std::string action;
    std::string error;  // empty: success expected
  };
  // In the script the helper arguments start at $1, so $4 is the results path; 126 and 127 both
  // count as the user cancelling, and killing the script's own shell yields a signal status.
  const Case cases[] = {
      {"results written", "cp \"$(dirname \"$0\")/fixture\" \"$4\"; exit 0", ""},
      {"exit 0 without results", "exit 0", "the administrator scan gave no results"},
      {"dismissed", "exit 126", "cancelled"},
      {"not authorised", "exit 127", "cancelled"},
      {"helper failed", "exit 1", "the administrator scan failed (exit status: 1)"},
      {"killed", "kill -KILL $$", "the administrator scan failed (signal: 9 (SIGKILL))"},
      {"malformed results", "echo '[{\"path\":' > \"$4\"; exit 0", "[json.exception.parse_error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePkexec fake(c.action);
    std::ofstream(fake.file("fixture")) << kResults;
    // The second Launch field is the helper to start; with none, the running executable itself is
    // named, as the first recorded argument shows.
    auto got = elevated::measure_as_admin({"/data"}, elevated::Launch{fake.path(), std::nullopt});

    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().display();
      ASSERT_EQ(got->size(), 2u);
      EXPECT_EQ((*got)[0].path, "/data");
      EXPECT_EQ((*got)[0].size, 12u);
      ASSERT_TRUE((*got)[0].tree);
      ASSERT_EQ((*got)[0].tree->children.size(), 1u);
      EXPECT_EQ((*got)[0].tree->children[0].inode, 7u);
      EXPECT_EQ((*got)[1].path, "/gone");
      EXPECT_FALSE((*got)[1].size);
      EXPECT_FALSE((*got)[1].tree);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message().rfind(c.error, 0), 0u) << got.error().display();
      // Cancellation and failures must display exactly their message, with no cause appended.
      if (c.error == "cancelled" || c.error.starts_with("the administrator scan failed")) {
        EXPECT_EQ(got.error().display(), c.error);
      }
    }

    // The helper's command line and the exchange folder it was given.
    auto args = fake.args();
    ASSERT_EQ(args.size(), 5u);
    EXPECT_EQ(args[0], self_exe());
    EXPECT_EQ(args[1], "--measure-as-admin");
    std::string folder = stdfs::path(args[2]).parent_path().string();
    // The exchange folder is made in the temporary directory under a fixed prefix followed by a
    // random UUID in version-4 form.
    EXPECT_THAT(folder, ::testing::MatchesRegex(stdfs::temp_directory_path().string() +
                                                "/quillmere-admin-" + test::kUuidV4Form));
    EXPECT_EQ(stdfs::path(args[2]).filename(), "paths.json");
    EXPECT_EQ(args[3], folder + "/results.json");
    EXPECT_EQ(args[4], std::to_string(::getpid()));
    // The helper must receive a folder of mode 700 owned by the calling user, which is what the
    // helper side demands.
    EXPECT_EQ(read_text(fake.file("folder")), "700 " + std::to_string(::getuid()) + "\n");
    EXPECT_EQ(read_text(fake.file("paths")), R"(["/data"])");
    EXPECT_FALSE(stdfs::exists(folder)) << "the exchange folder outlives the re-measure";
  }
}

TEST(MeasureAsAdmin, PkexecThatCannotStart) {
  test::TempDir dir;
  auto got = elevated::measure_as_admin({"/"}, elevated::Launch{dir / "no-pkexec", std::nullopt});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().display(), "error running pkexec: No such file or directory (os error 2)");
}

// The whole round trip with the real helper; the stand-in starts it the
// way pkexec does, naming the user in PKEXEC_UID.
TEST(MeasureAsAdmin, RoundTripThroughTheRealHelper) {
  test::TempDir dir;
  std::string tree = dir.mkdir("tree");
  dir.write("tree/a/file", 10000);
  FakePkexec fake("PKEXEC_UID=$(id -u) exec \"$@\"");
  auto got = elevated::measure_as_admin({tree, dir / "missing"},
                                        elevated::Launch{fake.path(), QUILLMERE_BINARY});
  ASSERT_TRUE(got) << got.error().display();
  ASSERT_EQ(got->size(), 2u);
  auto du = test::run_sync({"du", "-sxB1", tree});
  struct stat st;
  ASSERT_EQ(::stat(tree.c_str(), &st), 0);
  // The same reference as in the helper tests: du's total minus the root folder's own blocks.
  EXPECT_EQ((*got)[0].size, std::stoull(du.out) - static_cast<std::uint64_t>(st.st_blocks) * 512);
  EXPECT_FALSE((*got)[1].size);
  EXPECT_FALSE((*got)[1].tree);
  // The exchange folder is gone after the run.
  EXPECT_FALSE(stdfs::exists(stdfs::path(fake.args()[2]).parent_path()));
}

}  // namespace
