// "updates.json": its strict reading, the defaults it falls back to, and
// its atomic replacement.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/hostile_files.h"
#include "support/temp_dir.h"
#include "updates/signing.h"
#include "updates/updates.h"
#include "util/file.h"

namespace {

using updates::Saved;
using updates_test::read_text;
using updates_test::write_text;

struct ParseCase {
  const char* text;
  std::optional<Saved> saved;  // none: refused
};

TEST(SavedStateTest, ParseTable) {
  const Saved defaults;
  const std::vector<ParseCase> cases{
      {R"({"last_check":1714557600,"dismissed":"1.2.3"})", Saved{1714557600, "1.2.3"}},
      {R"({"last_check":5,"dismissed":null})", Saved{5, std::nullopt}},
      {R"({"dismissed":"1.2.3"})", Saved{0, "1.2.3"}},
      {R"({"last_check":18446744073709551615})", Saved{18446744073709551615ull, std::nullopt}},
      {R"({})", defaults},
      {R"( { "dismissed" : "2.0.0" , "last_check" : 7 , "other" : [1] } )", Saved{7, "2.0.0"}},
      {R"({"last_check":1,"last_check":2})", std::nullopt},
      {R"({"dismissed":"1.0.0","dismissed":null})", std::nullopt},
      {R"({"last_check":-1})", std::nullopt},
      {R"({"last_check":1.5})", std::nullopt},
      {R"({"last_check":"1714557600"})", std::nullopt},
      {R"({"last_check":18446744073709551616})", std::nullopt},
      {R"({"dismissed":123})", std::nullopt},
      {R"({"dismissed":["1.2.3"]})", std::nullopt},
      {R"([])", std::nullopt},
      {R"(null)", std::nullopt},
      {R"()", std::nullopt},
      {R"({"last_check":1)", std::nullopt},
      {R"({"last_check":1} x)", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = updates::parse_saved(c.text);
    if (c.saved) {
      ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().display();
      EXPECT_EQ(*parsed, *c.saved) << c.text;
    } else {
      EXPECT_FALSE(parsed) << c.text;
    }
  }
}

TEST(SavedStateTest, LoadFallsBackToDefaultsAndSaveWritesCompactInOrder) {
  test::TempDir dir;
  const std::string data = dir / "com.quillmere";
  const std::string file = data + "/updates.json";
  EXPECT_EQ(updates::state_path(data), file);
  EXPECT_EQ(updates::state_path(""), std::nullopt);

  EXPECT_EQ(updates::load(data), Saved{}) << "absent";
  std::filesystem::create_directories(data);
  for (const char* text : {"", "not json", R"({"last_check":3,"last_check":4})", "[1]"}) {
    write_text(file, text);
    EXPECT_EQ(updates::load(data), Saved{}) << '"' << text << '"';
  }
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);  // unreadable as a file
  EXPECT_EQ(updates::load(data), Saved{});
  std::filesystem::remove(file);

  // Saving creates the folder and its missing ancestors.
  const std::string deeper = dir / "a/b/com.quillmere";
  updates::save(deeper, Saved{1714557600, "1.2.3"});
  EXPECT_EQ(read_text(deeper + "/updates.json"), R"({"last_check":1714557600,"dismissed":"1.2.3"})");
  updates::save(deeper, Saved{0, std::nullopt});
  EXPECT_EQ(read_text(deeper + "/updates.json"), R"({"last_check":0,"dismissed":null})");
  EXPECT_EQ(updates::load(deeper), Saved{});

  // No data folder: nothing happens, nothing fails.
  updates::save("", Saved{9, "x"});
  EXPECT_EQ(updates::load(""), Saved{});
}

TEST(SavedStateTest, SaveReplacesTheFileWholeAndNeverWritesIntoIt) {
  test::TempDir dir;
  const std::string file = dir / "updates.json";
  updates::save(dir.path(), Saved{1, "1.0.0"});

  // A reader holding the old file keeps seeing the old content: the new
  // state arrived as a new file renamed over it.
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  std::ifstream held(file);
  updates::save(dir.path(), Saved{2, std::nullopt});
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);
  std::string old_text((std::istreambuf_iterator<char>(held)), std::istreambuf_iterator<char>());
  EXPECT_EQ(old_text, R"({"last_check":1,"dismissed":"1.0.0"})");
  EXPECT_EQ(read_text(file), R"({"last_check":2,"dismissed":null})");

  // Nothing else is left in the folder: no lock file, no temporary copy.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, std::vector<std::string>{"updates.json"});
}

TEST(SavedStateTest, AFailedSaveLeavesTheOldFileAndDoesNotThrow) {
  test::TempDir dir;
  const std::string data = dir / "data";
  updates::save(data, Saved{1, "1.0.0"});
  // A folder in the way of the temporary file's rename target cannot be
  // replaced by a file.
  const std::string blocked = dir / "blocked";
  std::filesystem::create_directories(blocked + "/updates.json/inner");
  updates::save(blocked, Saved{2, std::nullopt});
  EXPECT_TRUE(std::filesystem::is_directory(blocked + "/updates.json"));
  // A data folder that cannot be created (a file holds its name).
  write_text(dir / "file", "x");
  updates::save(dir / "file/data", Saved{3, std::nullopt});
  EXPECT_EQ(read_text(dir / "file"), "x");
  EXPECT_EQ(updates::load(data), (Saved{1, "1.0.0"}));
}

// Whether the thread `tid` of this process sleeps (as one waiting for a
// lock does between its tries).
bool sleeps(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto end_of_name = line.rfind(')');
  return end_of_name != std::string::npos && line.compare(end_of_name, 3, ") S") == 0;
}

// Another run of the program is in the middle of its own change of the
// file (a check storing its time): it holds the lock that every change
// takes and has read the file. A dismissal made now waits for it and lands
// on what it wrote, instead of being written over by it.
TEST(SavedStateTest, ADismissalWaitsForAnotherRunsChangeAndLandsOnIt) {
  test::TempDir dir;
  const std::string file = dir / "updates.json";
  updates::save(dir.path(), Saved{5, std::nullopt});

  // The lock every change takes: the one on the folder.
  util::UniqueFd lock(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(lock.valid());
  ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);
  const Saved read_by_other = updates::load(dir.path());

  std::atomic<bool> dismissed{false};
  std::atomic<pid_t> tid{0};
  std::thread dismissal([&] {
    tid = ::gettid();
    updates::update_dismiss(dir.path(), "2.0.0");
    dismissed = true;
  });
  // Until the dismissal is done or waits for the lock; a safety net only.
  for (int n = 0; n < 60'000 && !dismissed && !(tid && sleeps(tid)); ++n)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(dismissed) << "done without the lock";

  // The other run writes its change on what it read, and lets go.
  Saved other = read_by_other;
  other.last_check = 7;
  ASSERT_TRUE(util::write_file_atomically(file, updates::to_text(other)));
  ASSERT_EQ(::flock(lock.get(), LOCK_UN), 0);
  dismissal.join();
  EXPECT_EQ(updates::load(dir.path()), (Saved{7, "2.0.0"}));
}

TEST(SavedStateTest, WhatIsNotOurFileLoadsAsTheDefaultsWithoutHanging) {
  test::TempDir dir;
  const std::string file = dir / "updates.json";
  for (const auto& c : test::hostile_cases()) {
    SCOPED_TRACE(c.name);
    place_hostile(file, c.kind, R"({"last_check":5,"dismissed":"1.2.3"})",
                  updates::kMaxStateFileBytes);
    EXPECT_EQ(updates::load(dir.path()), Saved{});
  }
  // A link to a real state file is the user's: it is followed.
  write_text(dir / "elsewhere.json", R"({"last_check":5,"dismissed":"1.2.3"})");
  std::filesystem::remove(file);
  std::filesystem::create_symlink(dir / "elsewhere.json", file);
  EXPECT_EQ(updates::load(dir.path()), (Saved{5, "1.2.3"}));
}

}  // namespace
