// The command router without a display: the table, the decoding of every
// argument kind, the shell's own bodies, and a real scan routed by name.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <fstream>
#include <chrono>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <typeindex>
#include <vector>

#include <gtest/gtest.h>

#include "api/api.h"
#include "support/eventually.h"
#include "support/scoped_env.h"
#include "fs/fs.h"
#include "lib/router.h"
#include "shell/tasks.h"
#include "support/fake_fs.h"
#include "support/dead_mount.h"
#include "support/held_lock.h"
#include "support/slow_mount.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/threads.h"
#include "util/file.h"
#include "util/within.h"
#include "updates/updates.h"
#include "analytics/analytics.h"
#include "support/fake_analytics.h"
#include <filesystem>

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

// Stands in for the shell: stores state by type, records the theme asked
// for and the channels the page passed.
class RecordingHost : public lib::Host {
 public:
  template <typename T>
  void store(std::shared_ptr<T> value) {
    states_[std::type_index(typeid(T))] = std::move(value);
  }

  std::shared_ptr<void> state(std::type_index type) const override {
    auto it = states_.find(type);
    return it == states_.end() ? nullptr : it->second;
  }
  std::string app_data_dir() const override { return data_dir_at.value_or(data_dir_.path()); }
  void set_theme(std::optional<bool> dark) override { themes.push_back(dark); }
  std::optional<lib::ChannelSender> channel(std::string_view key) const override {
    if (!channel_keys.contains(std::string(key))) return std::nullopt;
    return [](json) {};
  }
  std::optional<std::string> picked_folder(std::string_view text) const override {
    if (!picked || picked->first != text) return std::nullopt;
    return picked->second;
  }

  std::vector<std::optional<bool>> themes;
  // The folder dialog's last answer: (the page's text, its bytes).
  std::optional<std::pair<std::string, std::string>> picked;
  std::set<std::string> channel_keys;
  // Another data folder than the host's own.
  std::optional<std::string> data_dir_at;

 private:
  std::map<std::type_index, std::shared_ptr<void>> states_;
  test::TempDir data_dir_;
};

class RouterTest : public ::testing::Test {
 protected:
  RouterTest() {
    host.store(facade);
    host.store(analytics::Analytics::disabled());
    // A build without an update endpoint.
    host.store(std::make_shared<updates::Updates>(updates::Updates::Options{}));
  }

  lib::Answer call(std::string_view name, const json& args = json::object()) {
    auto answer = router.call(name, args, host);
    if (!answer) {
      ADD_FAILURE() << name << " was not found";
      return std::unexpected(std::string("not found"));
    }
    return std::move(*answer);
  }
  std::string rejected(std::string_view name, const json& args = json::object()) {
    auto answer = call(name, args);
    EXPECT_FALSE(answer) << name << " " << args.dump() << " answered " << answer->dump();
    return answer ? std::string() : answer.error();
  }
  ordered_json ok(std::string_view name, const json& args = json::object()) {
    auto answer = call(name, args);
    EXPECT_TRUE(answer) << name << " " << args.dump() << " rejected: " << answer.error();
    return answer ? *answer : ordered_json("<rejected>");
  }

  // A scan of <dir>/tree (one folder, one file) with the data folder at
  // <dir>/data, a link to a live folder that a test can turn elsewhere
  // (a drive that stops answering). Answers the tree and the link.
  std::pair<std::string, std::string> scanned_with_data_link(test::TempDir& dir) {
    std::string root = dir.mkdir("tree");
    dir.write("tree/a/f", 20000);
    std::string data = dir.symlink(dir.mkdir("live"), "data");
    facade->preferences.configure(data);
    EXPECT_EQ(ok("tree_initialize", {{"path", root}}), nullptr);
    const bool completed = test::eventually([&] {
      const ordered_json state = ok("tree_get");
      return state.is_object() && state["completed"] == true;
    });
    if (!completed) ADD_FAILURE() << "the scan of " << root << " did not complete";
    return {std::move(root), std::move(data)};
  }

  const lib::Router router;
  std::shared_ptr<api::Api> facade = std::make_shared<api::Api>(std::make_shared<fs::RealFs>());
  RecordingHost host;
};

std::string no_application(std::string_view command) {
  return std::string("command ") + std::string(command) +
         " needs the application, which is not running";
}

std::string missing(std::string_view command, std::string_view key) {
  return api::args::missing_key(command, key);
}
std::string invalid_prefix(std::string_view command, std::string_view key) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
}

TEST_F(RouterTest, TableHoldsTheProgramsCommandsInRegistrationOrder) {
  const std::vector<std::string> expected{
      "ai_insights", "ai_exclusions", "ai_set_excluded", "ai_clear_cache", "request_review",
      "style_delete_menu", "tree_initialize", "tree_get", "scan_progress_bytes",
      "tree_rescan_subtree", "tree_unreadable", "is_sandboxed", "volumes_list",
      "saved_access_save", "saved_access_restore", "request_full_disk_access",
      "measure_admin_only", "open_path", "item_actions", "open_managed", "open_remover",
      "trash_summary", "time_machine_snapshots", "thin_time_machine_snapshots",
      "storage_refresh", "preview_path", "trash_check", "trash_items", "set_app_theme",
      "update_restart", "update_download", "update_dismiss", "update_check",
      "update_settings_menu", "open_settings", "analytics_set_enabled", "analytics_status",
      "send_scan_notification", "open_notification_settings",
      "request_notification_permission", "notification_permission", "analytics_track"};
  std::vector<std::string> names;
  for (const auto& command : router.commands()) {
    names.push_back(command.name);
    const bool inline_run = command.name == "set_app_theme" || command.name == "update_restart";
    // The update lock is held for a whole download: its waiters go to the
    // blocking pool, never onto a task worker.
    // An AI request waits on the disk and the AI service.
    const bool blocking = command.name == "update_check" || command.name == "update_download" ||
                          command.name == "ai_insights";
    EXPECT_EQ(command.run, inline_run  ? shell::Run::Inline
                           : blocking ? shell::Run::Blocking
                                      : shell::Run::Task)
        << command.name;
    // Its request refuses a key given twice instead of keeping the last.
    EXPECT_EQ(command.args,
              command.name == "ai_insights" ? shell::Args::Strict : shell::Args::Merged)
        << command.name;
    EXPECT_EQ(router.find(command.name), &command);
  }
  EXPECT_EQ(names, expected);
  ASSERT_EQ(names.size(), 42u);

  // Every scan command of the api module is routed to its body.
  for (const char* scan :
       {"tree_initialize", "tree_get", "scan_progress_bytes", "tree_rescan_subtree",
        "tree_unreadable", "volumes_list", "saved_access_save", "saved_access_restore",
        "request_full_disk_access", "measure_admin_only", "time_machine_snapshots",
        "thin_time_machine_snapshots", "storage_refresh"}) {
    auto answer = router.call(scan, json::object(), host);
    ASSERT_TRUE(answer) << scan;
    if (!*answer) {
      EXPECT_EQ(answer->error().find("has no body"), std::string::npos) << scan;
    }
  }
}

TEST_F(RouterTest, NamesMatchExactlyOrAreNotFound) {
  for (const char* name : {"Tree_get", "TREE_GET", "tree_get ", " tree_get", "tree-get",
                           "tree_ge", "tree_gets", "", "Is_sandboxed", "set_app_theme\n",
                           "plugin:tree_get"}) {
    EXPECT_EQ(router.find(name), nullptr) << '"' << name << '"';
    EXPECT_FALSE(router.call(name, json::object(), host)) << '"' << name << '"';
  }
  EXPECT_TRUE(router.call("tree_get", json::object(), host));
}

// One row per argument kind: what a call with these arguments answers.
struct DecodeCase {
  const char* command;
  json args;
  std::string error;  // exact, or a prefix when `prefix`; empty: answers
  bool prefix = false;
  ordered_json answer = nullptr;
};

TEST_F(RouterTest, ArgumentsAreDecodedByKind) {
  const std::vector<DecodeCase> cases{
      // required text
      {"tree_initialize", json::object(), missing("tree_initialize", "path")},
      {"tree_initialize", {{"path", 5}}, invalid_prefix("tree_initialize", "path"), true},
      {"tree_initialize", {{"path", nullptr}}, invalid_prefix("tree_initialize", "path"), true},
      {"tree_initialize", json::array(), missing("tree_initialize", "path")},
      // optional text: absent and null reach the body with no path
      {"tree_rescan_subtree", json::object(), "nothing has been scanned yet"},
      {"tree_rescan_subtree", {{"path", nullptr}}, "nothing has been scanned yet"},
      {"tree_rescan_subtree", {{"path", true}}, invalid_prefix("tree_rescan_subtree", "path"),
       true},
      {"tree_unreadable", {{"path", nullptr}}, "", false, ordered_json::array()},
      // (no application here: a call that decodes is refused after decoding)
      {"update_settings_menu", {{"title", "t"}, {"menuTitle", "m"}},
       no_application("update_settings_menu")},
      {"update_settings_menu", {{"title", "t"}, {"menuTitle", "m"}, {"updatesTitle", nullptr}},
       no_application("update_settings_menu")},
      {"update_settings_menu", {{"title", "t"}, {"menuTitle", "m"}, {"updatesTitle", 3}},
       invalid_prefix("update_settings_menu", "updatesTitle"), true},
      {"update_settings_menu", {{"title", "t"}}, missing("update_settings_menu", "menuTitle")},
      // boolean
      {"update_check", json::object(), missing("update_check", "manual")},
      {"update_check", {{"manual", "yes"}}, invalid_prefix("update_check", "manual"), true},
      {"update_check", {{"manual", 1}}, invalid_prefix("update_check", "manual"), true},
      {"update_check", {{"manual", false}}, "", false, ordered_json{{"status", "disabled"}}},
      // the first failing input answers, in the body's order
      {"ai_set_excluded", {{"excluded", "x"}}, missing("ai_set_excluded", "path")},
      {"ai_set_excluded", {{"path", "/a"}, {"excluded", "x"}},
       invalid_prefix("ai_set_excluded", "excluded"), true},
      {"ai_set_excluded", {{"path", "/a"}, {"excluded", true}}, "ai_exclusion_failed"},
      {"ai_set_excluded", {{"path", "/a"}, {"excluded", false}}, "", false, ordered_json::array()},
      {"ai_exclusions", {{"extra", 1}}, "", false, ordered_json::array()},
      {"ai_clear_cache", json::object(), "", false, nullptr},
      // list of texts
      {"trash_items", {{"paths", "/a"}}, invalid_prefix("trash_items", "paths"), true},
      {"trash_items", {{"paths", {"/a", 1}}}, invalid_prefix("trash_items", "paths"), true},
      {"trash_items", {{"paths", json::array()}}, "nothing has been scanned yet"},
      {"trash_check", json::object(), missing("trash_check", "path")},
      {"trash_check", {{"path", "/a"}}, "", false, ordered_json{{"code", "not_in_scan"}}},
      {"trash_summary", {{"extra", 1}}, ""},
      // records (objects)
      {"ai_insights", {{"request", json::array()}},
       invalid_prefix("ai_insights", "request") +
           "invalid length 0, expected struct Request with 4 elements"},
      {"ai_insights", {{"request", 1}},
       invalid_prefix("ai_insights", "request") + "invalid type: integer `1`, expected struct Request"},
      {"ai_insights", {{"request", {{"path", "/a"}, {"lang", "en"}, {"consent", "yes"}}}},
       invalid_prefix("ai_insights", "request"), true},
      // the request as an object or as its fields in order reaches the body
      {"ai_insights", {{"request", {{"path", "/a"}, {"lang", "en"}}}}, "ai_not_in_scan"},
      {"ai_insights", {{"request", {"/a", "en", true, false}}}, "ai_not_in_scan"},
      {"ai_insights", {{"request", {nullptr, "en"}}}, "ai_not_in_scan"},
      {"analytics_track", json::object(), missing("analytics_track", "event")},
      {"analytics_track", {{"event", {{"name", "x"}, {"properties", json::object()}}}},
       invalid_prefix("analytics_track", "event"), true},
      {"analytics_track", {{"event", "app_started"}}, invalid_prefix("analytics_track", "event"),
       true},
      {"analytics_track", {{"event", {{"name", "app_started"}}}}, ""},
      // a record of the scan side: five texts
      {"request_full_disk_access", {{"text", {{"title", "t"}}}},
       invalid_prefix("request_full_disk_access", "text"), true},
      // unsigned 32-bit
      {"style_delete_menu", json::object(), missing("style_delete_menu", "rid")},
      {"style_delete_menu", {{"rid", -1}},
       invalid_prefix("style_delete_menu", "rid") + "expected an integer from 0 to 4294967295, got -1"},
      {"style_delete_menu", {{"rid", "1"}},
       invalid_prefix("style_delete_menu", "rid") +
           "expected an integer from 0 to 4294967295, got string"},
      {"style_delete_menu", {{"rid", 4294967296u}}, invalid_prefix("style_delete_menu", "rid"),
       true},
      {"style_delete_menu", {{"rid", 1.5}}, invalid_prefix("style_delete_menu", "rid"), true},
      {"style_delete_menu", {{"rid", nullptr}}, invalid_prefix("style_delete_menu", "rid"), true},
      {"style_delete_menu", {{"rid", 0}}, ""},
      {"style_delete_menu", {{"rid", 4294967295u}}, ""},
      // per-call channel
      {"update_download", json::object(), missing("update_download", "onProgress")},
      {"update_download", {{"onProgress", 7}},
       invalid_prefix("update_download", "onProgress") + "expected a channel"},
      {"update_download", {{"progress", 7}}, missing("update_download", "onProgress")},
      // keys a command does not use are ignored
      {"tree_get", {{"path", 1}, {"extra", "x"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    auto answer = call(c.command, c.args);
    if (c.error.empty()) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(*answer, c.answer);
    } else if (c.prefix) {
      ASSERT_FALSE(answer) << answer->dump();
      EXPECT_EQ(answer.error().rfind(c.error, 0), 0u) << answer.error();
      EXPECT_GT(answer.error().size(), c.error.size()) << "the decoding error follows";
    } else {
      ASSERT_FALSE(answer) << answer->dump();
      EXPECT_EQ(answer.error(), c.error);
    }
  }
  EXPECT_EQ(ok("tree_get"), nullptr) << "no refused call started a scan";

  host.channel_keys.insert("onProgress");
  EXPECT_EQ(rejected("update_download", {{"onProgress", {{"id", 1}}}}), "update_failed");
}

TEST_F(RouterTest, ArgumentsNestedDeeperThanAMessageMayBeAreRefusedBeforeAnyBodyRuns) {
  // `depth` levels of arrays, built by parsing, which does not recurse.
  auto nested = [](std::size_t depth) {
    return json::parse(std::string(depth, '[') + std::string(depth, ']'));
  };
  // Deep enough to overflow the stack were it copied or written level by level.
  for (const auto& [name, key] : std::vector<std::pair<const char*, const char*>>{
           {"analytics_track", "event"}, {"tree_get", "x"}, {"ai_insights", "request"},
           {"trash_items", "paths"}}) {
    SCOPED_TRACE(name);
    json args = json::object();
    args[key] = nested(100'000);
    EXPECT_EQ(rejected(name, args), shell::kMessageTooDeep);
  }
  // The message around the arguments is one level: 127 levels of them fit.
  json fits = json::object();
  fits["x"] = nested(126);
  EXPECT_EQ(ok("tree_get", fits), nullptr);
  json deeper = json::object();
  deeper["x"] = nested(127);
  EXPECT_EQ(rejected("tree_get", deeper), shell::kMessageTooDeep);
}

TEST_F(RouterTest, TextsLongerThanTheirKindCanBeAreRefusedWithoutQuotingThem) {
  const std::string path(PATH_MAX, '/');  // one byte more than any path
  const std::string label(2 * PATH_MAX + 1, 't');
  const std::string version(129, '1');
  auto too_long = [](std::string_view command, std::string_view key, std::size_t max) {
    return invalid_prefix(command, key) + "a text longer than " + std::to_string(max) + " bytes";
  };
  const std::size_t kPath = PATH_MAX - 1, kLabel = 2 * PATH_MAX;
  struct Case {
    const char* command;
    json args;
    const char* key;
    std::size_t max;
  };
  const Case cases[] = {
      {"tree_initialize", {{"path", path}}, "path", kPath},
      {"tree_rescan_subtree", {{"path", path}}, "path", kPath},
      {"tree_unreadable", {{"path", path}}, "path", kPath},
      {"saved_access_save", {{"path", path}}, "path", kPath},
      {"open_path", {{"path", path}}, "path", kPath},
      {"item_actions", {{"path", path}}, "path", kPath},
      {"open_managed", {{"path", path}}, "path", kPath},
      {"preview_path", {{"path", path}}, "path", kPath},
      {"trash_check", {{"path", path}}, "path", kPath},
      {"trash_items", {{"paths", {"/a", path}}}, "paths", kPath},
      {"ai_set_excluded", {{"path", path}, {"excluded", true}}, "path", kPath},
      {"open_remover", {{"app", label}}, "app", kLabel},
      {"update_settings_menu", {{"title", "t"}, {"menuTitle", label}}, "menuTitle", kLabel},
      {"update_settings_menu", {{"title", "t"}, {"menuTitle", "m"}, {"updatesTitle", label}},
       "updatesTitle", kLabel},
      {"send_scan_notification", {{"title", "t"}, {"body", label}}, "body", kLabel},
      {"update_dismiss", {{"version", version}}, "version", 128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(rejected(c.command, c.args), too_long(c.command, c.key, c.max));
  }

  // At the limit a text is taken.
  EXPECT_EQ(ok("trash_check", {{"path", "/" + std::string(kPath - 1, 'p')}}),
            (ordered_json{{"code", "not_in_scan"}}));
  EXPECT_EQ(ok("update_dismiss", {{"version", std::string(128, '1')}}), nullptr);
  EXPECT_EQ(updates::load(host.app_data_dir()).dismissed, std::string(128, '1'));

  // Huge ones neither reach the state file nor come back in the answer.
  json huge_version = json::object();
  huge_version["version"] = std::string(50'000'000, '9');
  EXPECT_EQ(rejected("update_dismiss", huge_version), too_long("update_dismiss", "version", 128));
  EXPECT_LT(std::filesystem::file_size(host.app_data_dir() + "/updates.json"), 1024u);
  EXPECT_EQ(updates::load(host.app_data_dir()).dismissed, std::string(128, '1'));
  json huge_paths = json::object();
  huge_paths["paths"] = json::array();
  huge_paths["paths"].push_back(std::string(100'000'000, 'p'));
  EXPECT_EQ(rejected("trash_items", huge_paths), too_long("trash_items", "paths", kPath));
}

TEST_F(RouterTest, DecodingErrorsQuoteAtMostAShortPieceOfTheInput) {
  const std::string name(1'000'000, 'n');
  for (const json& event : {json{{"name", name}}, json{{"name", "app_started"}, {name, 1}}}) {
    const std::string error = rejected("analytics_track", {{"event", event}});
    EXPECT_EQ(error.rfind(invalid_prefix("analytics_track", "event"), 0), 0u) << error.substr(0, 200);
    EXPECT_LT(error.size(), 1024u) << error.substr(0, 200);
    EXPECT_NE(error.find("nnnn\xE2\x80\xA6"), std::string::npos) << error.substr(0, 400);
  }
}

TEST_F(RouterTest, StateThatWasNeverStoredIsRefusedNamingArgumentAndCommand) {
  RecordingHost bare;
  auto refused = [&](std::string_view name, const json& args) {
    auto answer = router.call(name, args, bare);
    EXPECT_TRUE(answer && !*answer) << name;
    return answer && !*answer ? answer->error() : std::string();
  };
  EXPECT_EQ(refused("tree_get", json::object()),
            "command tree_get needs state `api`, which was never stored");
  EXPECT_EQ(refused("tree_initialize", {{"path", "/"}}),
            "command tree_initialize needs state `api`, which was never stored");
  EXPECT_EQ(refused("trash_items", {{"paths", json::array()}}),
            "command trash_items needs state `api`, which was never stored");
  // Commands that use no shared object still answer.
  auto snapshots = router.call("time_machine_snapshots", json::object(), bare);
  ASSERT_TRUE(snapshots && *snapshots);
  EXPECT_EQ((*snapshots)->dump(), R"({"names":[],"purgeable_bytes":null})");
  auto restored = router.call("saved_access_restore", json::object(), bare);
  ASSERT_TRUE(restored && *restored);
  EXPECT_EQ((*restored)->dump(), R"({"last":null,"paths":[]})");
}

TEST_F(RouterTest, SetAppThemeChoosesDarkLightOrTheDesktop) {
  struct Case {
    json args;
    std::optional<bool> dark;
  };
  const std::vector<Case> cases{
      {json::object(), std::nullopt},
      {{{"theme", nullptr}}, std::nullopt},
      {{{"theme", "dark"}}, true},
      {{{"theme", "DARK"}}, true},
      {{{"theme", "Dark"}}, true},
      {{{"theme", "DAR\u212A"}}, true},  // KELVIN SIGN lower-cases to "k"
      {{{"theme", "light"}}, false},
      {{{"theme", "midnight"}}, false},
      {{{"theme", " dark"}}, false},
      {{{"theme", ""}}, false},
      {{{"theme", std::string("dark\0x", 6)}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    host.themes.clear();
    EXPECT_EQ(ok("set_app_theme", c.args), nullptr);
    ASSERT_EQ(host.themes.size(), 1u);
    EXPECT_EQ(host.themes[0], c.dark);
  }
  host.themes.clear();
  for (const json& other : {json(1), json(true), json::object(), json::array({"dark"})}) {
    EXPECT_EQ(rejected("set_app_theme", {{"theme", other}})
                  .rfind(invalid_prefix("set_app_theme", "theme"), 0),
              0u);
  }
  EXPECT_TRUE(host.themes.empty()) << "a refused call changes nothing";
}

TEST_F(RouterTest, IsSandboxedFollowsThePresenceOfTheVariable) {
  {
    test::ScopedEnv env("APP_SANDBOX_CONTAINER_ID", nullptr);
    EXPECT_EQ(ok("is_sandboxed"), false);
  }
  {
    test::ScopedEnv env("APP_SANDBOX_CONTAINER_ID", "");
    EXPECT_EQ(ok("is_sandboxed"), true) << "an empty value counts as present";
  }
  {
    test::ScopedEnv env("APP_SANDBOX_CONTAINER_ID", "com.quillmere");
    EXPECT_EQ(ok("is_sandboxed"), true);
  }
}

TEST_F(RouterTest, TheShellsOwnBodies) {
  EXPECT_EQ(ok("request_review"), nullptr);
  EXPECT_EQ(ok("style_delete_menu", {{"rid", 12}}), nullptr);
  EXPECT_EQ(rejected("open_notification_settings"), "unsupported");
  EXPECT_EQ(ok("request_notification_permission"), "granted");
  EXPECT_EQ(ok("notification_permission"), "granted");
}

TEST_F(RouterTest, AnalyticsCommandsNeedTheAnalyticsObject) {
  RecordingHost bare;
  for (const auto& [name, args] :
       std::vector<std::pair<const char*, json>>{{"analytics_status", json::object()},
                                                 {"analytics_set_enabled", {{"enabled", true}}},
                                                 {"analytics_track", {{"event", {{"name", "app_started"}}}}}}) {
    auto answer = router.call(name, args, bare);
    ASSERT_TRUE(answer);
    ASSERT_FALSE(*answer);
    EXPECT_EQ(answer->error(),
              std::string("command ") + name + " needs state `analytics`, which was never stored");
  }
}

TEST_F(RouterTest, AnalyticsStatusAndSwitch) {
  EXPECT_EQ(ok("analytics_status").dump(), R"({"enabled":false,"configured":false})")
      << "the disabled object";
  EXPECT_EQ(rejected("analytics_set_enabled", {{"enabled", true}}),
            "couldn't save analytics preference");

  test::TempDir dir;
  const std::string data = dir / "data";
  const auto identity = *analytics::Identity::load_or_create(data);
  host.store(std::make_shared<analytics::Analytics>(
      std::vector<std::shared_ptr<analytics::Provider>>{std::make_shared<test::FakeProvider>()},
      identity, data, "direct"));
  EXPECT_EQ(ok("analytics_status").dump(), R"({"enabled":true,"configured":true})");
  EXPECT_EQ(ok("analytics_set_enabled", {{"enabled", false}}), nullptr);
  EXPECT_EQ(ok("analytics_status").dump(), R"({"enabled":false,"configured":true})");
  EXPECT_EQ(test::read_text(data + "/analytics.json"),
            R"({"installation_id":")" + identity.installation_id.to_string() + R"(","enabled":false})");
  EXPECT_EQ(rejected("analytics_set_enabled", {{"enabled", 1}}).rfind(
                invalid_prefix("analytics_set_enabled", "enabled"), 0),
            0u);
  // A data folder gone (a file in its place, which stops root too).
  std::filesystem::rename(data, dir / "moved");
  std::ofstream(data) << "not a folder";
  EXPECT_EQ(rejected("analytics_set_enabled", {{"enabled", true}}),
            "couldn't save analytics preference");
}

TEST_F(RouterTest, AnalyticsTrackRecordsWhatReadsAsAnEventAndOnlyWhileOn) {
  auto provider = std::make_shared<test::FakeProvider>();
  auto analytics = test::enabled_analytics({provider});
  host.store(analytics);
  EXPECT_EQ(ok("analytics_track", {{"event", {{"name", "screen_viewed"},
                                              {"properties", {{"screen", "results"}}}}}}),
            nullptr);
  EXPECT_EQ(rejected("analytics_track",
                     {{"event", {{"name", "screen_viewed"}, {"properties", {{"screen", "nowhere"}}}}}})
                .rfind(invalid_prefix("analytics_track", "event"), 0),
            0u);
  EXPECT_EQ(rejected("analytics_track", {{"event", {{"name", "app_started"}, {"extra", 1}}}})
                .rfind(invalid_prefix("analytics_track", "event"), 0),
            0u);
  analytics->enabled->store(false);
  EXPECT_EQ(ok("analytics_track", {{"event", {{"name", "app_started"}}}}), nullptr);
  EXPECT_EQ(provider->names(), (std::vector<std::string>{"screen_viewed"}));
}

TEST_F(RouterTest, WindowAndNotificationCommandsNeedTheApplication) {
  EXPECT_EQ(rejected("open_settings"), no_application("open_settings"));
  EXPECT_EQ(rejected("send_scan_notification", {{"title", "t"}, {"body", "b"}}),
            no_application("send_scan_notification"));
  // Their own arguments are decoded first.
  EXPECT_EQ(rejected("send_scan_notification", {{"title", "t"}}),
            missing("send_scan_notification", "body"));
  EXPECT_EQ(rejected("send_scan_notification", {{"title", 1}, {"body", "b"}})
                .rfind(invalid_prefix("send_scan_notification", "title"), 0),
            0u);
}

TEST_F(RouterTest, ItemCommandsAnswerFromTheFacadesScan) {
  auto disk = std::make_shared<test::FakeFs>();
  disk->add_dir("/r/lib/steamapps/common/Game");
  disk->add_file("/r/lib/steamapps/appmanifest_4.acf", 4096);
  disk->add_dir("/r/docs");
  auto items = std::make_shared<api::Api>(disk);
  auto built = disk::TreeBuilder::blocking_builder("/r", disk);
  ASSERT_TRUE(built) << built.error().display();
  items->builder.store(std::make_shared<std::shared_ptr<disk::TreeBuilder>>(*built));
  RecordingHost item_host;
  item_host.store(items);
  auto answer = [&](std::string_view name, const json& args) {
    return router.call(name, args, item_host).value();
  };

  EXPECT_EQ(answer("item_actions", {{"path", "/r/lib/steamapps/common/Game"}})->dump(),
            R"({"can_preview":false,"managed_by":"Steam"})");
  EXPECT_EQ(answer("item_actions", {{"path", "/r/docs"}})->dump(),
            R"({"can_preview":false,"managed_by":null})");
  EXPECT_EQ(answer("item_actions", {{"path", "/r/none"}}).error(), "preview_unavailable");
  EXPECT_EQ(answer("preview_path", {{"path", "/r/docs"}}).error(), "preview_unavailable");
  EXPECT_EQ(answer("open_managed", {{"path", "/r/docs"}}).error(), "managed_unavailable");
  EXPECT_EQ(*answer("open_managed", {{"path", "/r/lib/steamapps/common/Game"}}), nullptr);
  EXPECT_EQ(*answer("open_remover", {{"app", "Steam"}}), nullptr);
  EXPECT_EQ(answer("open_remover", {{"app", "Xcode"}}).error(), "managed_unavailable");
  EXPECT_EQ(*answer("open_path", {{"path", "/r/docs"}}), nullptr);
  EXPECT_EQ(answer("open_path", {{"path", "docs"}}).error(),
            "only absolute paths and web addresses can be opened");
  EXPECT_EQ(disk->opened(), (std::vector<std::string>{std::string(fs::STEAM_LIBRARY_LINK),
                                                      std::string(fs::STEAM_LIBRARY_LINK),
                                                      "/r/docs"}));
  EXPECT_EQ(answer("open_remover", json::object()).error(), missing("open_remover", "app"));
  EXPECT_EQ(answer("item_actions", {{"path", 3}}).error().rfind(
                invalid_prefix("item_actions", "path"), 0),
            0u);
}

// The folder dialog's answer reaches the page as text, U+FFFD for a byte
// that is not UTF-8; passed on, it scans the folder the dialog answered.
TEST_F(RouterTest, AScanOfTheFolderDialogsAnswerTakesItsBytes) {
  const std::string f = "\xEF\xBF\xBD";
  test::TempDir dir;
  dir.write("caf\xe9/big", 30000);
  dir.write("caf" + f + "/small", 1000);  // reads the same
  const std::string text = dir / "caf" + f;
  EXPECT_EQ(rejected("tree_initialize", {{"path", text}}), "same_name") << "typed: two folders";
  host.picked.emplace(text, dir / "caf\xe9");
  EXPECT_EQ(ok("tree_initialize", {{"path", text}}), nullptr);
  EXPECT_EQ(facade->current_builder()->root_path(), dir / "caf\xe9");
  // The scan runs on in the background: it ends before its folder goes.
  ordered_json state;
  EXPECT_TRUE(test::eventually([&] {
    state = ok("tree_get");
    return state.is_object() && state["completed"] == true;
  })) << "the scan did not end";
  if (state.is_object() && state["completed"] == true) {
    EXPECT_GE(state["tree"]["total_size"].get<std::uint64_t>(), 30000u);
  }
}

TEST_F(RouterTest, UpdateCommandsReachTheStoredUpdateState) {
  test::ScopedEnv sandbox("APP_SANDBOX_CONTAINER_ID", nullptr);
  test::ScopedEnv appimage("APPIMAGE", nullptr);
  const json progress = {{"onProgress", {{"id", 1}}}};

  // Without the update state, each command names what it lacks.
  RecordingHost bare;
  bare.channel_keys.insert("onProgress");
  for (const auto& [name, args] : std::vector<std::pair<const char*, json>>{
           {"update_check", {{"manual", true}}},
           {"update_download", progress},
           {"update_dismiss", {{"version", "1.2.3"}}},
           {"update_restart", json::object()}}) {
    auto answer = router.call(name, args, bare);
    ASSERT_TRUE(answer && !*answer) << name;
    EXPECT_EQ(answer->error(),
              "command " + std::string(name) + " needs state `updates`, which was never stored");
  }

  RecordingHost with_restart;
  std::vector<std::string> restarts;
  updates::Updates::Options options;  // a build without an update endpoint
  options.restart = [&](const std::string& program) { restarts.push_back(program); };
  with_restart.store(std::make_shared<updates::Updates>(std::move(options)));
  with_restart.channel_keys.insert("onProgress");
  auto answer = [&](std::string_view name, const json& args) {
    auto a = router.call(name, args, with_restart);
    EXPECT_TRUE(a) << name;
    return a ? *a : lib::Answer(std::unexpected(std::string("not found")));
  };

  EXPECT_EQ(answer("update_check", {{"manual", true}})->dump(), R"({"status":"disabled"})");
  EXPECT_EQ(answer("update_download", progress), lib::Answer(std::unexpected(std::string("update_failed"))));
  EXPECT_EQ(answer("update_dismiss", {{"version", 1}}).error().rfind(
                invalid_prefix("update_dismiss", "version"), 0),
            0u);
  // A dismissal lands in the application-data folder.
  EXPECT_EQ(*answer("update_dismiss", {{"version", "1.2.3"}}), nullptr);
  EXPECT_EQ(updates::load(with_restart.app_data_dir()).dismissed, "1.2.3");

  EXPECT_EQ(*answer("update_restart", json::object()), nullptr);
  EXPECT_EQ(restarts, std::vector<std::string>{""});
}

TEST_F(RouterTest, AScanRoutedByNameKeepsTheReplysFieldOrder) {
  test::TempDir dir;
  const std::string root = dir.mkdir("tree");
  dir.write("tree/a/f", 20000);
  dir.write("tree/g", 9000);

  EXPECT_EQ(ok("scan_progress_bytes"), 0);
  EXPECT_EQ(ok("tree_initialize", {{"path", root}}), nullptr);
  ordered_json state;
  test::eventually([&] {
    state = ok("tree_get");
    return state.is_object() && state["completed"] == true;
  });
  ASSERT_EQ(state["completed"], true) << "the scan did not end";

  std::vector<std::string> keys;
  for (auto it = state.begin(); it != state.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"completed", "error", "error_reason", "error_os_code",
                                            "tree", "scan_measurements", "drive_kind", "storage",
                                            "storage_pending"}));
  EXPECT_EQ(state.dump().rfind(R"({"completed":true,"error":null,)", 0), 0u);
  EXPECT_EQ(state["tree"]["name"], root);
  const std::uint64_t total = state["tree"]["total_size"];
  EXPECT_GT(total, 29000u);
  EXPECT_EQ(ok("scan_progress_bytes"), total);
  EXPECT_EQ(ok("tree_unreadable"), ordered_json::array());
}

// Another run keeps the lock of the hide list for good (hung or stopped in
// the middle of a change). Only a hide waits for it, and not for long: the
// list, the exclusion test, the trash rules (which read where the list
// lies) and the scan's commands answer as usual, on more calls than there
// are task workers, and the hide answers its error.
TEST_F(RouterTest, AListLockHeldForGoodHoldsUpOnlyTheHideAndThatNotForLong) {
  test::TempDir dir;
  const std::string root = dir.mkdir("tree");
  dir.write("tree/a/f", 20000);
  const std::string data = dir.mkdir("data");
  facade->preferences.configure(data);
  ASSERT_EQ(ok("tree_initialize", {{"path", root}}), nullptr);
  ASSERT_TRUE(test::eventually([&] {
    const ordered_json state = ok("tree_get");
    return state.is_object() && state["completed"] == true;
  }));

  test::HeldLock held(data + "/" + suggestion_preferences::Preferences::kFile);
  ASSERT_TRUE(held.held());
  test::LogCapture log("quillmere::suggestion_preferences");
  constexpr std::size_t kWorkers = 4;
  std::atomic<bool> hide_started = false, hide_answered = false;
  std::string hide_error;  // written before hide_answered
  std::atomic<std::size_t> answered = 0;
  std::size_t calls = 0;
  {
    shell::TaskPool pool(kWorkers);
    // Lets go of the lock before the pool waits for its workers, whatever
    // happened: a worker stuck on it would hold the test for good.
    struct Release {
      test::HeldLock& held;
      ~Release() { held.release(); }
    } release{held};
    const auto spawn = [&](std::string_view name, json args) {
      ++calls;
      pool.spawn([&, name, args] {
        if (router.call(name, args, host)) ++answered;
      });
    };
    pool.spawn([&] {
      hide_started = true;
      auto answer = router.call("ai_set_excluded", {{"path", root + "/a"}, {"excluded", true}}, host);
      hide_error = !answer ? "not found" : *answer ? "done" : answer->error();
      hide_answered = true;
    });
    ASSERT_TRUE(test::eventually([&] { return hide_started.load(); }));
    for (std::size_t k = 0; k < 3 * kWorkers; ++k) {
      spawn("ai_exclusions", json::object());
      spawn("trash_check", {{"path", root + "/a"}});
      ++calls;
      pool.spawn([&] {
        if (!facade->preferences.excludes(root + "/a")) ++answered;
      });
    }
    spawn("tree_get", json::object());
    spawn("volumes_list", json::object());
    EXPECT_TRUE(test::eventually([&] { return answered == calls; }, std::chrono::seconds(30)))
        << answered << " of " << calls << " calls answered";
    EXPECT_TRUE(test::eventually([&] { return hide_answered.load(); },
                                 util::kOwnFileLockWait + std::chrono::seconds(30)));
  }
  EXPECT_EQ(hide_error, "ai_exclusion_failed");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"warning couldn't hide " + root +
                                                  "/a: couldn't lock " + data +
                                                  ": another change still held it after 5 s"});
}

// The data folder on a drive that answers, slowly: each flush of written
// data to it takes 1.5 s, as on a busy hard disk or a USB stick. Analytics
// sets its identity up there at start and is on; hides sent one after
// another as fast as the page can, each while the ones before it are still
// being written, all land; so does a dismissal after them.
TEST_F(RouterTest, OwnFilesOnASlowDriveAllLand) {
  test::SlowMount slow(std::chrono::milliseconds(1500));
  if (!slow.mounted()) GTEST_SKIP() << slow.why();
  test::TempDir dir;
  // Folders of the scan to hide, besides <tree>/a.
  dir.write("tree/b/f", 20000);
  dir.write("tree/c/f", 20000);
  const auto [root, data] = scanned_with_data_link(dir);
  ASSERT_FALSE(HasFailure());
  std::filesystem::remove(data);
  std::filesystem::create_directory_symlink(slow.path(), data);
  host.data_dir_at = data;
  test::LogCapture hides("quillmere::suggestion_preferences");
  test::LogCapture dismissals("quillmere::updates");
  test::LogCapture set_up("quillmere::analytics");

  // Start-up, with an analytics key: the identity file is made and flushed.
  host.store(analytics::Analytics::configured(
      {"key", "https://127.0.0.1:9", data, {}, false, std::chrono::milliseconds(10'000)}));
  EXPECT_EQ(ok("analytics_status").dump(), R"({"enabled":true,"configured":true})")
      << testing::PrintToString(set_up.lines());
  EXPECT_GE(slow.flushes(), 1) << "the identity was flushed to the slow drive";

  const std::vector<std::string> hidden{root + "/a", root + "/b", root + "/c"};
  std::mutex mutex;
  std::vector<std::string> answers;
  {
    shell::TaskPool pool(4);
    for (const auto& path : hidden) {
      pool.spawn([&, path] {
        auto answer = router.call("ai_set_excluded", {{"path", path}, {"excluded", true}}, host);
        const std::string text = !answer ? "not found" : *answer ? "listed" : answer->error();
        std::lock_guard lock(mutex);
        answers.push_back(text);
      });
    }
    const auto answered = [&] {
      std::lock_guard lock(mutex);
      return answers.size();
    };
    EXPECT_TRUE(test::eventually([&] { return answered() == hidden.size(); },
                                 util::kOwnFileChangeLimit + std::chrono::seconds(30)));
  }
  EXPECT_EQ(answers, std::vector<std::string>(hidden.size(), "listed"));
  EXPECT_EQ(hides.lines(), std::vector<std::string>{}) << testing::PrintToString(hides.lines());
  EXPECT_EQ(ok("ai_exclusions"), ordered_json(hidden));

  EXPECT_EQ(ok("update_dismiss", {{"version", "2.0.0"}}), nullptr);
  EXPECT_EQ(dismissals.lines(), std::vector<std::string>{});
  EXPECT_NE(test::read_text(slow.backing() + "/updates.json").find(R"("2.0.0")"), std::string::npos)
      << test::read_text(slow.backing() + "/updates.json");
  EXPECT_EQ(ok("analytics_status").dump(), R"({"enabled":true,"configured":true})");
}

// The data folder on a drive that stopped answering after the list was
// read: dismissals and hides answer within their limit, or at once while an
// earlier change of their file hangs, and the other commands answer
// meanwhile, on more calls than there are task workers.
TEST_F(RouterTest, OwnFilesOnADeadDriveHoldNoWorkerForLong) {
  test::DeadMount dead;
  if (!dead.mounted()) GTEST_SKIP() << dead.why();
  test::TempDir dir;
  const auto [root, data] = scanned_with_data_link(dir);
  ASSERT_FALSE(HasFailure());
  std::filesystem::remove(data);
  std::filesystem::create_directory_symlink(dead.path(), data);
  host.data_dir_at = data;

  test::LogCapture hides("quillmere::suggestion_preferences");
  test::LogCapture dismissals("quillmere::updates");
  // Each change says why it failed: it took too long, or one before it
  // still hangs.
  struct Refusals {
    test::LogCapture& log;
    std::string late;     // the first change, given up at its limit
    std::string at_once;  // how those after it begin
  };
  const auto refusals = [&](test::LogCapture& log, const std::string& refusal,
                            const std::string& file) {
    const std::string doing = "changing " + data + "/" + file;
    return Refusals{log, refusal + util::took_longer(doing, util::kOwnFileChangeLimit),
                    refusal + doing + " gave up at once: an earlier one has been stuck for "};
  };
  const Refusals logs[] = {
      refusals(dismissals, "error couldn't save update state: ", "updates.json"),
      refusals(hides, "warning couldn't hide " + root + "/a: ", "excluded-suggestions.json"),
  };
  const auto given_up = [&] {
    for (const auto& l : logs) {
      const auto lines = l.log.lines();
      if (std::find(lines.begin(), lines.end(), l.late) != lines.end()) return true;
    }
    return false;
  };
  constexpr std::size_t kWorkers = 4;
  std::mutex mutex;
  std::map<std::string, std::vector<std::string>> answers;  // by command
  std::size_t others_answered = 0;  // commands that need no file of the dead drive
  std::size_t calls = 0;
  const auto answered = [&] {
    std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (const auto& [name, list] : answers) n += list.size();
    return n;
  };
  {
    shell::TaskPool pool(kWorkers);
    // Lets go of the drive before the pool waits for its workers, whatever
    // happened: a worker stuck on it would hold the test for good.
    struct Release {
      test::DeadMount& dead;
      ~Release() { dead.abort(); }
    } release{dead};
    const auto spawn = [&](std::string name, json args) {
      ++calls;
      pool.spawn([&, name, args] {
        auto answer = router.call(name, args, host);
        const std::string text = !answer ? "not found" : *answer ? (*answer)->dump() : answer->error();
        std::lock_guard lock(mutex);
        answers[name].push_back(text);
        if (name != "update_dismiss" && name != "ai_set_excluded") ++others_answered;
      });
    };
    for (std::size_t k = 0; k < 2 * kWorkers; ++k) {
      spawn("update_dismiss", {{"version", "2.0.0"}});
      spawn("ai_set_excluded", {{"path", root + "/a"}, {"excluded", true}});
    }
    for (std::size_t k = 0; k < 2 * kWorkers; ++k) {
      spawn("ai_exclusions", json::object());
      spawn("tree_get", json::object());
      spawn("volumes_list", json::object());
    }
    // The other commands are answered while the first changes still hang:
    // the changes queued after those hold no worker for their whole limit.
    const auto others = [&] {
      std::lock_guard lock(mutex);
      return others_answered;
    };
    EXPECT_TRUE(test::eventually([&] { return others() == 3 * 2 * kWorkers || given_up(); },
                                 util::kOwnFileChangeLimit + std::chrono::seconds(30)));
    EXPECT_FALSE(given_up()) << others() << " of " << 3 * 2 * kWorkers
                             << " other commands answered when the first changes gave up";
    EXPECT_TRUE(test::eventually([&] { return answered() == calls; },
                                 util::kOwnFileChangeLimit + std::chrono::seconds(30)))
        << answered() << " of " << calls << " calls answered";
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(answers["update_dismiss"], std::vector<std::string>(2 * kWorkers, "null"));
  EXPECT_EQ(answers["ai_set_excluded"],
            std::vector<std::string>(2 * kWorkers, "ai_exclusion_failed"));
  EXPECT_EQ(answers["ai_exclusions"], std::vector<std::string>(2 * kWorkers, "[]"));
  for (const auto& l : logs) {
    const auto lines = l.log.lines();
    EXPECT_EQ(lines.size(), 2 * kWorkers) << testing::PrintToString(lines);
    EXPECT_NE(std::find(lines.begin(), lines.end(), l.late), lines.end())
        << testing::PrintToString(lines);
    for (const auto& line : lines)
      EXPECT_TRUE(line == l.late || line.starts_with(l.at_once)) << line;
  }
}

// Bursts of the page's commands while the data folder's drive has stopped
// answering: each trash check answers within its limit, and at once once one
// is stuck on the folder; every other command is answered while the first
// ones still hang; and the dead folder holds one thread for each thing done
// to it, however many commands come.
TEST_F(RouterTest, BurstsAgainstADeadDataFolderAreAnsweredInTimeWithBoundedThreads) {
  test::DeadMount dead;
  if (!dead.mounted()) GTEST_SKIP() << dead.why();
  test::TempDir dir;
  const auto [root, data] = scanned_with_data_link(dir);
  ASSERT_FALSE(HasFailure());
  // Long enough that the checks queued behind the first one give up well
  // before it does.
  const auto check_limit = util::kStuckAfter + test::scaled(std::chrono::milliseconds(3000));
  facade->listing_timeout_ms = static_cast<std::uint64_t>(check_limit.count());
  const std::string item = root + "/a";
  const std::string live_check = ok("trash_check", {{"path", item}}).dump();
  std::filesystem::remove(data);
  std::filesystem::create_directory_symlink(dead.path(), data);
  host.data_dir_at = data;

  const auto thread_names = [] {
    std::string names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      std::getline(comm, name);
      std::ifstream syscall(task.path() / "syscall");
      std::string number;
      syscall >> number;
      names += name + "(" + number + ") ";
    }
    return names;
  };
  // Threads inside a system call other than a wait of their own (a futex,
  // a poll, a sleep): on the dead drive, as the only other calls here are
  // short.
  const auto in_the_drive = [] {
    // This machine's numbers of those waits; some have no older form here.
    static const std::set<std::string> waits{
        std::to_string(SYS_futex),       std::to_string(SYS_ppoll),
        std::to_string(SYS_epoll_pwait), std::to_string(SYS_clock_nanosleep),
        std::to_string(SYS_nanosleep),
#ifdef SYS_poll
        std::to_string(SYS_poll),
#endif
#ifdef SYS_epoll_wait
        std::to_string(SYS_epoll_wait),
#endif
    };
    long n = 0;
    const std::string me = std::to_string(::gettid());
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      if (task.path().filename() == me) continue;  // reading these files
      std::ifstream syscall(task.path() / "syscall");
      std::string number;
      syscall >> number;
      if (number != "running" && !waits.contains(number)) ++n;
    }
    return n;
  };
  using Clock = std::chrono::steady_clock;
  struct Kind {
    std::string name;
    json args;
    bool dead_folder;  // needs a file or folder of the dead drive
  };
  const std::vector<Kind> kinds{
      {"trash_check", {{"path", item}}, true},
      {"ai_set_excluded", {{"path", item}, {"excluded", true}}, true},
      {"update_dismiss", {{"version", "2.0.0"}}, true},
      {"volumes_list", json::object(), false},
      {"tree_get", json::object(), false},
      {"ai_exclusions", json::object(), false},
      {"item_actions", {{"path", item}}, false},
      {"scan_progress_bytes", json::object(), false},
      {"trash_summary", json::object(), false},
      {"analytics_status", json::object(), false},
  };
  struct Answered {
    std::string name;
    std::string text;
    Clock::time_point started;
    Clock::time_point done;
  };
  constexpr std::size_t kWorkers = 4;
  constexpr std::size_t kEach = 100;
  std::mutex mutex;
  std::vector<Answered> answered;
  {
    shell::TaskPool pool(kWorkers);
    // Lets go of the drive before the pool waits for its workers, whatever
    // happened: a worker stuck on it would hold the test for good.
    struct Release {
      test::DeadMount& dead;
      ~Release() { dead.abort(); }
    } release{dead};
    const auto before = test::thread_count();
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      {
        std::lock_guard lock(mutex);
        answered.clear();
      }
      const auto burst = Clock::now();
      for (std::size_t k = 0; k < kEach; ++k) {
        for (const auto& kind : kinds) {
          pool.spawn([&, kind] {
            const auto started = Clock::now();
            auto answer = router.call(kind.name, kind.args, host);
            const std::string text =
                !answer ? "not found" : *answer ? (*answer)->dump() : answer->error();
            std::lock_guard lock(mutex);
            answered.push_back({kind.name, text, started, Clock::now()});
          });
        }
      }
      const auto count = [&] {
        std::lock_guard lock(mutex);
        return answered.size();
      };
      ASSERT_TRUE(test::eventually([&] { return count() == kEach * kinds.size(); },
                                   util::kOwnFileChangeLimit + check_limit + 10s))
          << count() << " of " << kEach * kinds.size() << " answered";
      std::lock_guard lock(mutex);
      std::map<std::string, std::size_t> by_name;
      for (const auto& a : answered) {
        ++by_name[a.name];
        const auto took = a.done - a.started;
        if (a.name == "trash_check") {
          EXPECT_EQ(a.text, live_check);
          EXPECT_LT(took, check_limit + test::scaled(1s)) << "a trash check outlived its limit";
          // The folder is known to be stuck: no check waits for it again.
          if (round == 1) {
            EXPECT_LT(took, test::scaled(util::kStuckAfter)) << "a trash check waited again";
          }
        }
        const bool dead_folder =
            std::any_of(kinds.begin(), kinds.end(),
                        [&](const Kind& k) { return k.name == a.name && k.dead_folder; });
        // Answered while the first trash check still hung on the folder.
        if (!dead_folder) {
          EXPECT_LT(a.done - burst, check_limit) << a.name << " answered " << a.text << " late";
        }
      }
      for (const auto& kind : kinds) EXPECT_EQ(by_name[kind.name], kEach) << kind.name;
      // One thread each in the drive for what the burst asks of it: the data
      // folder's resolution, and the changes of the hide list and of the
      // update state; besides them, each worker may have made its own
      // folder-reader, idle between its reads.
      EXPECT_LE(in_the_drive(), 3) << thread_names();
      EXPECT_LE(test::thread_count() - before, 3 + static_cast<long>(kWorkers))
          << "after " << (round + 1) * kEach * kinds.size() << " commands: " << thread_names();
      std::cout << "threads after " << (round + 1) * kEach * kinds.size()
                << " commands: " << test::thread_count() << " (" << test::thread_count() - before
                << " more than before the bursts)\n";
    }
  }
}

}  // namespace
