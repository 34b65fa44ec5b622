// Where the program keeps its files, by the environment it starts with: a
// real start-up in a child process of its own (GLib reads the base folders
// once per process), under a user with or without a password entry, with a
// working folder that must stay empty.
#include <gio/gio.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ai/provider.h"
#include "api/api.h"
#include "harness.h"
#include "lib/startup.h"
#include "support/fake_analytics.h"
#include "support/log_capture.h"
#include "support/mounts.h"
#include "support/temp_dir.h"
#include "util/data_home.h"
#include "util/glib_ref.h"

namespace gui {
namespace {

using shell::Json;

constexpr const char* kProbe = "QM_BASE_FOLDERS_PROBE";
// A path the probe hides once the program started.
constexpr const char* kHide = "QM_BASE_FOLDERS_HIDE";

Json text_or_null(const char* text) { return text != nullptr ? Json(text) : Json(nullptr); }
Json path_or_null(const std::optional<std::filesystem::path>& path) {
  return path ? Json(path->string()) : Json(nullptr);
}

// What the child reports: the folders the shell names, where the web views
// keep their storage, and the files the start-up bound.
Json probe_report(shell::App& app, const api::Api& api) {
  WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(app.web_context());
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const char* web_data = webkit_website_data_manager_get_base_data_directory(manager);
  const char* web_cache = webkit_website_data_manager_get_base_cache_directory(manager);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return Json{{"data", app.data_dir()},
              {"cache", app.cache_dir()},
              {"web_data", text_or_null(web_data)},
              {"web_cache", text_or_null(web_cache)},
              {"ephemeral", webkit_website_data_manager_is_ephemeral(manager) == TRUE},
              {"hidden_list", path_or_null(api.preferences.file())},
              {"answer_cache", path_or_null(api.engine.cache_file())},
              {"token", ai::provider::default_token_path()}};
}

}  // namespace

void run_base_folders_probe_if_asked() {
  if (std::getenv(kProbe) == nullptr) return;
  // As the program's entry does, before any thread starts.
  util::settle_environment();
  test::LogCapture log("quillmere::lib");
  lib::log_set_aside();
  const char* hide = std::getenv(kHide);
  Json report;
  int status = 0;
  {
    auto api = api::Api::create();
    shell::App app(test_context(), 1);
    lib::Options options;
    auto provider = std::make_shared<test::FakeProvider>();
    options.analytics = [provider](shell::App&) { return test::enabled_analytics({provider}); };
    options.crash_hook = false;
    lib::configure(app, api, options);
    app.on_ready([&](shell::App& a) {
      shell::WindowDefinition def;
      def.label = "main";
      def.page = "index.html";
      auto window = a.create_window(def);
      const bool loaded = window && wait_loaded(**window);
      lib::setup(a, api, options);
      report = probe_report(a, *api);
      // A hide as the page asks for it, once the list was loaded.
      if (hide != nullptr) {
        auto hidden = api->preferences.set(hide, true);
        report["hide_error"] = hidden ? Json(nullptr) : Json(hidden.error());
      }
      report["hidden"] = api->preferences.list();
      a.request_exit(loaded ? 0 : 3);
    });
    status = app.run();
    lib::detach_listeners(app);
  }
  report["log"] = log.lines();
  // The last line: what a module logged went before it.
  std::cout << '\n' << report.dump() << std::endl;
  std::exit(status);
}

namespace {

struct Row {
  const char* name;
  uid_t uid;  // 0: this process's user
  std::map<std::string, std::optional<std::string>> env;  // nullopt: unset
  // The base folders the program keeps its files in, "~" for the user's
  // home; none: it keeps no files at all.
  std::optional<std::string> data, cache, config;
};

// A user without a password entry, and one with an entry whose home is
// elsewhere (so a relative HOME has somewhere else to go).
constexpr uid_t kNoEntry = 4242;
constexpr uid_t kNobody = 65534;

std::string expand(const std::string& folder, const std::string& home) {
  return folder.starts_with("~") ? home + folder.substr(1) : folder;
}

using Env = std::map<std::string, std::optional<std::string>>;  // nullopt: unset

// Starts this program as the probe, as `uid` (0: this process's user) in the
// working folder `work`, with `env` changed; `report` gets what it printed.
// It must exit with 0.
void run_probe(uid_t uid, const std::string& work, const Env& env, Json& report) {
  char self_path[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self_path, sizeof self_path - 1), 0);
  util::GRef<GSubprocessLauncher> launcher(
      g_subprocess_launcher_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE)));
  g_subprocess_launcher_set_cwd(launcher.get(), work.c_str());
  g_subprocess_launcher_setenv(launcher.get(), kProbe, "1", TRUE);
  g_subprocess_launcher_unsetenv(launcher.get(), kHide);
  std::vector<std::string> argv;
  if (uid != 0) {
    // This bus and runtime folder are root's: another user starts without.
    g_subprocess_launcher_setenv(launcher.get(), "DBUS_SESSION_BUS_ADDRESS",
                                 "unix:path=/nonexistent", TRUE);
    g_subprocess_launcher_unsetenv(launcher.get(), "XDG_RUNTIME_DIR");
    const std::string id = std::to_string(uid);
    argv = {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
  }
  for (const auto& [name, value] : env) {
    if (value)
      g_subprocess_launcher_setenv(launcher.get(), name.c_str(), value->c_str(), TRUE);
    else
      g_subprocess_launcher_unsetenv(launcher.get(), name.c_str());
  }
  argv.push_back(self_path);
  std::vector<const char*> args;
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  GError* raw_error = nullptr;
  util::GRef<GSubprocess> child(
      g_subprocess_launcher_spawnv(launcher.get(), args.data(), &raw_error));
  util::GErrorPtr error(raw_error);
  ASSERT_TRUE(child) << (error ? error->message : "");
  char* out = nullptr;
  ASSERT_TRUE(g_subprocess_communicate_utf8(child.get(), nullptr, nullptr, &out, nullptr, nullptr));
  util::GMem<char> owned_out(out);
  ASSERT_TRUE(g_subprocess_get_if_exited(child.get()));
  EXPECT_EQ(g_subprocess_get_exit_status(child.get()), 0) << (out != nullptr ? out : "");
  std::string text = out != nullptr ? out : "";
  while (!text.empty() && text.back() == '\n') text.pop_back();
  report = Json::parse(text.substr(text.rfind('\n') + 1), nullptr, false);
  ASSERT_TRUE(report.is_object()) << text;
}

TEST(BaseFolders, TheProgramKeepsItsFilesOnlyInAbsoluteFolders) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching user ids needs root";
  ASSERT_EQ(::getpwuid(kNoEntry), nullptr) << kNoEntry << " must have no password entry";
  const passwd* nobody = ::getpwuid(kNobody);
  ASSERT_NE(nobody, nullptr);
  const std::string nobody_home = nobody->pw_dir;
  ASSERT_EQ(nobody_home.front(), '/');

  test::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string home = dir.mkdir("home");
  const std::string given = dir.mkdir("given");

  const std::optional<std::string> unset;
  const std::vector<Row> rows{
      {"absolute base folders", 0,
       {{"HOME", home},
        {"XDG_DATA_HOME", given + "/data"},
        {"XDG_CACHE_HOME", given + "/cache"},
        {"XDG_CONFIG_HOME", given + "/config"}},
       given + "/data", given + "/cache", given + "/config"},
      {"relative base folders", 0,
       {{"HOME", home}, {"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", "cache"},
        {"XDG_CONFIG_HOME", "config"}},
       home + "/.local/share", home + "/.cache", home + "/.config"},
      {"empty base folders", 0,
       {{"HOME", home}, {"XDG_DATA_HOME", ""}, {"XDG_CACHE_HOME", ""}, {"XDG_CONFIG_HOME", ""}},
       home + "/.local/share", home + "/.cache", home + "/.config"},
      {"relative HOME", kNobody,
       {{"HOME", "h"}, {"XDG_DATA_HOME", unset}, {"XDG_CACHE_HOME", unset},
        {"XDG_CONFIG_HOME", unset}},
       "~/.local/share", "~/.cache", "~/.config"},
      {"empty HOME, relative cache", kNobody,
       {{"HOME", ""}, {"XDG_DATA_HOME", unset}, {"XDG_CACHE_HOME", "cache"},
        {"XDG_CONFIG_HOME", unset}},
       "~/.local/share", "~/.cache", "~/.config"},
      {"no HOME, no password entry", kNoEntry,
       {{"HOME", unset}, {"XDG_DATA_HOME", unset}, {"XDG_CACHE_HOME", unset},
        {"XDG_CONFIG_HOME", unset}},
       unset, unset, unset},
      {"relative folders, no password entry", kNoEntry,
       {{"HOME", "h"}, {"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", ""},
        {"XDG_CONFIG_HOME", "config"}},
       unset, unset, unset},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string work = dir.mkdir("work" + std::to_string(n++));
    ASSERT_EQ(::chmod(work.c_str(), 0777), 0);
    Json report;
    ASSERT_NO_FATAL_FAILURE(run_probe(row.uid, work, row.env, report));

    const std::string user_home = row.uid == kNobody ? nobody_home : home;
    auto below = [&](const std::optional<std::string>& base, const std::string& rest) {
      return base ? expand(*base, user_home) + rest : std::string();
    };
    auto file_below = [&](const std::optional<std::string>& base, const std::string& rest) {
      return base ? Json(expand(*base, user_home) + rest) : Json(nullptr);
    };
    EXPECT_EQ(report["data"], below(row.data, "/com.quillmere")) << report.dump();
    EXPECT_EQ(report["cache"], below(row.cache, "/com.quillmere")) << report.dump();
    EXPECT_EQ(report["token"], below(row.config, "/quillmere/ai-token")) << report.dump();
    EXPECT_EQ(report["hidden_list"],
              file_below(row.data, "/com.quillmere/excluded-suggestions.json"));
    EXPECT_EQ(report["answer_cache"], file_below(row.cache, "/com.quillmere/ai-answers-v1.json"));
    if (row.data) {
      EXPECT_EQ(report["web_data"], below(row.data, "/com.quillmere/webview"));
      EXPECT_EQ(report["web_cache"], below(row.cache, "/com.quillmere/webview"));
      EXPECT_EQ(report["ephemeral"], false);
    } else {
      // The page's storage in memory only: no folder, "/webview" least of all.
      EXPECT_EQ(report["ephemeral"], true) << report.dump();
      EXPECT_EQ(report["web_data"], nullptr);
      EXPECT_EQ(report["web_cache"], nullptr);
    }
    // Nothing lands in the working folder.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(work))
      left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{}) << work;
  }
}

// Paths under `folder` (itself included) that `user` does not own.
std::vector<std::string> not_owned_by(const std::string& folder, uid_t user) {
  std::vector<std::string> out;
  auto check = [&](const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || st.st_uid != user)
      out.push_back(path.string() + " (uid " + std::to_string(st.st_uid) + ")");
  };
  check(folder);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    check(entry.path());
  return out;
}

// A user's first run of the program is one as root keeping the user's
// environment (sudo -E: the user's HOME and runtime folder), then the user
// goes on with runs of their own, between which root hides a path again.
// Root's runs keep their files in root's home (a folder of the build tree
// bound over it, in a mount namespace of this test's own) and say so in the
// log; the user's home and runtime folder hold nothing of root's after any
// run, so every hide of the user's lands, and none is lost.
TEST(BaseFolders, RunsAsRootWithTheUsersHomeLeaveItAsTheyFoundIt) {
  if (!test::in_own_mount_namespace()) return;
  const passwd* root_entry = ::getpwuid(0);
  ASSERT_NE(root_entry, nullptr);
  const std::string root_home = root_entry->pw_dir;
  test::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  test::Mounts mounts;
  const std::string root_files = dir.mkdir("root-home");
  ASSERT_TRUE(mounts.bind(root_files, root_home)) << root_home << ": " << std::strerror(errno);
  const std::string home = dir.mkdir("alice");
  const std::string runtime = dir.mkdir("alice-run");
  for (const std::string& folder : {home, runtime})
    ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
  const std::string list_file = home + "/.local/share/com.quillmere/excluded-suggestions.json";

  struct Run {
    const char* name;
    uid_t uid;  // 0: root
    const char* hide;
    std::vector<std::string> hidden;       // the run's list after its hide
    std::optional<std::string> user_list;  // the user's file afterwards; none: not made
  };
  const std::vector<Run> runs{
      {"the first run ever, as root", 0, "/srv/first", {"/srv/first"}, std::nullopt},
      {"the user's first run", kNobody, "/a", {"/a"}, R"(["/a"])"},
      {"a hide as root with the user's list there",
       0,
       "/srv/second",
       {"/srv/first", "/srv/second"},
       R"(["/a"])"},
      {"the user's run afterwards", kNobody, "/c", {"/a", "/c"}, R"(["/a","/c"])"},
  };
  int n = 0;
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    const std::string work = dir.mkdir("work" + std::to_string(n++));
    ASSERT_EQ(::chmod(work.c_str(), 0777), 0);
    const Env env{{"HOME", home},
                  {"XDG_RUNTIME_DIR", runtime},
                  {"XDG_DATA_HOME", std::nullopt},
                  {"XDG_CONFIG_HOME", std::nullopt},
                  {"XDG_CACHE_HOME", std::nullopt},
                  {"XDG_STATE_HOME", std::nullopt},
                  {kHide, std::string(run.hide)}};
    Json report;
    ASSERT_NO_FATAL_FAILURE(run_probe(run.uid, work, env, report));

    const std::string keeper = run.uid == 0 ? root_home : home;
    EXPECT_EQ(report["data"], keeper + "/.local/share/com.quillmere");
    EXPECT_EQ(report["cache"], keeper + "/.cache/com.quillmere");
    EXPECT_EQ(report["web_data"], keeper + "/.local/share/com.quillmere/webview");
    EXPECT_EQ(report["hide_error"], nullptr);
    std::vector<std::string> hidden = report["hidden"];
    std::ranges::sort(hidden);
    EXPECT_EQ(hidden, run.hidden);
    if (run.user_list)
      EXPECT_EQ(test::read_text(list_file), *run.user_list);
    else
      EXPECT_FALSE(std::filesystem::exists(list_file));
    std::vector<std::string> logged = report["log"];
    if (run.uid == 0) {
      EXPECT_EQ(logged,
                std::vector<std::string>{"info running as root with another user's folders (HOME=" +
                                         home + ", XDG_RUNTIME_DIR=" + runtime +
                                         "): keeping files in root's home " + root_home});
    } else {
      EXPECT_EQ(logged, std::vector<std::string>{});
    }
    for (const std::string& folder : {home, runtime})
      EXPECT_EQ(not_owned_by(folder, kNobody), std::vector<std::string>{});
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(work))
      left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{}) << work;
  }
  // Root's own runs kept their files, in root's home.
  EXPECT_TRUE(std::filesystem::exists(root_files +
                                      "/.local/share/com.quillmere/excluded-suggestions.json"));
}

}  // namespace
}  // namespace gui
