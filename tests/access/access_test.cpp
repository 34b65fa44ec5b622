// Folder bookmarks, the full-disk-access panel and snapshots: the fixed
// answers, and the clean-up of a bookmarks file in a sandboxed build.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "access/access.h"
#include "access/full_disk_access.h"
#include "access/snapshots.h"
#include "support/hostile_files.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace stdfs = std::filesystem;
using test::read_text;

// ordered_json fixes the key order to "last" then "paths", which the exact string comparisons
// below rely on.
std::string json_of(const file_access::Restored& r) { return nlohmann::ordered_json(r).dump(); }

const full_disk_access::PanelText kPanel{"t", "i", "f", "o", "d"};

// With the variable unset the build is not sandboxed: saving reports success and restoring answers
// empty without asking for the data folder or touching the file.
TEST(PlatformAccess, UnsandboxedAnswersAreFixed) {
  test::ScopedEnv env("APP_SANDBOX_CONTAINER_ID", nullptr);
  test::TempDir dir;
  std::ofstream(dir / "access-bookmarks.json")
      << R"({"read_write":true,"last":"/a","bookmarks":{"/a":[1,2]}})";
  bool asked = false;
  file_access::AppDataDir app_data = [&]() -> std::expected<std::string, std::string> {
    asked = true;
    return dir.path();
  };

  EXPECT_TRUE(file_access::saved_access_save(app_data, "/some/folder"));
  EXPECT_EQ(json_of(file_access::saved_access_restore(app_data)), R"({"last":null,"paths":[]})");
  EXPECT_FALSE(asked) << "no file is looked at";
  // The file is still the folder's only entry: no lock file or temporary copy appeared.
  EXPECT_EQ(stdfs::directory_iterator(dir.path())->path().filename(), "access-bookmarks.json");
  EXPECT_EQ(read_text(dir / "access-bookmarks.json"),
            R"({"read_write":true,"last":"/a","bookmarks":{"/a":[1,2]}})");

  auto fda = file_access::request_full_disk_access(kPanel);
  ASSERT_FALSE(fda);
  // The refusal names the platform, unlike the sandboxed message in the next test.
  EXPECT_EQ(fda.error(), "Full Disk Access is only available on macOS");
  // Default snapshots serialize with an empty list and a null purgeable size.
  EXPECT_EQ(nlohmann::ordered_json(snapshots::Snapshots{}).dump(), R"({"names":[],"purgeable_bytes":null})");
}

// The variable only has to be present: an empty value still counts as sandboxed.
TEST(PlatformAccess, SandboxedRefusalsEvenWhenTheVariableIsEmpty) {
  test::ScopedEnv env("APP_SANDBOX_CONTAINER_ID", "");
  test::TempDir dir;
  file_access::AppDataDir app_data = [&]() -> std::expected<std::string, std::string> {
    return dir.path();
  };
  file_access::AppDataDir no_dir = []() -> std::expected<std::string, std::string> {
    return std::unexpected(std::string("no application data folder"));
  };
  ASSERT_TRUE(file_access::is_sandboxed());
  EXPECT_EQ(file_access::saved_access_save(app_data, "/x").error(),
            "folder bookmarks are only supported on macOS");
  // The data-folder error is reported instead of the platform refusal, so the folder is asked for
  // first.
  EXPECT_EQ(file_access::saved_access_save(no_dir, "/x").error(), "no application data folder");
  EXPECT_EQ(file_access::request_full_disk_access(kPanel).error(),
            "not available in the App Store version");
  // Without a data folder, restoring still answers empty rather than failing.
  EXPECT_EQ(json_of(file_access::saved_access_restore(no_dir)), R"({"last":null,"paths":[]})");
  EXPECT_TRUE(stdfs::is_empty(dir.path()));
}

// A well-formed file in a sandboxed build: every bookmark is logged as dropped, then the file is
// rewritten in its empty form.
TEST(PlatformAccess, SandboxedRestoreDropsEveryBookmark) {
  test::ScopedEnv env("APP_SANDBOX_CONTAINER_ID", "container");
  test::TempDir dir;
  std::string app_dir = dir / "app-data";
  stdfs::create_directories(app_dir);
  std::ofstream(app_dir + "/access-bookmarks.json")
      << R"({"bookmarks":{"/z/two":[255],"/a/one":[0,1]},"unknown":5,"last":"/a/one","read_write":true})";
  file_access::AppDataDir app_data = [&]() -> std::expected<std::string, std::string> {
    return app_dir;
  };

  test::LogCapture log("quillmere::access");
  auto restored = file_access::saved_access_restore(app_data);
  EXPECT_EQ(json_of(restored), R"({"last":null,"paths":[]})");
  // Logged in path order, "/a/one" before "/z/two", although the file lists them the other way
  // round.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "warning saved folder access no longer works: folder bookmarks are only "
                             "supported on macOS path=\"/a/one\"",
                             "warning saved folder access no longer works: folder bookmarks are only "
                             "supported on macOS path=\"/z/two\"",
                         }));
  // The rewrite keeps read_write, clears last and bookmarks, drops the unknown key and writes the
  // keys in a fixed order.
  EXPECT_EQ(read_text(app_dir + "/access-bookmarks.json"),
            R"({"read_write":true,"last":null,"bookmarks":{}})");
  EXPECT_EQ(std::distance(stdfs::directory_iterator(app_dir), stdfs::directory_iterator()), 1)
      << "nothing is left beside the file: no temporary copy and no lock file";

  // The rewritten file is the empty form: nothing more to log or change.
  test::LogCapture again("quillmere::access");
  // restore takes the folder itself; the empty file it finds now gives no log lines.
  EXPECT_EQ(json_of(file_access::restore(app_dir)), R"({"last":null,"paths":[]})");
  EXPECT_TRUE(again.lines().empty());
}

TEST(PlatformAccess, SandboxedRestoreLeavesForeignFilesAlone) {
  test::ScopedEnv env("APP_SANDBOX_CONTAINER_ID", "container");
  // Each file differs from the expected form in one way: read_write false or missing, no
  // bookmarks, a repeated key, a byte above 255, cut-off JSON, or not JSON at all.
  const std::string files[] = {
      R"({"read_write":false,"last":"/a","bookmarks":{"/a":[1]}})",
      R"({"last":"/a","bookmarks":{"/a":[1]}})",
      R"({"read_write":true,"last":"/a"})",
      R"({"read_write":true,"read_write":true,"bookmarks":{"/a":[1]}})",
      R"({"read_write":true,"bookmarks":{"/a":[256]}})",
      R"({"read_write":true,"bookmarks":{"/a":[1]})",
      "not json",
  };
  for (const auto& content : files) {
    test::TempDir dir;
    std::ofstream(dir / "access-bookmarks.json") << content;
    test::LogCapture log("quillmere::access");
    EXPECT_EQ(json_of(file_access::restore(dir.path())), R"({"last":null,"paths":[]})") << content;
    // Left byte for byte as it was.
    EXPECT_EQ(read_text(dir / "access-bookmarks.json"), content);
    EXPECT_TRUE(log.lines().empty()) << content;
  }

  test::TempDir dir;
  // A folder that does not exist answers empty and is not created.
  std::string absent = dir / "not-yet";
  EXPECT_EQ(json_of(file_access::restore(absent)), R"({"last":null,"paths":[]})");
  EXPECT_FALSE(stdfs::exists(absent)) << "nothing is created";
}

TEST(PlatformAccess, AMalformedBookmarkIsDroppedAlone) {
  auto saved = file_access::parse_saved(
      R"({"read_write":true,"last":"/a","bookmarks":{"/a":[1,255],"/b":"x","/c":[256],"/d":[1,-1],"/e":[],"/f":[[1]]}})");
  ASSERT_TRUE(saved) << saved.error().display();
  EXPECT_TRUE(saved->read_write);
  EXPECT_EQ(saved->last, "/a");
  EXPECT_EQ(saved->bookmarks, (std::map<std::string, std::vector<std::uint8_t>>{
                                  {"/a", {1, 255}}, {"/e", {}}}));
}

TEST(PlatformAccess, SandboxedRestoreOfWhatIsNotOurFileAnswersEmptyWithoutHanging) {
  test::ScopedEnv env("APP_SANDBOX_CONTAINER_ID", "container");
  for (const auto& c : test::hostile_cases()) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string file = dir / "access-bookmarks.json";
    // The size limit lets a case build a file just over the largest size restore accepts.
    test::place_hostile(file, c.kind, R"({"read_write":true,"last":"/a","bookmarks":{"/a":[1]}})",
                        file_access::kMaxBookmarksFileBytes);
    struct stat before {};
    ASSERT_EQ(::lstat(file.c_str(), &before), 0);
    test::LogCapture log("quillmere::access");
    EXPECT_EQ(json_of(file_access::restore(dir.path())), R"({"last":null,"paths":[]})");
    EXPECT_TRUE(log.lines().empty()) << "nothing was read, so nothing is dropped";
    struct stat after {};
    ASSERT_EQ(::lstat(file.c_str(), &after), 0);
    // An unchanged inode shows the file was not replaced by a rewrite.
    EXPECT_EQ(after.st_ino, before.st_ino) << "left as it was";
  }
}

TEST(PlatformAccess, FailureToRewriteIsLoggedNotReported) {
  test::ScopedEnv env("APP_SANDBOX_CONTAINER_ID", "container");
  test::TempDir dir;
  const std::string content = R"({"read_write":true,"bookmarks":{"/a":[1]}})";
  std::ofstream(dir / "access-bookmarks.json") << content;
  // A folder the restore can read but not write; root writes anywhere, so
  // the restore runs in a child that gives up root first.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Groups and the group id are dropped before the user id, because once the user id is dropped
    // the process may no longer change its group. Exit code 10 marks a setup failure, 11 a wrong
    // answer.
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
         ::setresuid(65534, 65534, 65534) != 0))
      ::_exit(10);
    test::LogCapture log("quillmere::access");
    auto answer = json_of(file_access::restore(dir.path()));
    auto lines = log.lines();
    // Two log lines are expected: the dropped bookmark, then the failed save. rfind with position
    // 0 tests for a prefix.
    bool ok = answer == R"({"last":null,"paths":[]})" && lines.size() == 2 &&
              lines[1].rfind("warning error saving bookmarks: ", 0) == 0;
    ::_exit(ok ? 0 : 11);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ::chmod(dir.path().c_str(), 0700);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read_text(dir / "access-bookmarks.json"), content);
}

TEST(PlatformAccess, PanelTextNeedsEveryField) {
  auto full = nlohmann::json::parse(
      R"({"title":"T","instruction":"I","footer":"F","finder":"O","done":"D","extra":1})");
  auto text = full.get<full_disk_access::PanelText>();
  EXPECT_EQ(text.title + text.instruction + text.footer + text.finder + text.done, "TIFOD");
  for (const char* field : {"title", "instruction", "footer", "finder", "done"}) {
    auto partial = full;
    // Removing any single one of the five fields makes the read throw.
    partial.erase(field);
    EXPECT_THROW(partial.get<full_disk_access::PanelText>(), nlohmann::json::exception) << field;
  }
}

}  // namespace
