#include "suggestion_preferences/preferences.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/hostile_files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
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

std::size_t entries_in(const std::string& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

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

  // Adding what is there and removing what is not still rewrite the file.
  std::filesystem::remove(file);
  EXPECT_EQ(prefs.set("/x/a", true), (Paths{"/x/a", "/x/b"}));
  EXPECT_EQ(test::read_text(file), R"(["/x/a","/x/b"])");
  std::filesystem::remove(file);
  EXPECT_EQ(prefs.set("/nowhere", false), (Paths{"/x/a", "/x/b"}));
  EXPECT_EQ(test::read_text(file), R"(["/x/a","/x/b"])");
  EXPECT_EQ(prefs.set("/x/b", false), (Paths{"/x/a"}));

  // Nothing but the list itself is left in the folder.
  EXPECT_EQ(entries_in(folder), 1u);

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
    EXPECT_EQ(entries_in(dir.path()), 1u) << "nothing kept as damaged";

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
// spelling.
TEST(Preferences, TheFirstChangeKeepsAFileThatDidNotLoadAsWritten) {
  struct Case {
    std::string name;
    std::string text;
    bool kept;
  };
  const Case cases[] = {
      {"a relative path", R"(["/a","relative/dir"])", true},
      {"a .. component", R"(["/a","/a/../b"])", true},
      {"more than 5000 paths", numbered(5001), true},
      {"an element that is no string", R"(["/a",1])", true},
      {"a trailing /", R"(["/a/"])", true},
      {"a path twice", R"(["/a","/a"])", true},
      {"5000 paths as written", numbered(5000), false},
      {"paths in another order", R"(["/b","/a"])", false},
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
    if (c.kept) {
      EXPECT_EQ(test::read_text(file + ".bad"), c.text);
      EXPECT_EQ(log.lines(), Paths{"warning kept " + file + " as " + file +
                                   ".bad before replacing it: its content is not understood"});
    } else {
      EXPECT_EQ(entries_in(dir.path()), 1u);
      EXPECT_EQ(log.lines(), Paths{});
    }
  }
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
