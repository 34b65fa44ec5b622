// The rules that read only the text of a path and the scan root.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "trash/trash.h"
#include "util/path_components.h"

namespace {

using Code = trash::Refusal::Code;

// One row of a location table: the scan root, the path to judge, and the refusal code expected.
// Only the code is compared, not the rest of the Refusal.
struct Case {
  std::string root;
  std::string path;
  std::optional<Code> refused;  // none: passes the location rules
};

// Each row goes through check_location with an empty Context, so no home trash folder is known and
// only the text of the root and the path decides. Trailing slashes, doubled slashes and "."
// components do not change the result, but ".." is never resolved: "/home/user/a/.." is NotInScan,
// not the scan root.
TEST(TrashRules, LocationRulesByText) {
  // These bytes make a component that can never equal a rule's name. So "/usr/<bad>/x" is still
  // System, because the /usr prefix alone decides it, while "/<bad>/lib" passes because its first
  // component matches nothing.
  const std::string bad = "\xff\xfe";  // not UTF-8
  // Rule names compare without ASCII case: "/USR/lib", "/Etc" and "/program files/x" are all
  // refused. The /usr/local exception folds case too, so "/usr/LOCAL/share" passes. A trash
  // component is found at any depth and is checked before a bundle name, as the last row shows.
  const std::vector<Case> cases{
      // the scan root and what lies outside it
      {"/home/user", "/home/user", Code::ScanRoot},
      {"/home/user", "/home/user/", Code::ScanRoot},
      {"/home/user", "/home//user/./", Code::ScanRoot},
      {"/home/user", "/home/guest/x", Code::NotInScan},
      {"/home/user", "home/user/x", Code::NotInScan},
      {"/home/user", "", Code::NotInScan},
      {"/home/user", "/home/user/../guest", Code::NotInScan},
      {"/home/user", "/home/user/a/..", Code::NotInScan},
      {"/home/user", "/home/userx", Code::NotInScan},
      {"/home/user", "/HOME/user/x", Code::NotInScan},  // the root is compared exactly
      {"/", "/", Code::ScanRoot},
      // /usr and /usr/local
      {"/", "/usr", Code::System},
      {"/", "/usr/share/doc", Code::System},
      {"/", "/usr/local", Code::System},
      {"/", "/usr/local/share/x", std::nullopt},
      {"/", "/usr/LOCAL/share", std::nullopt},
      {"/", "/USR/lib", Code::System},
      {"/", "/usr/" + bad + "/x", Code::System},
      {"/", "/" + bad + "/lib", std::nullopt},
      {"/", "/" + bad, std::nullopt},
      // system prefixes
      {"/", "/etc/x", Code::System},
      {"/", "/Etc", Code::System},
      {"/", "/lib64/x", Code::System},
      {"/", "/libx", std::nullopt},
      {"/", "/private/var/db/x", Code::System},
      {"/", "/private/var/x", std::nullopt},
      {"/", "/Program Files (x86)/x", Code::System},
      {"/", "/program files/x", Code::System},
      {"/", "/pagefile.sys", Code::System},
      {"/", "/var", Code::System},
      {"/", "/var/lib/x", Code::System},
      {"/", "/var/db", Code::System},
      {"/", "/var/cache/x", std::nullopt},
      // top folders refused themselves, their contents judged by the rest
      {"/", "/tmp", Code::System},
      {"/", "/tmp/x", std::nullopt},
      {"/", "/root", Code::System},
      {"/", "/root/x", std::nullopt},
      {"/", "/opt", Code::System},
      {"/", "/Volumes", Code::System},
      {"/", "/nix", Code::System},
      {"/", "/data", std::nullopt},
      {"/", "/private/tmp", Code::System},
      {"/", "/private/tmp/x", std::nullopt},
      // homes and their standard folders
      {"/", "/home", Code::System},
      {"/", "/home/user", Code::UserFolder},
      {"/", "/Users/user", Code::UserFolder},
      {"/", "/home/user/Documents", Code::UserFolder},
      {"/", "/home/user/documents", Code::UserFolder},
      {"/", "/home/user/Videos", Code::UserFolder},
      {"/", "/home/user/Templates", std::nullopt},
      {"/", "/home/user/Documents/report", std::nullopt},
      {"/", "/home/user/Library/Caches", Code::System},
      {"/", "/home/user/appdata/Local", Code::System},
      {"/", "/home/user/Library/Caches/x", std::nullopt},
      {"/", "/data/user/Documents", std::nullopt},
      // trash folders
      {"/", "/media/usb/.Trash-1000/files/x", Code::System},
      {"/", "/media/usb/.Trash-1000", Code::System},
      {"/", "/media/usb/.trash-1000", std::nullopt},  // the prefix is case-sensitive
      {"/", "/home/user/.Trash", Code::System},
      {"/", "/data/.Trash/1000/files/x", Code::System},
      {"/", "/data/$RECYCLE.BIN/x", Code::System},
      {"/", "/data/.Trashes", Code::System},
      {"/", "/data/.trashx", std::nullopt},
      // application bundles
      {"/", "/opt/Tool.app", Code::AppBundle},
      {"/", "/opt/Tool.APP/Contents/x", Code::AppBundle},
      {"/", "/data/.hidden.app", Code::AppBundle},
      {"/", "/opt/.app", std::nullopt},
      {"/", "/opt/Tool.apps", std::nullopt},
      {"/", "/opt/Tool.app.old", std::nullopt},
      {"/", "/opt/T" + bad + ".app", std::nullopt},
      // a trash name wins over a bundle name (it comes first)
      {"/", "/data/Tool.app/.Trash-0", Code::System},
  };
  for (const auto& c : cases) {
    // The rows share one assertion site, so the trace labels any failure with its root and path.
    SCOPED_TRACE("root " + c.root + " path " + c.path);
    // An empty optional means the path passes every location rule.
    auto refused = trash::check_location(c.root, c.path, trash::Context{});
    if (c.refused) {
      // ASSERT ends the test before refused-> is used on an empty result.
      ASSERT_TRUE(refused);
      EXPECT_EQ(refused->code, *c.refused) << refused->debug();
    } else {
      // gtest evaluates the streamed message only when the expectation fails, and that happens
      // only when refused holds a value. So debug() is never called on an empty optional.
      EXPECT_FALSE(refused) << refused->debug();
    }
  }
}

// How far a name rule reaches: a folder with everything inside it, whatever
// that is named, or the folder alone. A folder reached under another name
// (a bind mount) passes on by this what it refuses to what lies inside it,
// so the reach must agree with what the rules answer for paths inside.
TEST(TrashRules, EachNameRuleSaysWhetherItReachesInsideTheFolder) {
  // A folder, the Protection that location_protection must give for its names, and, for a rule
  // that covers only the folder itself, a path inside it that must pass.
  struct Reach {
    std::string folder;
    // The second field of Protection, read below as `contents`, says whether the rule also covers
    // everything inside the folder.
    std::optional<trash::Protection> protection;
    std::string passes_inside;  // for a folder refused alone: a path inside that passes
  };
  // "/" yields VolumeRoot here, while check_location with root "/" reported ScanRoot for the same
  // path. "/data" has no protection, so neither branch of the loop checks anything inside it.
  const std::vector<Reach> cases{
      {"/etc", trash::Protection{Code::System, true}, ""},
      {"/var/lib", trash::Protection{Code::System, true}, ""},
      {"/usr/share", trash::Protection{Code::System, true}, ""},
      {"/usr", trash::Protection{Code::System, false}, "/usr/local/bin"},
      {"/usr/local", trash::Protection{Code::System, false}, "/usr/local/bin"},
      {"/var", trash::Protection{Code::System, false}, "/var/cache"},
      {"/media/usb/.Trash-1000", trash::Protection{Code::System, true}, ""},
      {"/opt/Tool.app", trash::Protection{Code::AppBundle, true}, ""},
      {"/home", trash::Protection{Code::System, false}, "/home/user/project"},
      {"/home/user", trash::Protection{Code::UserFolder, false}, "/home/user/project"},
      {"/home/user/Documents", trash::Protection{Code::UserFolder, false},
       "/home/user/Documents/report"},
      {"/home/user/Library/Caches", trash::Protection{Code::System, false},
       "/home/user/Library/Caches/x"},
      {"/", trash::Protection{Code::VolumeRoot, false}, "/data"},
      {"/data", std::nullopt, ""},
  };
  // util::path_components puts the root first, and the rule functions take only the names below
  // it. The root is therefore removed before each call.
  auto names = [](const std::string& path) {
    auto all = util::path_components(path);
    all.erase(all.begin());  // the root
    return all;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    // location_protection judges the folder's own names, with nothing appended.
    EXPECT_EQ(trash::location_protection(names(c.folder)), c.protection);
    // When the rule reaches inside, each sample suffix must return the folder's own code, even a
    // suffix that would match some other rule on its own. For example, "/usr/share/local/bin"
    // stays System and "/opt/Tool.app/Documents" stays AppBundle.
    if (c.protection && c.protection->contents) {
      for (const char* inside : {"x", "local/bin", "Documents", "a/b/c"}) {
        auto refused = trash::protected_location(names(c.folder + "/" + inside));
        ASSERT_TRUE(refused) << inside;
        EXPECT_EQ(refused->code, c.protection->code) << inside;
      }
    } else if (!c.passes_inside.empty()) {
      EXPECT_EQ(trash::protected_location(names(c.passes_inside)), std::nullopt);
    }
  }
}

// Folders listed in home_trash_folders are matched by whole components and by exact case. The
// folder and everything under it is System, and a trailing slash still matches. "Trashcan" and
// "trash" pass. The "/data" row shows that a listed folder counts under any scan root that
// contains it.
TEST(TrashRules, HomeTrashAndWhatItHoldsAreSystem) {
  trash::Context context;
  context.home_trash_folders = {"/home/user/.local/share/Trash",
                                "/data/home/user/.local/share/Trash"};
  const std::vector<Case> cases{
      {"/home/user", "/home/user/.local/share/Trash", Code::System},
      {"/home/user", "/home/user/.local/share/Trash/", Code::System},
      {"/home/user", "/home/user/.local/share/Trash/files/report.txt", Code::System},
      {"/home/user", "/home/user/.local/share/Trash/info", Code::System},
      {"/data", "/data/home/user/.local/share/Trash/files", Code::System},
      {"/home/user", "/home/user/.local/share", std::nullopt},
      {"/home/user", "/home/user/.local/share/Trashcan", std::nullopt},
      {"/home/user", "/home/user/.local/share/trash", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Unlike the first table, this passes the Context that carries the listed trash folders.
    auto refused = trash::check_location(c.root, c.path, context);
    if (c.refused) {
      ASSERT_TRUE(refused);
      EXPECT_EQ(refused->code, *c.refused);
    } else {
      EXPECT_FALSE(refused) << refused->debug();
    }
  }
}

// trash::eq folds only ASCII letters and otherwise compares bytes. Texts of different byte lengths
// never match, which is why KELVIN SIGN (three bytes) is not "k" and "Librar" is not "Library".
// Two empty texts are equal.
TEST(TrashRules, NameMatchingFoldsAsciiOnly) {
  struct Eq {
    std::string component;
    std::string name;
    bool same;
  };
  const std::vector<Eq> cases{
      {"Library", "library", true},
      {"LIBRARY", "Library", true},
      {"Librar", "Library", false},
      {"Libraryy", "Library", false},
      {"\xC3\x89tc", "\xC3\xA9tc", false},  // É and é: not ASCII, not folded
      {"Ｅtc", "etc", false},               // a full-width letter is not folded
      {"K", "k", true},
      {"\xE2\x84\xAA", "k", false},              // KELVIN SIGN is three bytes
      {std::string("et\xff", 3), "etc", false},  // not UTF-8 never matches
      {"", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trash::eq(c.component, c.name), c.same) << c.component << " / " << c.name;
  }

  // starts_with needs the path to have at least as many components as the names, each compared
  // with eq. That is why "VAR" matches "var".
  std::vector<std::string_view> path{"private", "VAR", "db", "x"};
  std::vector<std::string_view> names{"private", "var", "db"};
  EXPECT_TRUE(trash::starts_with(path, names));
  // Two components are fewer than the three names, so this fails even though both of them match.
  EXPECT_FALSE(trash::starts_with(std::span(path).first(2), names)) << "fewer components";
  std::vector<std::string_view> other{"private", "etc"};
  EXPECT_FALSE(trash::starts_with(path, other));
}

// A Refusal serialises to JSON with a snake_case "code". The two codes that carry text add a
// "manager" or "message" field. debug() gives the enum-style name, with any carried text in a
// struct-like form.
TEST(TrashRules, RefusalJsonAndLogForms) {
  using R = trash::Refusal;
  struct Form {
    R refusal;
    std::string json;
    std::string debug;
  };
  // In the last row a byte that is not UTF-8 becomes the replacement character in JSON, but
  // debug() writes it as an escaped hex byte.
  const std::vector<Form> forms{
      {R::of(Code::ScanRoot), R"({"code":"scan_root"})", "ScanRoot"},
      {R::of(Code::VolumeRoot), R"({"code":"volume_root"})", "VolumeRoot"},
      {R::of(Code::System), R"({"code":"system"})", "System"},
      {R::of(Code::AppBundle), R"({"code":"app_bundle"})", "AppBundle"},
      {R::of(Code::UserFolder), R"({"code":"user_folder"})", "UserFolder"},
      {R::of(Code::NotInScan), R"({"code":"not_in_scan"})", "NotInScan"},
      {R::of(Code::Missing), R"({"code":"missing"})", "Missing"},
      {R::of(Code::Changed), R"({"code":"changed"})", "Changed"},
      {R::of(Code::Symlink), R"({"code":"symlink"})", "Symlink"},
      {R::managed_app("Steam"), R"({"code":"managed_app","manager":"Steam"})",
       R"(ManagedApp { manager: "Steam" })"},
      {R::error("Permission denied"), R"({"code":"error","message":"Permission denied"})",
       R"(Error { message: "Permission denied" })"},
      // a text with bytes that are not UTF-8 still makes a valid reply
      {R::error("bad \xff name"), R"({"code":"error","message":"bad � name"})",
       R"(Error { message: "bad \xFF name" })"},
  };
  for (const auto& f : forms) {
    // ordered_json keeps keys in insertion order, so the expected text pins down the field order
    // exactly.
    EXPECT_EQ(nlohmann::ordered_json(f.refusal).dump(), f.json);
    EXPECT_EQ(f.refusal.debug(), f.debug);
  }

  // An Outcome holds the trashed paths, their total size in bytes, and the failures as pairs of a
  // path and its Refusal. Each failure is written as "path" and "reason".
  trash::Outcome outcome{{"/a", "/b"}, 42, {{"/c", R::of(Code::Missing)}}};
  EXPECT_EQ(
      nlohmann::ordered_json(outcome).dump(),
      R"({"trashed":["/a","/b"],"trashed_bytes":42,"failed":[{"path":"/c","reason":{"code":"missing"}}]})");
  // A default Outcome still writes all three keys, with empty arrays and zero bytes.
  EXPECT_EQ(nlohmann::ordered_json(trash::Outcome{}).dump(),
            R"({"trashed":[],"trashed_bytes":0,"failed":[]})");
}

// prepare orders paths component by component, not by raw text. "/a/b" comes before "/a b" because
// the component "a" is a prefix of "a b", even though a space sorts below '/'. Equal paths and
// paths inside a kept path are dropped. "/a/bc" is dropped under "/a" but would not be under
// "/a/b".
TEST(TrashRules, PrepareSortsDeduplicatesAndDropsNestedPaths) {
  struct Prep {
    std::vector<std::string> in;
    std::vector<std::string> out;
  };
  const std::vector<Prep> cases{
      {{"/a/b", "/a", "/a", "/a/"}, {"/a"}},
      {{"/a/", "/a"}, {"/a/"}},  // of equal paths, the first sent is kept
      {{"/a b", "/a/b"}, {"/a/b", "/a b"}},
      {{"/b", "/a/c", "/a/b"}, {"/a/b", "/a/c", "/b"}},
      {{"/a/b/c", "/a/b", "/a/bc", "/a"}, {"/a"}},
      {{"/x/\xc3\xa9", "/x/z"}, {"/x/z", "/x/\xc3\xa9"}},  // bytes compare unsigned
      {{}, {}},
      // an empty text holds nothing: it must not swallow the real paths
      {{"", "/a", ""}, {"", "/a"}},
      {{"/a//b", "/a/./b/"}, {"/a//b"}},
  };
  for (const auto& c : cases) {
    // The failure message prints the input list as a JSON array, so each case can be identified.
    EXPECT_EQ(trash::prepare(c.in), c.out) << nlohmann::json(c.in).dump();
  }
}

}  // namespace
