#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pthread.h>
#include <pwd.h>
#include <unistd.h>

#include <future>

#include "support/dead_mount.h"
#include "support/eventually.h"
#include "support/login_record.h"
#include "support/mounts.h"
#include "support/passwd.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"
#include "support/uuid_form.h"
#include "util/data_home.h"
#include "util/file.h"
#include "util/log.h"
#include "util/once_cell.h"
#include "util/thread.h"
#include "util/path_components.h"
#include "util/strict_json.h"
#include "util/utf8.h"
#include "util/uuid.h"
#include "util/words.h"

namespace {

using namespace std::chrono_literals;

// user-dirs.dirs read as the checks read it, without their time limit.
err::Result<std::string> read_whole(const std::string& path) {
  return util::read_own_file(path, util::kUserDirsCap);
}

TEST(OnceCell, FirstSetWinsAcrossThreads) {
  util::OnceCell<int> cell;
  EXPECT_EQ(cell.get(), nullptr);
  std::vector<std::thread> threads;
  std::atomic<int> winners{0};
  for (int i = 1; i <= 8; ++i)
    threads.emplace_back([&, i] {
      if (cell.set(i)) winners.fetch_add(1);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners.load(), 1);
  ASSERT_NE(cell.get(), nullptr);
  int first = *cell.get();
  EXPECT_FALSE(cell.set(99));
  EXPECT_EQ(*cell.get(), first);
}

TEST(Thread, LongNamesAreCutToFifteenBytes) {
  for (std::string name : {std::string("quillmere-drive-metadata"), std::string("short")}) {
    auto seen = std::make_shared<std::promise<std::string>>();
    auto future = seen->get_future();
    ASSERT_TRUE(util::spawn_detached(name, [seen] {
      char buffer[32] = {};
      pthread_getname_np(pthread_self(), buffer, sizeof buffer);
      seen->set_value(buffer);
    }));
    EXPECT_EQ(future.get(), name.substr(0, 15));
  }
}

// Detached threads (scan watchers, folder-readers) may still log while the
// process exits; the loggers they use must outlive the static tear-down.
TEST(Log, ThreadStillLoggingWhileTheProcessExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atomic<bool> logging{false};
        ASSERT_TRUE(util::spawn_detached("exit-logger", [&logging] {
          for (;;) {
            util::log<"quillmere::test::exit">().debug("still here");
            logging.store(true);
          }
        }));
        while (!logging.load()) std::this_thread::yield();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Utf8, LossyReplacesEachMaximalInvalidPart) {
  struct Case {
    std::string in, out;
  };
  const std::string R = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"caf\xE9", "caf" + R},
      {"\xF0\x9F\x98", R},            // truncated 4-byte sequence: one replacement
      {"\xF0\x9F\x98" "a", R + "a"},
      {"\xC0\xAF", R + R},            // overlong: each byte
      {"\xED\xA0\x80", R + R + R},    // surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::utf8_lossy(c.in), c.out);
    EXPECT_EQ(util::is_valid_utf8(c.in), c.in == c.out);
  }
}

TEST(PathComponents, ComparesComponentByComponent) {
  EXPECT_TRUE(util::same_path("/home/a", "/home//a/"));
  EXPECT_TRUE(util::same_path("/home/./a", "/home/a"));
  EXPECT_FALSE(util::same_path("/home/a", "home/a"));
  EXPECT_FALSE(util::same_path("/home/a/..", "/home"));
  EXPECT_TRUE(util::path_starts_with("/home/a/b", "/home/a"));
  EXPECT_TRUE(util::path_starts_with("/home/a", "/"));
  EXPECT_FALSE(util::path_starts_with("/home/ab", "/home/a"));
  EXPECT_FALSE(util::path_starts_with("/home", "/home/a"));
}

// Where this user's files go. A base folder ($XDG_DATA_HOME,
// $XDG_CONFIG_HOME, $XDG_CACHE_HOME) that is not an absolute path is ignored,
// as is a $HOME that is not, which gives way to the password database.
TEST(BaseFolders, OnlyAbsoluteValuesCount) {
  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  const std::string database_home = entry->pw_dir;
  struct Folder {
    const char* variable;
    const char* below_home;
    std::optional<std::string> (*find)();
  };
  const Folder folders[] = {{"XDG_DATA_HOME", "/.local/share", util::user_data_dir},
                            {"XDG_CONFIG_HOME", "/.config", util::user_config_dir},
                            {"XDG_CACHE_HOME", "/.cache", util::user_cache_dir}};
  struct Case {
    const char* value;  // the folder's variable; null: unset
    const char* home;
    std::string expected;  // "<home>/<default>" stands for the default below `home`
  };
  const std::vector<Case> cases{
      {"/x/base", "/h", "/x/base"},
      {"base", "/h", "/h<default>"},
      {"./base", "/h", "/h<default>"},
      {"~/base", "/h", "/h<default>"},
      {"", "/h", "/h<default>"},
      {nullptr, "/h", "/h<default>"},
      {nullptr, "h", database_home + "<default>"},
      {"base", "", database_home + "<default>"},
      {nullptr, nullptr, database_home + "<default>"},
      {"/x/base", "h", "/x/base"},
  };
  for (const auto& folder : folders) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(folder.variable) + " " + (c.value ? c.value : "(unset)") +
                   ", HOME " + (c.home ? c.home : "(unset)"));
      test::ScopedEnv data_env("XDG_DATA_HOME", nullptr);
      test::ScopedEnv config_env("XDG_CONFIG_HOME", nullptr);
      test::ScopedEnv cache_env("XDG_CACHE_HOME", nullptr);
      test::ScopedEnv folder_env(folder.variable, c.value);
      test::ScopedEnv home_env("HOME", c.home);
      std::string expected = c.expected;
      if (auto at = expected.find("<default>"); at != std::string::npos)
        expected.replace(at, 9, folder.below_home);
      EXPECT_EQ(folder.find(), expected);
      const std::string home = c.home != nullptr && c.home[0] == '/' ? c.home : database_home;
      EXPECT_EQ(util::home_folder(), home);
      const bool absolute = c.value != nullptr && c.value[0] == '/';
      if (std::string_view(folder.variable) == "XDG_DATA_HOME") {
        EXPECT_EQ(util::xdg_data_home(),
                  absolute ? std::optional<std::string>(c.value) : std::nullopt);
      }
      // The environment the libraries read says the same once settled.
      util::settle_environment();
      EXPECT_STREQ(std::getenv("HOME"), home.c_str());
      EXPECT_STREQ(std::getenv(folder.variable), absolute ? c.value : nullptr);
      EXPECT_EQ(folder.find(), expected);
    }
  }
}

// The standard folders that the "user-dirs.dirs" of the configuration
// folder `config` names, among those of `known`; none without one.
std::vector<std::string> special_dirs_of(util::KnownHomes known,
                                         const std::optional<std::string>& config) {
  std::erase_if(known.user_dirs, [&](const util::KnownHomes::UserDirs& file) {
    return !config || file.config_dir != *config;
  });
  return util::known_special_dirs(known, read_whole);
}

// Each of `variables` set as `given` names it, through `expand`, and the
// others unset, until the answer goes.
std::vector<std::unique_ptr<test::ScopedEnv>> given_env(
    std::span<const char* const> variables, const std::map<std::string, std::string>& given,
    const std::function<std::string(const std::string&)>& expand) {
  std::vector<std::unique_ptr<test::ScopedEnv>> env;
  for (const char* variable : variables) {
    auto at = given.find(variable);
    const std::string value = at != given.end() ? expand(at->second) : std::string();
    env.push_back(
        std::make_unique<test::ScopedEnv>(variable, at != given.end() ? value.c_str() : nullptr));
  }
  return env;
}

// A run as root given another user's folders (sudo keeping the user's
// environment) keeps nothing there: $HOME gives way to root's home from the
// password database, and a base folder of that user's is dropped; a folder
// counts as its owner's, or as the owner's of the nearest folder above it
// that exists. Root's own folders stay as given.
TEST(BaseFolders, ARunAsRootSetsAsideAnotherUsersFolders) {
  if (::geteuid() != 0) GTEST_SKIP() << "a run as root needs root";
  const passwd* root_entry = ::getpwuid(0);
  ASSERT_NE(root_entry, nullptr);
  const std::string root_home = root_entry->pw_dir;
  constexpr uid_t kUser = 65534;
  // "$HOME" in the user's own file, when the run was not given their home.
  const passwd* user_entry = ::getpwuid(kUser);
  ASSERT_NE(user_entry, nullptr);
  const std::string user_entry_home = user_entry->pw_dir;
  test::TempDir dir;
  // "~" stands for the user's home, "@" for a folder of root's.
  const std::string user = dir.mkdir("alice");
  const std::string run = dir.mkdir("alice-run");
  const std::string own = dir.mkdir("root-folders");
  for (const char* sub : {"alice/.local/share", "alice/.config", "alice/.cache"}) dir.mkdir(sub);
  std::ofstream(user + "/.config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(user))
    ASSERT_EQ(::lchown(entry.path().c_str(), kUser, kUser), 0);
  for (const std::string& folder : {user, run})
    ASSERT_EQ(::lchown(folder.c_str(), kUser, kUser), 0);
  const std::string linked = dir.symlink(user, "linked-home");
  auto expand = [&](const std::string& text) {
    if (text.starts_with("~")) return user + text.substr(1);
    if (text.starts_with("@")) return own + text.substr(1);
    return text;
  };

  const char* const variables[] = {"HOME",           "XDG_DATA_HOME",  "XDG_CONFIG_HOME",
                                   "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"};
  using Env = std::map<std::string, std::string>;  // unset when not named
  struct Case {
    const char* name;
    Env given;
    Env after;  // what the environment says once settled
    std::vector<std::string> set_aside;  // variable names, in order
    std::optional<std::string> data, config;  // that user's folders as recorded
    std::vector<std::string> special;         // that user's standard folders
  };
  const std::vector<Case> cases{
      {"the user's home", {{"HOME", "~"}}, {{"HOME", root_home}}, {"HOME"},
       "~/.local/share", "~/.config", {"~/Dokumente"}},
      {"the user's home through a link", {{"HOME", linked}}, {{"HOME", root_home}}, {"HOME"},
       linked + "/.local/share", linked + "/.config", {linked + "/Dokumente"}},
      {"the user's home and every base folder",
       {{"HOME", "~"}, {"XDG_DATA_HOME", "~/.local/share"}, {"XDG_CONFIG_HOME", "~/.config"},
        {"XDG_CACHE_HOME", "~/.cache"}, {"XDG_STATE_HOME", "~/.local/state"},
        {"XDG_RUNTIME_DIR", run}},
       {{"HOME", root_home}},
       {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
        "XDG_RUNTIME_DIR"},
       "~/.local/share", "~/.config", {"~/Dokumente"}},
      {"the user's home, relative base folders", {{"HOME", "~"}, {"XDG_DATA_HOME", "share"}},
       {{"HOME", root_home}}, {"HOME"}, "~/.local/share", "~/.config", {"~/Dokumente"}},
      {"the user's home, root's own base folders",
       {{"HOME", "~"}, {"XDG_DATA_HOME", "@/data"}, {"XDG_CONFIG_HOME", "@/config"}},
       {{"HOME", root_home}, {"XDG_DATA_HOME", "@/data"}, {"XDG_CONFIG_HOME", "@/config"}},
       {"HOME"}, std::nullopt, std::nullopt, {}},
      {"root's home, the user's runtime folder", {{"HOME", "@"}, {"XDG_RUNTIME_DIR", run}},
       {{"HOME", "@"}}, {"XDG_RUNTIME_DIR"}, std::nullopt, std::nullopt, {}},
      {"root's home, a cache not made yet below the user's home",
       {{"HOME", "@"}, {"XDG_CACHE_HOME", "~/new/cache"}}, {{"HOME", "@"}}, {"XDG_CACHE_HOME"},
       std::nullopt, std::nullopt, {}},
      {"root's home, the user's configuration",
       {{"HOME", "@"}, {"XDG_CONFIG_HOME", "~/.config"}}, {{"HOME", "@"}}, {"XDG_CONFIG_HOME"},
       std::nullopt, "~/.config", {user_entry_home + "/Dokumente"}},
      {"root's own folders",
       {{"HOME", "@"}, {"XDG_DATA_HOME", "@/data"}, {"XDG_STATE_HOME", "@/s"}},
       {{"HOME", "@"}, {"XDG_DATA_HOME", "@/data"}, {"XDG_STATE_HOME", "@/s"}}, {},
       std::nullopt, std::nullopt, {}},
      {"a home not made yet below root's folder", {{"HOME", "@/new/home"}},
       {{"HOME", "@/new/home"}}, {}, std::nullopt, std::nullopt, {}},
      {"no HOME", {}, {{"HOME", root_home}}, {}, std::nullopt, std::nullopt, {}},
  };
  // The user who started the test run is no user of these cases.
  test::ScopedEnv sudo_env("SUDO_UID", nullptr);
  test::ScopedEnv pkexec_env("PKEXEC_UID", nullptr);
  test::ScopedEnv doas_env("DOAS_USER", nullptr);
  const test::LoginRecord no_login(std::nullopt);
  if (!no_login.set())
    GTEST_SKIP() << "every row needs a login record that names no user: " << no_login.why();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto env = given_env(variables, c.given, expand);
    util::settle_environment();
    for (const char* variable : variables) {
      auto after = c.after.find(variable);
      const char* now = std::getenv(variable);
      if (after == c.after.end())
        EXPECT_EQ(now, nullptr) << variable << "=" << now;
      else
        EXPECT_STREQ(now, expand(after->second).c_str()) << variable;
    }
    const util::SetAside& aside = util::set_aside();
    std::vector<std::string> names;
    for (const auto& [name, value] : aside.variables) {
      names.push_back(name);
      EXPECT_EQ(value, expand(c.given.at(name))) << name;
    }
    EXPECT_EQ(names, c.set_aside);
    const bool home_aside = !c.set_aside.empty() && c.set_aside.front() == "HOME";
    EXPECT_EQ(aside.home, home_aside ? std::optional(expand(c.given.at("HOME"))) : std::nullopt);
    auto expanded = [&](const std::optional<std::string>& v) {
      return v ? std::optional(expand(*v)) : std::nullopt;
    };
    EXPECT_EQ(aside.data_dir, expanded(c.data));
    EXPECT_EQ(aside.config_dir, expanded(c.config));
    EXPECT_EQ(aside.home_used,
              c.set_aside.empty() ? std::nullopt : std::optional(expand(c.after.at("HOME"))));
    std::vector<std::string> special;
    for (const auto& folder : c.special) special.push_back(expand(folder));
    EXPECT_EQ(special_dirs_of(util::known_homes(), aside.config_dir), special);
    // The run's own base folders follow the home it settled on.
    if (!c.after.contains("XDG_DATA_HOME")) {
      EXPECT_EQ(util::user_data_dir(), expand(c.after.at("HOME")) + "/.local/share");
    }
  }
}

// A run as root knows the user who started it ($SUDO_UID, $PKEXEC_UID,
// $DOAS_USER by login), the one the kernel's login record names (`su -`
// leaves nothing else of theirs; a record of root's adds no one) and the
// owner of each folder it set aside. What lies in the home the password
// database gives such a user is theirs, whoever owns it (a home of root's
// given by `sudo -E`), and is set aside too; every home the run knows of is
// on the one list the trash protects. The password database is the test's,
// in a mount namespace of its own.
TEST(BaseFolders, ARunAsRootSetsAsideWhatLiesInTheHomeOfAUserItKnows) {
  if (!test::in_own_mount_namespace()) return;
  constexpr uid_t kUser = 54321;
  constexpr uid_t kNoEntry = 54322;
  constexpr uid_t kAtRoot = 54323;
  ASSERT_EQ(::getpwuid(kUser), nullptr) << kUser << " must have no password entry";
  test::TempDir dir;
  // "~" stands for the user's home, owned by root; "@" for a folder of
  // root's; "%" for root's home in the password database.
  const std::string user = dir.mkdir("alice");
  const std::string own = dir.mkdir("root-folders");
  const std::string run = dir.mkdir("alice-run");
  dir.mkdir("alice/.cache");
  ASSERT_EQ(::lchown(run.c_str(), kUser, kUser), 0);
  const std::string linked = dir.symlink(user, "linked-home");
  test::write_passwd(dir / "passwd", {{kUser, user}, {kAtRoot, "/"}});
  test::Mounts mounts;
  ASSERT_TRUE(mounts.bind(dir / "passwd", "/etc/passwd")) << std::strerror(errno);
  const passwd* root_entry = ::getpwuid(0);
  ASSERT_NE(root_entry, nullptr);
  const std::string root_home = root_entry->pw_dir;
  auto expand = [&](const std::string& text) {
    if (text.starts_with("~")) return user + text.substr(1);
    if (text.starts_with("@")) return own + text.substr(1);
    if (text.starts_with("%")) return root_home + text.substr(1);
    return text;
  };
  const std::string uid = std::to_string(kUser);

  using Env = std::map<std::string, std::string>;  // unset when not named
  struct Case {
    const char* name;
    Env given;
    std::vector<std::string> set_aside;  // variable names, in order
    std::vector<std::string> user_homes;
    std::vector<std::string> homes;  // on the trash's list
    std::optional<uid_t> login;      // the login record; none: unset
  };
  const std::string login = ::getpwuid(kUser)->pw_name;
  const std::vector<Case> cases{
      {"sudo -E, a home of root's", {{"HOME", "~"}, {"SUDO_UID", uid}}, {"HOME"}, {"~"},
       {"%", "~"}, std::nullopt},
      {"pkexec, a home of root's", {{"HOME", "~"}, {"PKEXEC_UID", uid}}, {"HOME"}, {"~"},
       {"%", "~"}, std::nullopt},
      {"the home through a link", {{"HOME", linked}, {"SUDO_UID", uid}}, {"HOME"}, {"~"},
       {"%", linked, "~"}, std::nullopt},
      {"a base folder in it", {{"HOME", "@"}, {"XDG_CACHE_HOME", "~/.cache"}, {"SUDO_UID", uid}},
       {"XDG_CACHE_HOME"}, {"~"}, {"@", "%", "~"}, std::nullopt},
      {"the owner of another folder set aside",
       {{"HOME", "~"}, {"XDG_RUNTIME_DIR", run}}, {"HOME", "XDG_RUNTIME_DIR"}, {"~"},
       {"%", "~"}, std::nullopt},
      {"plain sudo: root's own folders stay", {{"HOME", "%"}, {"SUDO_UID", uid}}, {}, {"~"},
       {"%", "~"}, std::nullopt},
      {"root started it", {{"HOME", "~"}, {"SUDO_UID", "0"}}, {}, {}, {"~", "%"}, std::nullopt},
      {"no user id", {{"HOME", "~"}, {"SUDO_UID", uid + "x"}}, {}, {}, {"~", "%"}, std::nullopt},
      {"a user without an entry", {{"HOME", "~"}, {"SUDO_UID", std::to_string(kNoEntry)}}, {},
       {}, {"~", "%"}, std::nullopt},
      {"a user whose home is the root", {{"HOME", "@"}, {"SUDO_UID", std::to_string(kAtRoot)}},
       {}, {}, {"@", "%"}, std::nullopt},
      {"su -: root's own folders, the login record names the user", {{"HOME", "%"}}, {}, {"~"},
       {"%", "~"}, kUser},
      {"su -, a base folder in the user's home", {{"HOME", "%"}, {"XDG_CACHE_HOME", "~/.cache"}},
       {"XDG_CACHE_HOME"}, {"~"}, {"%", "~"}, kUser},
      {"su -, the user's home of root's", {{"HOME", "~"}}, {"HOME"}, {"~"}, {"%", "~"}, kUser},
      {"a login record of root's", {{"HOME", "~"}}, {}, {}, {"~", "%"}, 0},
      {"doas: root's own folders", {{"HOME", "%"}, {"DOAS_USER", login}}, {}, {"~"}, {"%", "~"},
       std::nullopt},
      {"doas keeping a home of root's", {{"HOME", "~"}, {"DOAS_USER", login}}, {"HOME"}, {"~"},
       {"%", "~"}, std::nullopt},
      {"doas naming no user", {{"HOME", "~"}, {"DOAS_USER", login + "-gone"}}, {}, {},
       {"~", "%"}, std::nullopt},
  };
  const char* const variables[] = {"HOME",           "XDG_DATA_HOME",   "XDG_CONFIG_HOME",
                                   "XDG_CACHE_HOME", "XDG_STATE_HOME",  "XDG_RUNTIME_DIR",
                                   "SUDO_UID",       "PKEXEC_UID",      "DOAS_USER"};
  // Rows whose login record the kernel would not set: the others need none
  // of their own and still run. Without CAP_AUDIT_CONTROL an unset record
  // may be set once but not put back, so the rows that need no user's
  // record run first.
  std::vector<const Case*> order;
  for (const auto& c : cases)
    if (!c.login) order.push_back(&c);
  for (const auto& c : cases)
    if (c.login) order.push_back(&c);
  std::vector<std::string> skipped;
  for (const Case* row : order) {
    const Case& c = *row;
    SCOPED_TRACE(c.name);
    const auto env = given_env(variables, c.given, expand);
    const test::LoginRecord record(c.login);
    if (!record.set()) {
      skipped.push_back(std::string(c.name) + " (" + record.why() + ")");
      continue;
    }
    util::settle_environment();
    const util::SetAside& aside = util::set_aside();
    std::vector<std::string> names;
    for (const auto& [name, value] : aside.variables) names.push_back(name);
    EXPECT_EQ(names, c.set_aside);
    auto expanded = [&](const std::vector<std::string>& list) {
      std::vector<std::string> out;
      for (const auto& text : list) out.push_back(expand(text));
      return out;
    };
    EXPECT_EQ(aside.user_homes, expanded(c.user_homes));
    EXPECT_EQ(util::known_homes().homes, expanded(c.homes));
    if (c.user_homes.empty()) {
      // No user known: a home of root's stays the run's.
      EXPECT_STREQ(std::getenv("HOME"), expand(c.given.at("HOME")).c_str());
      continue;
    }
    // Nothing of the run's own in the user's home, under any name.
    for (auto folder : {util::user_data_dir(), util::user_config_dir(), util::user_cache_dir()})
      EXPECT_FALSE(folder && util::path_starts_with(
                                 std::filesystem::weakly_canonical(*folder).string(), user))
          << *folder;
  }
  if (!skipped.empty()) {
    GTEST_SKIP() << skipped.size() << " of " << cases.size()
                 << " rows need a login record this run may not set, and did not run: "
                 << testing::PrintToString(skipped);
  }
}

// A run as root whose known user's home lies on a drive that stopped
// answering (a network home gone away; `su -`, so the login record names
// them) starts within the limit of its looks at folders: the folder of
// theirs it was given and could not look at counts as theirs, and root's own
// stay. Aborting the drive afterwards lets a start that hangs end too.
TEST(BaseFolders, ARunAsRootStartsInTimeWhenTheHomeOfAUserItKnowsDoesNotAnswer) {
  if (!test::in_own_mount_namespace()) return;
  test::DeadMount dead;
  if (!dead.mounted()) GTEST_SKIP() << dead.why();
  constexpr uid_t kUser = 54321;
  ASSERT_EQ(::getpwuid(kUser), nullptr) << kUser << " must have no password entry";
  test::TempDir dir;
  const std::string own = dir.mkdir("root-folders");
  const std::string user = dead.path() + "/alice";
  test::write_passwd(dir / "passwd", {{kUser, user}});
  test::Mounts mounts;
  ASSERT_TRUE(mounts.bind(dir / "passwd", "/etc/passwd")) << std::strerror(errno);
  const test::LoginRecord record(kUser);
  if (!record.set()) GTEST_SKIP() << record.why();
  const char* const variables[] = {"HOME",           "XDG_DATA_HOME",  "XDG_CONFIG_HOME",
                                   "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR",
                                   "SUDO_UID",       "PKEXEC_UID",     "DOAS_USER"};
  const auto env = given_env(
      variables,
      {{"HOME", own}, {"XDG_DATA_HOME", own + "/data"}, {"XDG_CONFIG_HOME", user + "/.config"}},
      [](const std::string& text) { return text; });

  const auto start = std::chrono::steady_clock::now();
  auto settled = std::async(std::launch::async, [] { util::settle_environment(); });
  const bool answered = settled.wait_for(util::kSmallFileLimit + test::scaled(2s)) ==
                        std::future_status::ready;
  const auto took = std::chrono::steady_clock::now() - start;
  dead.abort();
  settled.wait();
  ASSERT_TRUE(answered) << "still looking at the drive that does not answer after "
                        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                        << " ms";
  EXPECT_STREQ(std::getenv("HOME"), own.c_str());
  EXPECT_STREQ(std::getenv("XDG_DATA_HOME"), (own + "/data").c_str());
  EXPECT_EQ(std::getenv("XDG_CONFIG_HOME"), nullptr);
  const util::SetAside& aside = util::set_aside();
  ASSERT_EQ(aside.variables.size(), 1u);
  EXPECT_EQ(aside.variables.front().first, "XDG_CONFIG_HOME");
  EXPECT_EQ(aside.user_homes, std::vector<std::string>{user});
}

// A user's own run is not a run as root: a home of root's stays its home.
TEST(BaseFolders, AnotherUsersRunKeepsTheFoldersItIsGiven) {
  test::TempDir dir;
  const std::string home = dir.mkdir("roots");
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const int status = test::exit_status_unprivileged([&] {
    if (::geteuid() == 0) return 0;  // not run as root: nothing to show
    test::ScopedEnv home_env("HOME", home.c_str());
    test::ScopedEnv cache_env("XDG_CACHE_HOME", (home + "/.cache").c_str());
    util::settle_environment();
    auto is = [](const char* variable, const std::string& value) {
      const char* now = std::getenv(variable);
      return now != nullptr && now == value;
    };
    const bool kept = is("HOME", home) && is("XDG_CACHE_HOME", home + "/.cache");
    return kept && util::set_aside().variables.empty() ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
}

// The desktop's standard folders as user-dirs.dirs names them, read from the
// configuration folder by the rule above.
TEST(BaseFolders, StandardFoldersComeFromUserDirsInTheConfigurationFolder) {
  test::TempDir dir;
  const std::string home = dir.mkdir("home");
  dir.mkdir("home/.config");
  dir.mkdir("config");
  auto write = [](const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
  };
  struct Case {
    const char* name;
    const char* config;  // $XDG_CONFIG_HOME; null: unset
    std::string file;    // written to <home>/.config/user-dirs.dirs
    std::vector<std::string> expected;  // "~" for the home
  };
  const std::vector<Case> cases{
      {"translated names below the home", nullptr,
       "# written by xdg-user-dirs-update\n"
       "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
       "  XDG_PICTURES_DIR = \"$HOME/Bilder/\"\n"
       "XDG_MUSIC_DIR=\"/srv/Musik\"\n",
       {"/srv/Musik", "~/Bilder", "~/Dokumente"}},
      {"a relative $XDG_CONFIG_HOME is ignored", "config", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
       {"~/Dokumente"}},
      {"an empty $XDG_CONFIG_HOME is ignored", "", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
       {"~/Dokumente"}},
      {"relative and unknown entries are ignored", nullptr,
       "XDG_DOCUMENTS_DIR=\"Dokumente\"\n"
       "XDG_VIDEOS_DIR=\"~/Videos\"\n"
       "XDG_DOWNLOAD_DIR=\"$HOMEDownloads\"\n"
       "XDG_MUSIC_DIR=$HOME/Musik\n"
       "XDG_PROJECTS_DIR=\"$HOME/Projekte\"\n"
       "XDG_TEMPLATES_DIR=\"$HOME/Vorlagen\n",
       {}},
      {"the home itself switches a folder off", nullptr,
       "XDG_DESKTOP_DIR=\"$HOME/\"\nXDG_PUBLICSHARE_DIR=\"$HOME\"\n", {}},
      {"quoting and the last line of a kind", nullptr,
       "XDG_DOCUMENTS_DIR=\"$HOME/Alt\"\n"
       "XDG_DOCUMENTS_DIR=\"$HOME/Meine \\\"Texte\\\"\"\n",
       {"~/Meine \"Texte\""}},
  };
  test::ScopedEnv home_env("HOME", home.c_str());
  // What a relative value would name, were it taken as given.
  write(dir / "config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/decoy\"\n");
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedEnv config_env("XDG_CONFIG_HOME", c.config);
    write(home + "/.config/user-dirs.dirs", c.file);
    std::vector<std::string> expected;
    for (const auto& path : c.expected)
      expected.push_back(path.starts_with("~") ? home + path.substr(1) : path);
    // Those of this test's files; the machine's own user may have some too.
    util::KnownHomes known = util::known_homes();
    std::erase_if(known.user_dirs, [&](const util::KnownHomes::UserDirs& file) {
      return !util::path_starts_with(file.config_dir, dir.path());
    });
    std::vector<std::string> found = util::known_special_dirs(known, read_whole);
    std::ranges::sort(found);
    std::ranges::sort(expected);
    EXPECT_EQ(found, expected);
  }
  std::filesystem::current_path(previous);
}

TEST(Uuid, IsRandomVersion4InCanonicalForm) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto id = util::uuid_v4();
    ASSERT_TRUE(id);
    EXPECT_THAT(*id, ::testing::MatchesRegex(test::kUuidV4Form));
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Uuid, Version7CarriesTheClockVersionAndVariant) {
  using namespace std::chrono;
  auto now_ms = [] {
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
  };
  std::set<util::Uuid> seen;
  for (int i = 0; i < 100; ++i) {
    const std::uint64_t before = now_ms();
    auto id = util::Uuid::v7();
    const std::uint64_t after = now_ms();
    ASSERT_TRUE(id);
    std::uint64_t stamp = 0;
    for (int b = 0; b < 6; ++b) stamp = stamp << 8 | id->bytes[b];
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(id->version(), 7u);
    EXPECT_EQ(id->bytes[8] & 0xC0, 0x80) << "variant 10";
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 100u) << "the 74 random bits differ within one millisecond";
  auto v4 = util::Uuid::v4();
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->version(), 4u);
  EXPECT_EQ(v4->bytes[8] & 0xC0, 0x80);
}

TEST(Uuid, ParsesTheFourTextFormsAndWritesLowerCase) {
  const std::string canonical = "0f8fad5b-d9cb-469f-a165-70867728950e";
  for (const char* text : {"0f8fad5b-d9cb-469f-a165-70867728950e",
                           "0F8FAD5B-D9CB-469F-A165-70867728950E",
                           "0f8fad5bd9cb469fa16570867728950e",
                           "0F8FAD5BD9CB469FA16570867728950E",
                           "{0f8fad5b-d9cb-469f-a165-70867728950e}",
                           "urn:uuid:0F8FAD5B-d9cb-469f-a165-70867728950e"}) {
    auto id = util::Uuid::parse(text);
    ASSERT_TRUE(id) << text;
    EXPECT_EQ(id->to_string(), canonical) << text;
  }
  auto v7 = util::Uuid::parse("017f22e2-79b0-7cc3-98c4-dc0c0c07398f");
  ASSERT_TRUE(v7) << "any version";
  EXPECT_EQ(v7->version(), 7u);
  for (const char* text : {"", "0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5b-d9cb-469f-a165-70867728950e0",
                           "0f8fad5bd9cb469fa16570867728950", "0f8fad5b_d9cb-469f-a165-70867728950e",
                           "0f8fad5b-d9cb-469f-a165-70867728950g", "{0f8fad5bd9cb469fa16570867728950e}",
                           "(0f8fad5b-d9cb-469f-a165-70867728950e)", "{0f8fad5b-d9cb-469f-a165-70867728950e",
                           "urn:uuid:0f8fad5bd9cb469fa16570867728950e", " 0f8fad5b-d9cb-469f-a165-70867728950e",
                           "0f8fad5-bd9cb-469f-a165-70867728950e", "+f8fad5b-d9cb-469f-a165-70867728950e"}) {
    EXPECT_FALSE(util::Uuid::parse(text)) << text;
  }
}

TEST(Utf8, LossyEdgeCases) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + R + "b"},
      {"\xC3", R},                          // truncated at the end
      {"\xE2\x82" "x", R + "x"},            // truncated 3-byte sequence is one replacement
      {"\xF0\x9F\x98", R},                  // truncated 4-byte sequence
      {"\xC0\xAF", R + R},                  // overlong: each byte
      {"\xED\xA0\x80", R + R + R},          // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},  // beyond U+10FFFF
      {"\x80\x80", R + R},                  // stray continuation bytes
  };
  for (const auto& c : cases) EXPECT_EQ(util::utf8_lossy(c.in), c.out) << c.in;
}

TEST(Utf8, ShortenedForDisplayOnACharacterBoundary) {
  const std::string E = "\xE2\x80\xA6";  // the ellipsis
  struct Case {
    std::string in;
    std::size_t max;
    std::string out;
  };
  const Case cases[] = {
      {"short", 10, "short"},
      {"exactly10!", 10, "exactly10!"},
      {"one longer!", 10, "one lon" + E},
      // A cut inside "é" (2 bytes) or an emoji (4) backs off to its start.
      {"abcdef\xC3\xA9xyz", 9, "abcdef" + E},
      {"ab\xF0\x9F\x98\x80xyz", 8, "ab" + E},
      {std::string(50'000'000, 'x'), 256, std::string(253, 'x') + E},
  };
  for (const auto& c : cases) {
    const std::string got = util::shorten_for_display(c.in, c.max);
    EXPECT_EQ(got, c.out) << c.in.substr(0, 20);
    EXPECT_LE(got.size(), c.max);
  }
}

TEST(StrictJson, BoundedParsingRefusesDeepNestingWithoutBuildingIt) {
  auto nested = [](std::size_t depth) {
    return "{\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  ASSERT_TRUE(util::parse_bounded(nested(128)));
  auto deeper = util::parse_bounded(nested(129));
  ASSERT_FALSE(deeper);
  EXPECT_TRUE(deeper.error().too_deep);
  // Deep enough to overflow the stack if anything recursed over it.
  auto huge = util::parse_bounded(nested(100'000));
  ASSERT_FALSE(huge);
  EXPECT_TRUE(huge.error().too_deep);

  // Otherwise it reads as the library does: the last of a repeated key wins.
  auto merged = util::parse_bounded(R"({"a":1,"a":2})");
  ASSERT_TRUE(merged);
  EXPECT_EQ((*merged)["a"], 2);
  auto broken = util::parse_bounded(R"({"a":)");
  ASSERT_FALSE(broken);
  EXPECT_FALSE(broken.error().too_deep);
}

TEST(StrictJson, NestingOfABuiltDocumentIsMeasuredWithoutRecursing) {
  using nlohmann::json;
  EXPECT_FALSE(util::nesting_exceeds(json(1), 0));
  EXPECT_TRUE(util::nesting_exceeds(json::array(), 0));
  EXPECT_FALSE(util::nesting_exceeds(json{{"a", {1, {2}}}}, 3));
  EXPECT_TRUE(util::nesting_exceeds(json{{"a", {1, {2}}}}, 2));
  // Built by parsing (which does not recurse) and walked the same way.
  const json deep = json::parse(std::string(100'000, '[') + std::string(100'000, ']'));
  EXPECT_TRUE(util::nesting_exceeds(deep, 128));
  EXPECT_FALSE(util::nesting_exceeds(deep, 100'000));
}

// Neighbours are judged as whole characters, so a word next to a letter of
// another script stays, and one next to a punctuation mark outside ASCII goes.
TEST(Words, ReplacesOnlyWholeWordsJudgingNeighboursAsCharacters) {
  const util::JoinsWord letters_and_digits = [](char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == U'\u00e9' || c == 0xFFFD;
  };
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {"ann", "~"},
      {"ann-x ann_x x.ann", "~-x ~_x x.~"},
      {"anna joann ann2", "anna joann ann2"},
      {"ann\u2019s ann\u2026", "~\u2019s ~\u2026"},
      {"\u00e9ann ann\u00e9", "\u00e9ann ann\u00e9"},
      {"ann\xff \xc3" "ann", "ann\xff \xc3" "ann"},
      {"annann ann ann", "annann ~ ~"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(util::replace_whole(c.text, "ann", "~", letters_and_digits), c.want) << c.text;
  EXPECT_EQ(util::replace_whole("x", "", "~", letters_and_digits), "x");
}

// A person's or machine's name goes in any letter case wherever no letter
// or digit (of any script) touches it; everything else, "_" included, ends
// a word.
TEST(Words, ReplacesANameInAnyCaseBetweenWordBoundaries) {
  struct Case {
    std::string name, text, want;
  };
  const Case cases[] = {
      {"ann", "ann ANN Ann aNn", "~ ~ ~ ~"},
      {"ann", "ann_x x-ANN.txt (Ann) ann/x", "~_x x-~.txt (~) ~/x"},
      {"ann", "anna joann ann2 2ANN", "anna joann ann2 2ANN"},
      // Neighbours are whole characters of any script.
      {"ann", "\u00e9ann ann\u0436 \u0661ann", "\u00e9ann ann\u0436 \u0661ann"},
      {"ann", "ann\u2019s ann\u2026 \u00a0ann", "~\u2019s ~\u2026 \u00a0~"},
      // Control characters and invalid bytes end a word.
      {"ann", "x\nann\x1b y\tANN\x7f z\u0085Ann", "x\n~\x1b y\t~\x7f z\u0085~"},
      {"ann", "\xff" "ann ann\xc3", "\xff~ ~\xc3"},
      // Letters outside ASCII fold too; a match may differ in bytes.
      {"\u00e4nn", "\u00c4NN-x", "~-x"},
      {"kim", "\u212aIM", "~"},
      // An occurrence that is not whole does not hide a whole one inside it.
      {"a-a", "xa-a-a", "xa-~"},
      {"ann", "annann ann", "annann ~"},
      {"", "ann", "ann"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(util::replace_name(c.text, c.name, "~"), c.want) << c.name << " in " << c.text;

  auto span = util::find_any_case("x\u00e9ANN y", "ann");
  ASSERT_TRUE(span);
  EXPECT_EQ(span->begin, 3u);
  EXPECT_EQ(span->end, 6u);
  EXPECT_FALSE(util::find_any_case("ann", "ann", 1));
  EXPECT_FALSE(util::find_any_case("an", "ann"));
}

}  // namespace
