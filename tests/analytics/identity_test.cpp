// The installation identity file in real temporary folders: creation, the
// strict reading, things that are not a file at its path, the rewrite, and
// two processes starting at once.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analytics/identity.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/uuid_form.h"

namespace {

using analytics::Identity;
using namespace std::chrono_literals;

const std::string kFreshFile =
    std::string(R"([{]"installation_id":")") + test::kUuidV4Form + R"(","enabled":true[}])";

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    out.push_back(entry.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// The folder and its missing parents are created; the file holds no spaces and no newline, so its
// 73 bytes count the 20 bytes up to the id's opening quote, the 36 id characters and 17 bytes for
// the closing quote, the comma, "enabled":true and the brace.
TEST(Identity, AFreshFolderGetsACompactVersion4FileWithAnalyticsOn) {
  test::TempDir dir;
  const std::string folder = dir / "data/com.quillmere/deeper";  // parents missing too
  auto identity = Identity::load_or_create(folder);
  ASSERT_TRUE(identity) << identity.error().display();
  EXPECT_TRUE(identity->enabled);
  EXPECT_EQ(identity->installation_id.version(), 4u);
  const std::string bytes = test::read_text(folder + "/analytics.json");
  EXPECT_EQ(bytes.size(), 73u);
  EXPECT_THAT(bytes, ::testing::MatchesRegex(kFreshFile));
  EXPECT_NE(bytes.find(identity->installation_id.to_string()), std::string::npos);
  // A file written beside the target and then renamed over it would show up here if it were left
  // behind.
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"analytics.json"}) << "no temporary left";

  // The next start reads the same identity.
  auto again = Identity::load_or_create(folder);
  ASSERT_TRUE(again) << again.error().display();
  // Both the id and the switch must match, and the bytes must be identical, so a second start
  // neither regenerates nor rewrites the file.
  EXPECT_EQ(*again, *identity);
  EXPECT_EQ(test::read_text(folder + "/analytics.json"), bytes);
}

TEST(Identity, AnExistingFileIsReadAndNeverTouched) {
  test::TempDir dir;
  const std::string path = dir / "analytics.json";
  // Upper case and spread out: read as the same id, and left exactly so.
  const std::string text =
      " {\r\n\t\"enabled\" : false ,\n \"installation_id\": \"0F8FAD5B-D9CB-469F-A165-70867728950E\"}\n";
  write_file(path, text);
  // The inode and the modification time are taken before and after. A rewrite by rename would
  // change the inode, and a rewrite in place would change the time, even if the bytes came out the
  // same.
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  // Two starts, so a write made by the first start would be seen by the second and by the checks
  // after the loop.
  for (int start = 0; start < 2; ++start) {
    auto identity = Identity::load_or_create(dir.path());
    ASSERT_TRUE(identity) << identity.error().display();
    EXPECT_FALSE(identity->enabled);
    // An upper-case id comes back lower case, while the file keeps its own upper-case text.
    EXPECT_EQ(identity->installation_id.to_string(), "0f8fad5b-d9cb-469f-a165-70867728950e");
  }
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(test::read_text(path), text);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

TEST(Identity, ReadingIsStrictAboutMembersAndLenientAboutLayout) {
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string q = "\"" + id + "\"";
  // A case is its file text, whether it must load, and the switch it must yield; enabled defaults
  // to true, so only the false cases name it.
  struct Case {
    std::string text;
    bool valid;
    bool enabled = true;
  };
  // Valid cases accept any member order, whitespace around the value, and several id spellings
  // (upper case, bare hex, braces, urn prefix). A two-element array of id then switch is also
  // accepted. Faults include trailing text, missing, repeated, extra or wrongly cased members,
  // non-boolean switches, bad ids, the wrong array shape, a byte order mark, truncation and
  // comments.
  const Case cases[] = {
      {R"({"installation_id":)" + q + R"(,"enabled":true})", true},
      {R"({"installation_id":)" + q + R"(,"enabled":false})", true, false},
      {R"({"enabled":false,"installation_id":)" + q + "}", true, false},
      {R"({"installation_id":)" + q + R"(,"enabled":true})" + "\n", true},
      {R"({"installation_id":)" + q + R"(,"enabled":true})" + "  \t\r\n", true},
      {"\n { \"installation_id\" :\t" + q + " ,\r\n\"enabled\" : true } ", true},
      {R"({"installation_id":"0F8FAD5B-D9CB-469F-A165-70867728950E","enabled":true})", true},
      {R"({"installation_id":"0f8fad5bd9cb469fa16570867728950e","enabled":true})", true},
      {R"({"installation_id":"{0f8fad5b-d9cb-469f-a165-70867728950e}","enabled":true})", true},
      {R"({"installation_id":"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e","enabled":true})", true},
      {"[" + q + ",false]", true, false},
      {" [ " + q + " , true ] \n", true},
      // Faults.
      {R"({"installation_id":)" + q + R"(,"enabled":true}x)", false},
      {R"({"installation_id":)" + q + R"(,"enabled":true}{})", false},
      {R"({"installation_id":)" + q + R"(,"enabled":true,"extra":1})", false},
      {R"({"installation_id":)" + q + "}", false},
      {R"({"enabled":true})", false},
      {R"({"installation_id":)" + q + R"(,"enabled":true,"enabled":true})", false},
      {R"({"installation_id":)" + q + R"(,"installation_id":)" + q + R"(,"enabled":true})", false},
      {R"({"installation_id":)" + q + R"(,"enabled":1})", false},
      {R"({"installation_id":)" + q + R"(,"enabled":"true"})", false},
      {R"({"installation_id":)" + q + R"(,"enabled":null})", false},
      {R"({"Installation_Id":)" + q + R"(,"enabled":true})", false},
      {R"({"installation_id":)" + q + R"(,"Enabled":true})", false},
      {R"({"installation_id":"not-a-uuid","enabled":true})", false},
      {R"({"installation_id":"0f8fad5b-d9cb-469f-a165-70867728950","enabled":true})", false},
      {R"({"installation_id":7,"enabled":true})", false},
      {R"({"installation_id":{"a":1},"enabled":true})", false},
      {"", false},
      {"  \n", false},
      {"{}", false},
      {"[]", false},
      {"[" + q + "]", false},
      {"[" + q + ",true,true]", false},
      {"[true," + q + "]", false},
      {"null", false},
      {"\xEF\xBB\xBF" R"({"installation_id":)" + q + R"(,"enabled":true})", false},
      {R"({"installation_id":)" + q + R"(,"enabled":true)", false},
      {R"({"installation_id":)" + q + R"(,"enabled":true} // note)", false},
  };
  test::TempDir dir;
  const std::string path = dir / "analytics.json";
  // One file path is overwritten for each case, so each load sees only that case's text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(path, c.text);
    auto identity = Identity::load_or_create(dir.path());
    if (c.valid) {
      ASSERT_TRUE(identity) << identity.error().display();
      EXPECT_EQ(identity->installation_id.to_string(), id);
      EXPECT_EQ(identity->enabled, c.enabled);
    } else {
      ASSERT_FALSE(identity);
      EXPECT_EQ(identity.error().message(), "invalid analytics settings");
    }
    // Valid or not, the file is left byte for byte as written, so a broken file is never replaced
    // with a fresh identity.
    EXPECT_EQ(test::read_text(path), c.text) << "never repaired, never rewritten";
  }
}

TEST(Identity, WhatIsNotASmallRegularFileIsRefusedWithoutWaiting) {
  test::TempDir dir;
  const std::string path = dir / "analytics.json";
  const std::string valid = R"({"installation_id":"0f8fad5b-d9cb-469f-a165-70867728950e","enabled":true})";

  // A FIFO: reading it would wait for a writer forever.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  auto fifo = Identity::load_or_create(dir.path());
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().message(), "invalid analytics settings");
  ::unlink(path.c_str());

  // A folder.
  dir.mkdir("analytics.json");
  auto folder = Identity::load_or_create(dir.path());
  ASSERT_FALSE(folder);
  // A folder gives the operating system's EISDIR code rather than the settings message, and
  // nothing is removed.
  EXPECT_EQ(folder.error().os_code(), EISDIR);
  EXPECT_TRUE(std::filesystem::is_directory(path)) << "left as it is";
  std::filesystem::remove(path);

  // A link to /dev/zero: followed, but no regular file at its end.
  dir.symlink("/dev/zero", "analytics.json");
  auto zero = Identity::load_or_create(dir.path());
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().message(), "invalid analytics settings");
  EXPECT_TRUE(std::filesystem::is_symlink(path)) << "left as it is";
  std::filesystem::remove(path);

  // More than 64 KiB, however valid.
  write_file(path, std::string(64 * 1024, ' ') + valid);
  auto big = Identity::load_or_create(dir.path());
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "invalid analytics settings");
  write_file(path, std::string(64 * 1024 - valid.size(), ' ') + valid);
  EXPECT_TRUE(Identity::load_or_create(dir.path())) << "exactly 64 KiB is still read";
}

TEST(Identity, AFolderThatCannotBeMadeLeavesNothingBehind) {
  test::TempDir dir;
  write_file(dir / "file", "x");
  // A regular file stands where a parent folder must go, so creating the folders fails with
  // ENOTDIR.
  auto identity = Identity::load_or_create(dir / "file/data");
  ASSERT_FALSE(identity);
  EXPECT_EQ(identity.error().os_code(), ENOTDIR) << identity.error().display();
  // Only the blocking file remains: no partial folder and no temporary.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"file"});
}

TEST(Identity, SavingRewritesTheSameIdAndKeepsTheOldFileOnFailure) {
  test::TempDir dir;
  auto identity = Identity::load_or_create(dir.path());
  ASSERT_TRUE(identity);
  const std::string path = dir / "analytics.json";
  const std::string on = test::read_text(path);

  Identity off = *identity;
  off.enabled = false;
  ASSERT_TRUE(off.save(dir.path()));
  const std::string written = test::read_text(path);
  // A save keeps the compact form, and "false" is one byte longer than "true", so 73 becomes 74.
  // Cutting the five bytes "true}" and appending "false}" rebuilds the expected text with the same
  // id.
  EXPECT_EQ(written.size(), 74u);
  EXPECT_EQ(written, on.substr(0, on.size() - 5) + "false}");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"analytics.json"});
  auto read = Identity::load_or_create(dir.path());
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, off);

  // Whatever holds the old fixed temporary name is neither opened nor in
  // the way.
  dir.mkdir("analytics.json.tmp");
  // A folder named like a fixed temporary does not stop the save, so the temporary must be made
  // under some other name.
  ASSERT_TRUE(identity->save(dir.path()));
  EXPECT_EQ(test::read_text(path), on);

  // A folder in the file's place cannot be replaced by a file: the error
  // comes back and the folder stays.
  std::filesystem::rename(path, dir / "kept.json");
  dir.mkdir("analytics.json");
  // The original file has been moved aside, so the save meets an empty folder where the file
  // should be.
  auto failed = off.save(dir.path());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().os_code(), EISDIR) << failed.error().display();
  EXPECT_TRUE(std::filesystem::is_empty(path));
  // The listing shows that the failed save left no temporary of its own; only the earlier folder
  // and the moved file are there.
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"analytics.json", "analytics.json.tmp", "kept.json"}));
}

// The user keeps the file among their dotfiles and links it into the data
// folder: it is read through the link, and the switch writes through it.
TEST(Identity, ALinkToTheFileIsReadAndWrittenThrough) {
  test::TempDir dir;
  dir.mkdir("data");
  dir.mkdir("dotfiles");
  const std::string target = dir / "dotfiles/analytics.json";
  const std::string link = dir / "data/analytics.json";
  write_file(target, R"({"installation_id":"0f8fad5b-d9cb-469f-a165-70867728950e","enabled":true})");
  // The link is relative to the data folder, so it resolves to the dotfiles copy.
  dir.symlink("../dotfiles/analytics.json", "data/analytics.json");

  auto identity = Identity::load_or_create(dir / "data");
  ASSERT_TRUE(identity) << identity.error().display();
  EXPECT_EQ(identity->installation_id.to_string(), "0f8fad5b-d9cb-469f-a165-70867728950e");
  Identity off = *identity;
  off.enabled = false;
  ASSERT_TRUE(off.save(dir / "data"));
  // The save replaced the target and not the link: the link survives, and the new text lands in
  // the dotfiles file.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(test::read_text(target),
            R"({"installation_id":"0f8fad5b-d9cb-469f-a165-70867728950e","enabled":false})");
  // Any temporary used by the save, made beside the target, is gone afterwards.
  EXPECT_EQ(names_in(dir / "dotfiles"), std::vector<std::string>{"analytics.json"});
}

// Run as a child of the race test below: one start, the id on stdout.
TEST(IdentityRace, Child) {
  const char* folder = std::getenv("QUILLMERE_IDENTITY_RACE_DIR");
  // Without the folder variable this test does nothing, so a normal run of the whole suite skips
  // it.
  if (folder == nullptr) GTEST_SKIP() << "run by IdentityRace.TwoProcessesEndWithOneFile";
  auto identity = Identity::load_or_create(folder);
  ASSERT_TRUE(identity) << identity.error().display();
  // The leading newline puts the marker at the start of a line of its own, even after the test
  // framework's output.
  std::cout << "\nidentity=" << identity->installation_id.to_string() << "\n" << std::flush;
}

std::string reported_id(const std::string& out) {
  const auto at = out.find("identity=");
  if (at == std::string::npos) return "";
  // The marker "identity=" is 9 characters; the id that follows is 36. Anything that is not 36 hex
  // digits and dashes yields "", which the caller treats as no report.
  const std::string id = out.substr(at + 9, 36);
  return ::testing::Value(id, ::testing::MatchesRegex("[0-9a-f-]{36}")) ? id : "";
}

TEST(IdentityRace, TwoProcessesEndWithOneFile) {
  // The race runs this same test binary twice, filtered to the child test, with the folder passed
  // in the environment.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  test::TempDir dir;
  // Ten rounds, each in a new folder, give the two starts several chances to overlap during
  // creation.
  for (int round = 0; round < 10; ++round) {
    const std::string folder = dir / ("round" + std::to_string(round));
    std::vector<std::string> env = test::current_env();
    env.push_back("QUILLMERE_IDENTITY_RACE_DIR=" + folder);
    test::Ran ran[2];
    std::thread starts[2];
    // Each child is started from its own thread so that both processes run at the same time;
    // joining waits for both.
    for (int i = 0; i < 2; ++i)
      starts[i] = std::thread([&, i] {
        ran[i] = test::run_program({self, "--gtest_filter=IdentityRace.Child"}, env, 60s, true);
      });
    for (auto& t : starts) t.join();
    for (const auto& r : ran) ASSERT_EQ(r.status, 0) << r.out;
    const std::string first = reported_id(ran[0].out);
    ASSERT_FALSE(first.empty()) << ran[0].out;
    // Both processes must report the id of the one file, so neither start may overwrite the
    // other's creation.
    EXPECT_EQ(reported_id(ran[1].out), first) << "both read the one file";
    const std::string bytes = test::read_text(folder + "/analytics.json");
    EXPECT_THAT(bytes, ::testing::MatchesRegex(kFreshFile));
    EXPECT_NE(bytes.find(first), std::string::npos);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"analytics.json"});
  }
}

}  // namespace
