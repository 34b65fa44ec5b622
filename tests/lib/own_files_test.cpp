// The program's own files in the data folder, as the modules that keep them
// read and change them: "excluded-suggestions.json" (a Hide),
// "updates.json" (a dismissal) and "access-bookmarks.json" (the clean-up of
// a sandboxed build). What the user put there is never silently lost: a
// link is followed and written through, and a file that could not be used
// whole is kept beside the new one.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "access/access.h"
#include "suggestion_preferences/preferences.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"
#include "updates/updates.h"

namespace {

namespace stdfs = std::filesystem;

struct OwnFile {
  const char* name;
  const char* log_target;
  // One change as the program makes it: the module loads the file from the
  // data folder, changes what it read and writes it back.
  std::function<void(const std::string& data_dir)> change;
};

const OwnFile kExcluded{"excluded-suggestions.json", "quillmere::suggestion_preferences",
                        [](const std::string& data_dir) {
                          suggestion_preferences::Preferences prefs;
                          prefs.configure(data_dir);
                          (void)prefs.set("/new", true);
                        }};
const OwnFile kUpdates{"updates.json", "quillmere::updates", [](const std::string& data_dir) {
                         updates::Updates state(updates::Updates::Options{});
                         updates::update_dismiss(data_dir, state, "2.0.0");
                       }};
const OwnFile kBookmarks{"access-bookmarks.json", "quillmere::access",
                         [](const std::string& data_dir) {
                           test::ScopedEnv sandbox("APP_SANDBOX_CONTAINER_ID", "container");
                           (void)file_access::restore(data_dir);
                         }};

void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : stdfs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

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
    EXPECT_EQ(names_in(data), std::vector<std::string>{c.file.name});
  }
}

TEST(OwnFiles, AFileNotReadWholeIsKeptBesideBeforeTheFirstWriteOverIt) {
  struct Case {
    const OwnFile& file;
    std::string damaged;
    std::string after;
  };
  const Case cases[] = {
      {kExcluded, "not json", R"(["/new"])"},
      {kExcluded, R"({"a":"/a"})", R"(["/new"])"},
      {kExcluded, R"(["/a",1])", R"(["/a","/new"])"},
      {kUpdates, "not json", R"({"last_check":0,"dismissed":"2.0.0"})"},
      {kUpdates, R"({"last_check":"5","dismissed":"1.2.3"})",
       R"({"last_check":0,"dismissed":"2.0.0"})"},
      {kBookmarks, R"({"read_write":true,"last":null,"bookmarks":{"/a":[1],"/b":"x"}})",
       R"({"read_write":true,"last":null,"bookmarks":{}})"},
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
    EXPECT_TRUE(has_line(log.lines(), kept_warning(path, "its content is not understood")))
        << testing::PrintToString(log.lines());

    // The file now reads whole: the next change keeps nothing more.
    test::LogCapture again(c.file.log_target);
    c.file.change(dir.path());
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{c.file.name, std::string(c.file.name) + ".bad"}));
    EXPECT_TRUE(again.lines().empty()) << testing::PrintToString(again.lines());
  }
}

// Root reads every file, so the change runs in a child that gives up root.
TEST(OwnFiles, AnUnreadableFileIsKeptBesideBeforeTheFirstWriteOverIt) {
  struct Case {
    const OwnFile& file;
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {kExcluded, R"(["/a"])", R"(["/new"])"},
      {kUpdates, R"({"last_check":5,"dismissed":"1.2.3"})",
       R"({"last_check":0,"dismissed":"2.0.0"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.name);
    test::TempDir dir;
    const std::string path = dir / c.file.name;
    write_text(path, c.before);
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
      ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    }
    // 1: the file could be read after all; 2: no warning named the copy.
    const int status = test::exit_status_unprivileged([&] {
      if (::access(path.c_str(), R_OK) == 0) return 1;
      test::LogCapture log(c.file.log_target);
      c.file.change(dir.path());
      return has_line(log.lines(),
                      kept_warning(path, "it could not be read: Permission denied (os error 13)"))
                 ? 0
                 : 2;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(test::read_text(path), c.after);
    ASSERT_EQ(::chmod((path + ".bad").c_str(), 0600), 0);
    EXPECT_EQ(test::read_text(path + ".bad"), c.before) << "the user's file, as it was";
  }
}

}  // namespace
