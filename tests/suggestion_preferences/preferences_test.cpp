#include "suggestion_preferences/preferences.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/eventually.h"
#include "support/hostile_files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"
#include "util/file.h"

namespace {

using suggestion_preferences::Preferences;
using Paths = std::vector<std::string>;

void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// `count` paths /p/00000, /p/00001, ... as one compact JSON array.
std::string numbered(std::size_t count) {
  nlohmann::json a = nlohmann::json::array();
  for (std::size_t n = 0; n < count; ++n) a.push_back(fmt::format("/p/{:05}", n));
  return a.dump();
}

// The file's text for `paths`, as the program writes it.
std::string dumped(const Paths& paths) { return nlohmann::json(paths).dump(); }

Paths names_in(const std::string& folder) {
  Paths names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// What a folder holds after changes that kept nothing: the list alone.
const Paths kListAlone{Preferences::kFile};

TEST(Preferences, WhatIsNotOurFileLoadsAsAnEmptyListWithoutHanging) {
  for (const auto& c : test::hostile_cases()) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::place_hostile(dir / Preferences::kFile, c.kind, R"(["/a"])",
                        Preferences::kMaxFileBytes - 1);
    Preferences prefs;
    prefs.configure(dir.path());
    EXPECT_EQ(prefs.list(), Paths{});
  }
}

TEST(Preferences, LoadingRefusesWhatIsNotAPlainArrayOfPaths) {
  struct Case {
    std::string name;
    std::optional<std::string> text;  // none: no file
    Paths loaded;
  };
  std::string padded_ok = R"(["/a"])";
  padded_ok += std::string(999'999 - padded_ok.size(), ' ');
  std::string padded_big = padded_ok + " ";
  const Case cases[] = {
      {"missing", std::nullopt, {}},
      {"object", R"({"a":"/a"})", {}},
      {"text after the array", R"(["/a"] x)", {}},
      {"white space after the array", "[\"/a\"]\n\t ", {"/a"}},
      {"an element that is no string is dropped alone", R"(["/a",1])", {"/a"}},
      {"elements of every other type dropped", R"([null,"/b",["/c"],{"d":"/d"},true,2.5])", {"/b"}},
      {"broken", R"(["/a")", {}},
      {"999,999 bytes", padded_ok, {"/a"}},
      {"1,000,000 bytes", padded_big, {}},
      {"relative and .. dropped, trailing / merged",
       R"(["rel/x","/a/../b","/x/a/","/x/a","//x//b","/x/a-b"])", {"/x/a", "/x/a-b", "/x/b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    if (c.text) write_text(dir / Preferences::kFile, *c.text);
    Preferences prefs;
    prefs.configure(dir.path());
    EXPECT_EQ(prefs.list(), c.loaded);
  }
}

TEST(Preferences, LoadsTheFirst5000InComponentOrder) {
  test::TempDir dir;
  write_text(dir / Preferences::kFile, numbered(6000));
  Preferences prefs;
  prefs.configure(dir.path());
  auto list = prefs.list();
  ASSERT_EQ(list.size(), 5000u);
  EXPECT_EQ(list.front(), "/p/00000");
  EXPECT_EQ(list.back(), "/p/04999");
}

TEST(Preferences, ComponentOrderPutsAFoldersContentsDirectlyAfterIt) {
  Preferences prefs;
  for (auto p : {"/a-b", "/a/b", "/a", "/a b"}) ASSERT_TRUE(prefs.set(p, true));
  EXPECT_EQ(prefs.list(), (Paths{"/a", "/a/b", "/a b", "/a-b"}));
}

TEST(Preferences, ExcludesAboveAtAndBelowByWholeComponents) {
  Preferences prefs;
  ASSERT_TRUE(prefs.set("/x/a", true));
  for (auto p : {"/x/a", "/x/a/", "/x/a/b", "/x", "/", "//x//a/./b"})
    EXPECT_TRUE(prefs.excludes(p)) << p;
  for (auto p : {"/x/ab", "/x/a-b", "/y", "/x/b", "x/a"}) EXPECT_FALSE(prefs.excludes(p)) << p;
  ASSERT_TRUE(prefs.set("/", true));
  EXPECT_TRUE(prefs.excludes("/y/z"));
}

TEST(Preferences, SetWritesTheWholeListOwnerOnly) {
  test::TempDir dir;
  std::string folder = dir / "data/sub";  // created on the first write
  Preferences prefs;
  prefs.configure(folder);
  std::string file = folder + "/" + Preferences::kFile;

  EXPECT_EQ(prefs.set("/x/b/", true), (Paths{"/x/b"}));
  EXPECT_EQ(prefs.set("/x/a", true), (Paths{"/x/a", "/x/b"}));
  EXPECT_EQ(test::read_text(file), R"(["/x/a","/x/b"])");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Adding what is there and removing what is not still rewrite the file:
  // a new file each time, under a new inode (the old one is held open).
  const auto rewritten_by = [&](std::string_view path, bool excluded) {
    std::ifstream held(file);
    const ino_t before = st.st_ino;
    EXPECT_EQ(prefs.set(path, excluded), (Paths{"/x/a", "/x/b"}));
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    return st.st_ino != before;
  };
  EXPECT_TRUE(rewritten_by("/x/a", true));
  EXPECT_TRUE(rewritten_by("/nowhere", false));
  EXPECT_EQ(test::read_text(file), R"(["/x/a","/x/b"])");
  EXPECT_EQ(prefs.set("/x/b", false), (Paths{"/x/a"}));

  // Nothing but the list is left in the folder.
  EXPECT_EQ(names_in(folder), kListAlone);

  Preferences again;
  again.configure(folder);
  EXPECT_EQ(again.list(), (Paths{"/x/a"}));
}

TEST(Preferences, RefusalsChangeNeitherMemoryNorFile) {
  test::TempDir dir;
  write_text(dir / Preferences::kFile, numbered(5000));
  Preferences prefs;
  prefs.configure(dir.path());
  const std::string before = test::read_text(dir / Preferences::kFile);

  for (auto [path, excluded] : {std::pair{"/q/new", true}, {"relative/x", true},
                                {"/a/../b", true}, {"", true}, {"..", false}}) {
    auto r = prefs.set(path, excluded);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), "ai_exclusion_failed");
  }
  EXPECT_EQ(prefs.list().size(), 5000u);
  EXPECT_FALSE(prefs.excludes("/q/new"));
  EXPECT_EQ(test::read_text(dir / Preferences::kFile), before);

  // A path that cannot be written as UTF-8 fails the write, not the list.
  ASSERT_TRUE(prefs.set("/p/00000", false));
  EXPECT_FALSE(prefs.set("/bad\xff", true));
  EXPECT_FALSE(prefs.excludes("/bad\xff"));
  EXPECT_EQ(prefs.list().size(), 4999u);
}

// Whatever a change writes must load again whole at the next start: a file
// the loader refuses would bring every hidden item back.
TEST(Preferences, AChangeWhoseFileWouldNotReadBackIsRefused) {
  // 284 paths of 3,500 bytes: 994,853 bytes, room for one more path.
  Paths base;
  for (int n = 0; n < 284; ++n) base.push_back(fmt::format("/h/{:03}/{}", n, std::string(3493, 'd')));
  const std::string before = dumped(base);
  ASSERT_EQ(before.size(), 994'853u);
  // A path that makes the file `bytes` long, holding `controls` control
  // characters, each written as a six-byte escape.
  auto growing_to = [&](std::size_t bytes, std::size_t controls) {
    std::string p = "/c/" + std::string(controls, '\x01');
    return p + std::string(bytes - before.size() - 3 - p.size() - 5 * controls, 'e');
  };
  struct Case {
    std::string name;
    std::size_t bytes;
    std::size_t controls;
    bool accepted;
  };
  const Case cases[] = {
      {"one byte below the cap", Preferences::kMaxFileBytes - 1, 0, true},
      {"at the cap", Preferences::kMaxFileBytes, 0, false},
      {"escapes below the cap", Preferences::kMaxFileBytes - 1, 40, true},
      {"escapes reach the cap", Preferences::kMaxFileBytes, 40, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string file = dir / Preferences::kFile;
    write_text(file, before);
    Preferences prefs;
    prefs.configure(dir.path());
    ASSERT_EQ(prefs.list().size(), base.size());

    const std::string added = growing_to(c.bytes, c.controls);
    auto r = prefs.set(added, true);
    Paths expected = base;
    if (c.accepted) {
      ASSERT_TRUE(r);
      expected.push_back(added);
      std::sort(expected.begin(), expected.end());  // "/c/" sorts first
      EXPECT_EQ(*r, expected);
      EXPECT_EQ(std::filesystem::file_size(file), c.bytes);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "ai_exclusion_failed");
      EXPECT_EQ(test::read_text(file), before);
      EXPECT_FALSE(prefs.excludes(added));
    }
    EXPECT_EQ(prefs.list(), expected);
    EXPECT_EQ(names_in(dir.path()), kListAlone) << "nothing kept as damaged";

    Preferences fresh;
    fresh.configure(dir.path());
    EXPECT_EQ(fresh.list(), expected);
    // A refusal leaves the list usable: a smaller change still goes through.
    if (!c.accepted) {
      EXPECT_TRUE(prefs.set("/short", true));
    }
  }
}

// The first change writes what was loaded; every entry of the file that did
// not load as written is kept in a copy, even one that only changed its
// spelling, and the warning says what was found.
TEST(Preferences, TheFirstChangeKeepsAFileThatDidNotLoadAsWritten) {
  struct Case {
    std::string name;
    std::string text;
    std::optional<std::string> found;  // none: nothing kept
  };
  const Case cases[] = {
      {"broken JSON", R"(["/a")", "it is not valid JSON"},
      {"an object", R"({"a":"/a"})", "it is not a JSON array"},
      {"a relative path", R"(["/a","relative/dir"])",
       R"(it holds 1 path that is relative or has a ".." component)"},
      {"two .. components", R"(["/a","/a/../b","/.."])",
       R"(it holds 2 paths that are relative or have a ".." component)"},
      {"more than 5000 paths", numbered(5001), "it holds 1 path past the first 5000"},
      {"an element that is no string", R"(["/a",1])", "it holds 1 element that is no string"},
      {"a trailing /", R"(["/a/"])",
       R"(it holds 1 path spelled other than it loads ("/a/" loads as "/a"))"},
      {"a path twice", R"(["/a","/a"])", "it holds 1 path that repeats an earlier one"},
      {"respelled and repeated", R"(["/b","//a/./c","/b/","/a/c"])",
       R"(it holds 2 paths spelled other than they load ("//a/./c" loads as "/a/c"), )"
       "2 paths that repeat earlier ones"},
      {"5000 paths as written", numbered(5000), std::nullopt},
      {"paths in another order", R"(["/b","/a"])", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string file = dir / Preferences::kFile;
    write_text(file, c.text);
    Preferences prefs;
    prefs.configure(dir.path());
    test::LogCapture log("quillmere::suggestion_preferences");
    // Removing a path that is not there still rewrites the file.
    ASSERT_TRUE(prefs.set("/new", false));

    EXPECT_EQ(test::read_text(file), dumped(prefs.list()));
    if (c.found) {
      EXPECT_EQ(test::read_text(file + ".bad"), c.text);
      EXPECT_EQ(log.lines(), Paths{"warning kept " + file + " as " + file +
                                   ".bad before replacing it: " + *c.found});
    } else {
      EXPECT_EQ(names_in(dir.path()), kListAlone);
      EXPECT_EQ(log.lines(), Paths{});
    }
  }
}

// A list of three paths that could not be used when the program started
// and that the user mended while it ran.
const std::string kThreeText = R"(["/photos/private","/papers/secret","/x/y"])";
const Paths kThree{"/papers/secret", "/photos/private", "/x/y"};
const Paths kThreeAndNew{"/new/one", "/papers/secret", "/photos/private", "/x/y"};

bool as_root() { return ::geteuid() == 0; }

// The file's text, or what stands there instead, without opening a FIFO.
std::string regular_text(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "<nothing>";
  if (!S_ISREG(st.st_mode)) return fmt::format("<not a regular file: mode {:o}>", st.st_mode);
  return test::read_text(path);
}

// Gives `path` to the unprivileged user the children run as.
void give_away(const std::string& path) { ASSERT_TRUE(test::give_to_children(path)) << path; }

// Runs `body` once per case, each with the preferences file's path in a
// fresh data folder the children's user owns. Without root, cases that need
// it are left out and the test says so once the others have run.
template <typename Case>
void for_each_case(std::span<const Case> cases,
                   const std::function<void(const Case&, const test::TempDir&, const std::string& file)>& body) {
  bool skipped = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !as_root()) {
      skipped = true;
      continue;
    }
    test::TempDir dir;
    give_away(dir.path());
    body(c, dir, dir / Preferences::kFile);
  }
  if (skipped) GTEST_SKIP() << "the case of a root-owned file needs root";
}

// A list of three paths that could not be read when the program started,
// and what the user did to mend it while the program ran (with this
// process's rights). `elsewhere` is where a link may lead.
struct MendCase {
  std::string name;
  bool needs_root;
  std::function<void(const std::string& file)> at_start;
  std::function<void(const std::string& file)> mend;
};

std::vector<MendCase> mend_cases(const test::TempDir& elsewhere) {
  const auto write_three = [](const std::string& file) {
    write_text(file, kThreeText);
    give_away(file);
  };
  const std::string drive = elsewhere / "drive";
  return {
      {"owned by root after a sudo run, then given back", true,
       [](const std::string& file) {
         write_text(file, kThreeText);
         ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
       },
       [](const std::string& file) { give_away(file); }},
      {"mode 000, then 600", false,
       [=](const std::string& file) {
         write_three(file);
         ASSERT_EQ(::chmod(file.c_str(), 0), 0);
       },
       [](const std::string& file) { ASSERT_EQ(::chmod(file.c_str(), 0600), 0); }},
      {"a FIFO, then the file", false,
       [](const std::string& file) {
         ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
         give_away(file);
       },
       [=](const std::string& file) {
         ASSERT_EQ(::unlink(file.c_str()), 0);
         write_three(file);
       }},
      {"a link to a drive not mounted, then mounted", false,
       [=](const std::string& file) {
         std::filesystem::remove_all(drive);
         ASSERT_EQ(::symlink((drive + "/list.json").c_str(), file.c_str()), 0);
       },
       [=](const std::string&) {
         std::filesystem::create_directory(drive);
         give_away(drive);
         write_three(drive + "/list.json");
       }},
  };
}

// The first hide starts from the file as it is then, not from what loaded
// at start: the mended list keeps its three paths.
TEST(Preferences, AHideKeepsWhatTheFileHoldsWhenTheUserMendedItAfterStart) {
  test::TempDir elsewhere;
  give_away(elsewhere.path());
  auto cases = mend_cases(elsewhere);
  cases.push_back({"no file, then restored from a backup", false, [](const std::string&) {},
                   [](const std::string& file) {
                     write_text(file, kThreeText);
                     give_away(file);
                   }});
  for_each_case<MendCase>(cases, [&](const MendCase& c, const test::TempDir& dir,
                                     const std::string& file) {
    c.at_start(file);
    // The program runs as the user, in a child: root could read any file.
    Preferences prefs;
    const int status = test::exit_status_unprivileged(
        [&] {
          prefs.configure(dir.path());
          return prefs.list().empty() ? 0 : 10;  // 10: the file loaded at start after all
        },
        [&] { c.mend(file); },
        [&] {
          auto r = prefs.set("/new/one", true);
          if (!r) return 11;
          if (*r != kThreeAndNew || prefs.list() != kThreeAndNew) return 12;
          return 0;
        });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(test::read_text(file), dumped(kThreeAndNew));
    EXPECT_EQ(names_in(dir.path()), kListAlone) << "nothing needed keeping";
  });
}

// Without a hide, the list that could not be read at start is read again
// (at most once a second) until it reads: the Hidden tab shows the mended
// list, and walks leave its paths out.
TEST(Preferences, AListThatCouldNotBeReadAtStartIsReadAgainOnceMended) {
  test::TempDir elsewhere;
  give_away(elsewhere.path());
  for_each_case<MendCase>(mend_cases(elsewhere), [&](const MendCase& c, const test::TempDir& dir,
                                                     const std::string& file) {
    c.at_start(file);
    Preferences prefs;
    const int status = test::exit_status_unprivileged(
        [&] {
          prefs.configure(dir.path());
          return prefs.list().empty() && !prefs.excludes("/x/y") ? 0 : 10;
        },
        [&] { c.mend(file); },
        [&] {
          if (!test::eventually([&] { return prefs.list() == kThree; }, std::chrono::seconds(10)))
            return 11;
          return prefs.excludes("/x/y/z") && !prefs.excludes("/x/yz") ? 0 : 12;
        });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(test::read_text(file), kThreeText) << "read, not written";
  });
}

// A file that cannot be read when the change is made is left as it is: the
// hide is refused and the log says which file and why.
TEST(Preferences, AHideIsRefusedAndLoggedWhenTheFileCannotBeReadThen) {
  struct Case {
    std::string name;
    bool unprivileged;  // run by a child that is not root
    // Makes the loaded file unreadable; answers the reason the log gives.
    std::function<std::string(const std::string& file)> spoil;
    bool needs_root = false;
  };
  const Case cases[] = {
      {"mode 000", true,
       [](const std::string& file) {
         EXPECT_EQ(::chmod(file.c_str(), 0), 0);
         return "couldn't read " + file + ": Permission denied (os error 13)";
       }},
      {"owned by root", true,
       [](const std::string& file) {
         EXPECT_EQ(::lchown(file.c_str(), 0, 0), 0);
         EXPECT_EQ(::chmod(file.c_str(), 0600), 0);
         return "couldn't read " + file + ": Permission denied (os error 13)";
       },
       true},
      {"a folder in its place", false,
       [](const std::string& file) {
         std::filesystem::remove(file);
         std::filesystem::create_directory(file);
         return "couldn't read " + file + ": Is a directory (os error 21)";
       }},
      {"a FIFO in its place", false,
       [](const std::string& file) {
         std::filesystem::remove(file);
         EXPECT_EQ(::mkfifo(file.c_str(), 0600), 0);
         return "couldn't read " + file + ": a FIFO stands there, not a regular file";
       }},
      {"a loop of links in its place", false,
       [](const std::string& file) {
         std::filesystem::remove(file);
         EXPECT_EQ(::symlink(file.c_str(), file.c_str()), 0);
         return "couldn't read " + file + ": Too many levels of symbolic links (os error 40)";
       }},
      {"damaged, with every .bad name taken", false,
       [](const std::string& file) {
         write_text(file, R"(["/photos/private/","/papers/secret","/x/y"])");
         write_text(file + ".bad", "taken");
         for (int n = 1; n <= 9; ++n) write_text(file + ".bad." + std::to_string(n), "taken");
         return "couldn't replace " + file + ": couldn't keep " + file + ": every name from " +
                file + ".bad to " + file + ".bad.9 is taken";
       }},
  };
  for_each_case<Case>(cases, [&](const Case& c, const test::TempDir& dir, const std::string& file) {
    write_text(file, kThreeText);
    give_away(file);
    Preferences prefs;
    prefs.configure(dir.path());
    ASSERT_EQ(prefs.list(), kThree);
    const std::string reason = c.spoil(file);
    const Paths before = names_in(dir.path());
    const std::string text_before = regular_text(file);

    // Empty when the hide went as it should, else what went wrong.
    const auto attempt = [&]() -> std::string {
      test::LogCapture log("quillmere::suggestion_preferences");
      auto r = prefs.set("/new/one", true);
      if (r) return "the hide was done";
      if (r.error() != "ai_exclusion_failed") return "answered " + r.error();
      if (prefs.list() != kThree || prefs.excludes("/new/one")) return "the list changed";
      const Paths expected{"warning couldn't hide /new/one: " + reason};
      if (log.lines() != expected) return "logged " + testing::PrintToString(log.lines());
      return "";
    };
    if (c.unprivileged) {
      const int status = test::exit_status_unprivileged([&] {
        const std::string wrong = attempt();
        if (wrong.empty()) return 0;
        fprintf(stderr, "%s\n", wrong.c_str());
        return 1;
      });
      EXPECT_EQ(status, 0);
    } else {
      EXPECT_EQ(attempt(), "");
    }
    EXPECT_EQ(names_in(dir.path()), before) << "nothing written, nothing kept";
    EXPECT_EQ(regular_text(file), text_before);
  });
}

// Two lists bound to one file, as two runs of the program would be, each
// changing it from its own thread: every hide reported done is in the file.
TEST(Preferences, TwoListsChangingOneFileAtOnceLoseNoHide) {
  test::TempDir dir;
  Preferences first, second;
  first.configure(dir.path());
  second.configure(dir.path());
  constexpr int kEach = 100;
  const auto hide_all = [](Preferences& prefs, char tag, Paths& done) {
    for (int n = 0; n < kEach; ++n) {
      const std::string path = fmt::format("/{}/{:03}", tag, n);
      if (prefs.set(path, true)) done.push_back(path);
    }
  };
  Paths done_first, done_second;
  std::thread one([&] { hide_all(first, 'a', done_first); });
  std::thread two([&] { hide_all(second, 'b', done_second); });
  one.join();
  two.join();
  EXPECT_EQ(done_first.size(), std::size_t{kEach});
  EXPECT_EQ(done_second.size(), std::size_t{kEach});

  Paths all = done_first;
  all.insert(all.end(), done_second.begin(), done_second.end());
  Preferences fresh;
  fresh.configure(dir.path());
  EXPECT_EQ(fresh.list(), all);
  // Each list is what it last wrote: its own hides and what the other had
  // written by then.
  for (const auto* prefs : {&first, &second}) {
    const Paths mine = prefs->list();
    EXPECT_TRUE(std::includes(all.begin(), all.end(), mine.begin(), mine.end()));
  }
  EXPECT_TRUE(first.excludes("/a/099") && second.excludes("/b/099"));
  EXPECT_EQ(names_in(dir.path()), kListAlone);
}

TEST(Preferences, UnboundChangesLiveInMemoryUntilConfigure) {
  test::TempDir dir;
  write_text(dir / Preferences::kFile, R"(["/from/file"])");
  Preferences prefs;
  EXPECT_EQ(prefs.set("/in/memory", true), (Paths{"/in/memory"}));
  EXPECT_TRUE(prefs.excludes("/in/memory/x"));
  prefs.configure(dir.path());
  EXPECT_EQ(prefs.list(), (Paths{"/from/file"}));
}

TEST(File, AtomicWriteTakesTheModeOfTheNewFile) {
  test::TempDir dir;
  std::string target = dir / "private.json";
  ASSERT_TRUE(util::write_file_atomically(target, "x", 0600));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
