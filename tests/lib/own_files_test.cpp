// The program's own files in the data folder, as the modules that keep them
// read and change them: "excluded-suggestions.json" (a Hide),
// "updates.json" (a dismissal) and "access-bookmarks.json" (the clean-up of
// a sandboxed build). What the user put there is never silently lost: a
// link is followed and written through, a file that could not be used
// whole is kept beside the new one, and one that cannot be read is left
// alone.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "access/access.h"
#include "analytics/analytics.h"
#include "suggestion_preferences/preferences.h"
#include "support/dead_mount.h"
#include "support/eventually.h"
#include "support/held_lock.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"
#include "updates/updates.h"
#include "util/file.h"
#include "util/uuid.h"

namespace {

namespace stdfs = std::filesystem;

struct OwnFile {
  const char* name;
  const char* log_target;
  // How the module logs a change it could not make, before the reason.
  const char* refusal;
  // One change as the program makes it: the module loads the file from the
  // data folder, changes what it read and writes it back.
  std::function<void(const std::string& data_dir)> change;
};

const OwnFile kExcluded{"excluded-suggestions.json", "quillmere::suggestion_preferences",
                        "warning couldn't hide /new: ", [](const std::string& data_dir) {
                          suggestion_preferences::Preferences prefs;
                          prefs.configure(data_dir);
                          (void)prefs.set("/new", true);
                        }};
const OwnFile kUpdates{"updates.json", "quillmere::updates", "error couldn't save update state: ",
                       [](const std::string& data_dir) {
                         updates::update_dismiss(data_dir, "2.0.0");
                       }};
const OwnFile kBookmarks{"access-bookmarks.json", "quillmere::access",
                         "warning error saving bookmarks: ", [](const std::string& data_dir) {
                           test::ScopedEnv sandbox("APP_SANDBOX_CONTAINER_ID", "container");
                           (void)file_access::restore(data_dir);
                         }};

void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The folder after changes that kept nothing: the file alone, no lock file
// nor temporary copy beside it.
std::vector<std::string> alone(const char* name) { return {name}; }

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : stdfs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Each own file with a text it reads whole.
struct FileWithText {
  const OwnFile& file;
  std::string before;
};
const FileWithText kEachWithText[] = {
    {kExcluded, R"(["/a"])"},
    {kUpdates, R"({"last_check":5,"dismissed":"1.2.3"})"},
    {kBookmarks, R"({"read_write":true,"last":null,"bookmarks":{"/a":[1]}})"},
};

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string kept_warning(const std::string& path, const std::string& why) {
  return "warning kept " + path + " as " + path + ".bad before replacing it: " + why;
}

TEST(OwnFiles, ALinkIntoTheUsersDotfilesIsReadAndWrittenThrough) {
  struct Case {
    const OwnFile& file;
    std::string before;
    std::string after;  // shows that the change started from `before`
  };
  const Case cases[] = {
      {kExcluded, R"(["/a"])", R"(["/a","/new"])"},
      {kUpdates, R"({"last_check":5,"dismissed":"1.2.3"})",
       R"({"last_check":5,"dismissed":"2.0.0"})"},
      {kBookmarks, R"({"read_write":true,"last":null,"bookmarks":{"/a":[1]}})",
       R"({"read_write":true,"last":null,"bookmarks":{}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.name);
    test::TempDir dir;
    const std::string data = dir.mkdir("data");
    dir.mkdir("dotfiles");
    const std::string target = dir / ("dotfiles/" + std::string(c.file.name));
    const std::string link_text = "../dotfiles/" + std::string(c.file.name);
    write_text(target, c.before);
    dir.symlink(link_text, "data/" + std::string(c.file.name));

    c.file.change(data);
    const std::string link = data + "/" + c.file.name;
    ASSERT_TRUE(stdfs::is_symlink(link)) << "the link was replaced";
    EXPECT_EQ(stdfs::read_symlink(link), link_text);
    EXPECT_EQ(test::read_text(target), c.after);
    EXPECT_EQ(names_in(dir / "dotfiles"), std::vector<std::string>{c.file.name});
    EXPECT_EQ(names_in(data), alone(c.file.name));
  }
}

TEST(OwnFiles, AFileNotReadWholeIsKeptBesideBeforeTheFirstWriteOverIt) {
  struct Case {
    const OwnFile& file;
    std::string damaged;
    std::string after;
    std::string found;  // what the warning says of it
  };
  const Case cases[] = {
      {kExcluded, "not json", R"(["/new"])", "it is not valid JSON"},
      {kExcluded, R"({"a":"/a"})", R"(["/new"])", "it is not a JSON array"},
      {kExcluded, R"(["/a",1])", R"(["/a","/new"])", "it holds 1 element that is no string"},
      {kUpdates, "not json", R"({"last_check":0,"dismissed":"2.0.0"})",
       "it does not read as the update state: not valid JSON"},
      {kUpdates, R"({"last_check":"5","dismissed":"1.2.3"})",
       R"({"last_check":0,"dismissed":"2.0.0"})",
       R"(it does not read as the update state: "last_check" must be an unsigned integer)"},
      {kBookmarks, R"({"read_write":true,"last":null,"bookmarks":{"/a":[1],"/b":"x"}})",
       R"({"read_write":true,"last":null,"bookmarks":{}})",
       "it holds a bookmark whose data is no array of bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file.name) + " holding " + c.damaged);
    test::TempDir dir;
    const std::string path = dir / c.file.name;
    write_text(path, c.damaged);

    test::LogCapture log(c.file.log_target);
    c.file.change(dir.path());
    EXPECT_EQ(test::read_text(path), c.after);
    EXPECT_EQ(test::read_text(path + ".bad"), c.damaged);
    EXPECT_TRUE(has_line(log.lines(), kept_warning(path, c.found)))
        << testing::PrintToString(log.lines());

    // The file now reads whole: the next change keeps nothing more.
    test::LogCapture again(c.file.log_target);
    c.file.change(dir.path());
    auto expected = alone(c.file.name);
    expected.insert(expected.begin() + 1, std::string(c.file.name) + ".bad");
    EXPECT_EQ(names_in(dir.path()), expected);
    EXPECT_TRUE(again.lines().empty()) << testing::PrintToString(again.lines());
  }
}

// A file that cannot be read when the change is made holds what nobody
// read: it stays as it is, and the log says which file and why. Root reads
// every file, so the change runs in a child that gives up root.
TEST(OwnFiles, AnUnreadableFileIsLeftAsItIsAndTheChangeLogged) {
  // Not the bookmarks: a restore changes them only once it has read a
  // bookmark to drop, so an unreadable file is never changed.
  for (const auto& c : std::span(kEachWithText).first(2)) {
    ASSERT_NE(&c.file, &kBookmarks);
    SCOPED_TRACE(c.file.name);
    test::TempDir dir;
    const std::string path = dir / c.file.name;
    write_text(path, c.before);
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    ASSERT_TRUE(test::give_to_children(dir.path()));
    ASSERT_TRUE(test::give_to_children(path));
    // 1: the file could be read after all; 2: the reason was not logged.
    const int status = test::exit_status_unprivileged([&] {
      if (::access(path.c_str(), R_OK) == 0) return 1;
      test::LogCapture log(c.file.log_target);
      c.file.change(dir.path());
      const std::string expected = std::string(c.file.refusal) + "couldn't read " + path +
                                   ": Permission denied (os error 13)";
      if (log.lines() == std::vector<std::string>{expected}) return 0;
      for (const auto& line : log.lines()) fprintf(stderr, "logged: %s\n", line.c_str());
      return 2;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(test::read_text(path), c.before);
    EXPECT_EQ(names_in(dir.path()), alone(c.file.name)) << "nothing kept, nothing written";
  }
}

// Another run keeps the folder's lock for good (hung, or stopped in the
// middle of a change): the change is refused after a while, not waited for
// without end, and the log says why.
TEST(OwnFiles, AChangeThatCannotTakeTheLockIsRefusedInTimeAndLogged) {
  const auto& cases = kEachWithText;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.name);
    test::TempDir dir;
    const std::string path = dir / c.file.name;
    write_text(path, c.before);
    test::HeldLock held(path);
    ASSERT_TRUE(held.held());

    test::LogCapture log(c.file.log_target);
    std::atomic<bool> done = false;
    std::thread change([&] {
      c.file.change(dir.path());
      done = true;
    });
    EXPECT_TRUE(test::eventually([&] { return done.load(); },
                                 util::kOwnFileLockWait + std::chrono::seconds(30)));
    held.release();
    change.join();
    EXPECT_TRUE(has_line(log.lines(), std::string(c.file.refusal) + "couldn't lock " +
                                          dir.path() + ": another change still held it after 5 s"))
        << testing::PrintToString(log.lines());
    EXPECT_EQ(test::read_text(path), c.before);
  }
}

// A run as root that keeps the user's HOME changes the files; the user
// then mends the file the log names (gives it back). Their next change must
// land: nothing else root left behind may refuse it.
TEST(OwnFiles, AfterARunAsRootTheUsersChangeLandsOnceTheFileIsTheirs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  for (const OwnFile* file : {&kExcluded, &kUpdates}) {
    SCOPED_TRACE(file->name);
    test::TempDir dir;
    ASSERT_TRUE(test::give_to_children(dir.path()));  // the user's own folder
    const std::string path = dir / file->name;
    file->change(dir.path());  // as root
    ASSERT_TRUE(stdfs::exists(path));
    ASSERT_TRUE(test::give_to_children(path));
    // 1: the change was refused; 2: the file is not the one the user wrote.
    const int status = test::exit_status_unprivileged([&] {
      test::LogCapture log(file->log_target);
      file->change(dir.path());
      for (const auto& line : log.lines()) fprintf(stderr, "logged: %s\n", line.c_str());
      if (!log.lines().empty()) return 1;
      struct stat st {};
      return ::stat(path.c_str(), &st) == 0 && st.st_uid == ::getuid() ? 0 : 2;
    });
    EXPECT_EQ(status, 0);
  }
}

// Writers killed in the middle of a write leave their temporary copies
// ("<name>.tmp-" and a UUID); the next change of that file removes them.
// Nothing else goes: not another file's copies, not a name of another
// form, not a link or a folder of that name.
TEST(OwnFiles, TheNextChangeRemovesTheFilesLeftoverTemporaryCopies) {
  const auto& cases = kEachWithText;
  const auto uuid = [] { return *util::uuid_v4(); };
  const auto upper = [](std::string text) {
    for (auto& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return text;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.name);
    test::TempDir dir;
    const std::string name = c.file.name;
    write_text(dir / name, c.before);
    write_text(dir / (name + ".tmp-" + uuid()), c.before);
    write_text(dir / (name + ".tmp-" + uuid()), "half a cop");
    std::vector<std::string> stay = {
        name + ".tmp-" + upper(uuid()),
        name + ".tmp-" + uuid() + ".bak",
        name + ".tmp-x",
        name + ".tmp.txt",
        "x" + name + ".tmp-" + uuid(),
        std::string(c.file.name == kUpdates.name ? kExcluded.name : kUpdates.name) + ".tmp-" +
            uuid(),
    };
    for (const auto& n : stay) write_text(dir / n, "not a leftover");
    const std::string link = name + ".tmp-" + uuid();
    dir.symlink(dir / name, link);
    const std::string folder = name + ".tmp-" + uuid();
    dir.mkdir(folder);
    stay.insert(stay.end(), {link, folder, name});
    std::sort(stay.begin(), stay.end());

    c.file.change(dir.path());
    EXPECT_NE(test::read_text(dir / name), c.before) << "not changed";
    EXPECT_EQ(names_in(dir.path()), stay);
  }
}

// A link to nothing stands at the file's place: the list lies on a drive
// not mounted now. Writing a new file there would drop the link and, once
// the drive is back, leave two lists: the change is refused and logged.
TEST(OwnFiles, ALinkToNothingAtTheFilesPlaceStaysAndTheChangeIsLogged) {
  for (const OwnFile* file : {&kExcluded, &kUpdates}) {
    SCOPED_TRACE(file->name);
    test::TempDir dir;
    const std::string path = dir / file->name;
    const std::string target = dir / "drive/list.json";
    dir.symlink(target, file->name);

    test::LogCapture log(file->log_target);
    file->change(dir.path());
    EXPECT_EQ(log.lines(), std::vector<std::string>{std::string(file->refusal) + "couldn't read " +
                                                    path + ": it is a link to nothing"});
    ASSERT_TRUE(stdfs::is_symlink(path)) << "the link was replaced";
    EXPECT_EQ(stdfs::read_symlink(path), target);
    EXPECT_EQ(names_in(dir.path()), alone(file->name));
  }
}

// Start-up reads its own files on the main thread, the window still
// unmapped: with the data folder on a drive that stopped answering, it waits
// a read's limit for each of them and no longer, analytics included, which
// a build with a key sets up there.
TEST(OwnFiles, StartUpWaitsAReadsLimitForEachFileOfADeadDataFolder) {
  test::DeadMount dead;
  if (!dead.mounted()) GTEST_SKIP() << dead.why();
  const std::string data = dead.path() + "/data";
  struct Case {
    const char* name;
    std::function<void()> read;
  };
  suggestion_preferences::Preferences hide_list;
  const std::vector<Case> cases{
      {"analytics with a key",
       [&] {
         auto a = analytics::Analytics::configured(
             {"key", "https://127.0.0.1:9", data, {}, false, std::chrono::milliseconds(10'000)});
         EXPECT_FALSE(a->status().enabled) << "off while its file cannot be read";
       }},
      {"the hide list", [&] { hide_list.configure(data); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    auto done = std::async(std::launch::async, c.read);
    if (done.wait_for(test::scaled(util::kOwnFileChangeLimit + std::chrono::seconds(5))) !=
        std::future_status::ready) {
      dead.abort();
      FAIL() << "start-up waited for the drive";
    }
    done.get();
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              util::kSmallFileLimit + test::scaled(std::chrono::milliseconds(500)));
  }
}

}  // namespace
