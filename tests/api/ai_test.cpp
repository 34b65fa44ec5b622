// The AI assistant's entry points on the facade and its commands, over
// FakeFs scans: which requests are refused and in what order, the checks an
// explanation makes before asking the engine, the drive it describes, the
// action fields of the reply's rows, and the hidden-paths list.
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <stdexcept>

#include "ai/records.h"
#include "api/args.h"
#include "api/trash_commands.h"
#include "harness.h"
#include "suggestion_preferences/preferences.h"
#include "support/https_server.h"

namespace {

using namespace api_test;

constexpr std::uint64_t KiB = 1024;

constexpr std::uint64_t MiB = 1024 * KiB;

// FakeFs whose network query throws for one path, as a fault deep inside a
// request would, and whose listings can all fail.
class ThrowingFs : public test::FakeFs {
 public:
  std::optional<bool> is_network(const std::string& path) const override {
    if (path == throw_for) throw std::runtime_error("broken");
    return FakeFs::is_network(path);
  }
  err::Result<std::vector<fs::DirEntry>> read_dir(const std::string& path) const override {
    if (fail_listings) return err::fail_errno(EACCES);
    return FakeFs::read_dir(path);
  }
  std::string throw_for;
  std::atomic<bool> fail_listings = false;
};

// /r: a/f, a/b/g, h, a Steam library with one game; home is /r. Files of
// 100 MiB are items of the tree of their own, smaller ones only counted.
std::shared_ptr<ThrowingFs> small_tree() {
  auto fs = std::make_shared<ThrowingFs>();
  fs->add_file("/r/a/f", 100 * MiB);
  fs->add_file("/r/a/b/g", 4 * KiB);
  fs->add_file("/r/h", 100 * MiB);
  fs->add_file("/r/steamapps/appmanifest_70.acf", 4 * KiB);
  fs->add_file("/r/steamapps/common/Game/data.pak", 64 * KiB);
  return fs;
}

// A facade that finds its home at `home`, scanned at /r.
struct Scanned {
  explicit Scanned(std::shared_ptr<ThrowingFs> file_system, std::optional<std::string> home = "/r",
                   ai::provider::Settings service = {})
      : fs(std::move(file_system)), h(fs, std::move(service)) {
    h.api->find_home = [home] { return home; };
    EXPECT_EQ(h.ok(cmd::tree_initialize, {{"path", "/r"}}), nullptr);
    h.wait_completed();
  }
  std::string insights(const ai::Request& request) {
    auto answer = h.api->ai_insights(request);
    EXPECT_FALSE(answer) << "answered " << answer->items.size() << " rows";
    return answer ? std::string() : answer.error();
  }

  std::shared_ptr<ThrowingFs> fs;
  Harness h;
};

ai::Request explain(std::string path) { return {std::move(path), "en", true, false}; }

// A scan in progress is reported ahead of any hidden path, so the path hidden below cannot change
// the refusal seen while /r/a is held.
TEST(AiInsights, RefusalsBeforeAndDuringAScan) {
  auto fs = small_tree();
  Harness h(fs);
  h.api->find_home = [] { return std::optional<std::string>("/r"); };
  auto refused = [&](const ai::Request& request) {
    auto answer = h.api->ai_insights(request);
    return answer ? std::string("answered") : answer.error();
  };
  // With no scan yet, a path request and a pathless request without consent both get
  // ai_not_in_scan.
  EXPECT_EQ(refused(explain("/r/h")), "ai_not_in_scan") << "no scan yet";
  EXPECT_EQ(refused({std::nullopt, "en", false, false}), "ai_not_in_scan");

  // Holds the listing of /r/a, so the scan stays in progress while the refusals below are checked.
  auto gate = fs->block_listing("/r/a");
  EXPECT_EQ(h.ok(cmd::tree_initialize, {{"path", "/r"}}), nullptr);
  // Waits until exactly one listing is blocked on the gate, which proves the scan is running.
  ASSERT_TRUE(gate->wait_until_waiting(1, 60s));
  // The scan state comes before the hidden paths.
  ASSERT_TRUE(h.api->preferences.set("/r/h", true));
  EXPECT_EQ(refused(explain("/r/h")), "ai_scan_in_progress");
  EXPECT_EQ(refused({std::nullopt, "en", true, true}), "ai_scan_in_progress");
  // The gate is released and the scan finished before the harness is torn down.
  gate->release();
  h.wait_completed();

  // A second tree whose every listing fails, so its scan ends with an error instead of a tree.
  auto failing = small_tree();
  failing->fail_listings = true;
  Harness failed(failing);
  EXPECT_EQ(failed.ok(cmd::tree_initialize, {{"path", "/r"}}), nullptr);
  failed.wait_completed();
  auto answer = failed.api->ai_insights(explain("/r/h"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "ai_scan_in_progress") << "a failed scan serves nothing";
}

TEST(AiInsights, HiddenPathsAreRefusedBeforeTheHomeFolderIsLookedUp) {
  // Starts with no home; after the scan the lookup is replaced by one that counts its calls.
  Scanned s(small_tree(), std::nullopt);
  int lookups = 0;
  s.h.api->find_home = [&lookups] {
    ++lookups;
    return std::optional<std::string>();
  };
  // Hides /r/a/b; the loop asks for that path, a file below it, its ancestors /r/a and /r, and the
  // hidden path with a trailing slash.
  ASSERT_TRUE(s.h.api->preferences.set("/r/a/b", true));
  for (const char* path : {"/r/a/b", "/r/a/b/g", "/r/a", "/r", "/r/a/b/"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(s.insights(explain(path)), "ai_hidden") << "hidden, below or above a hidden path";
    EXPECT_EQ(s.insights({path, "en", false, true}), "ai_hidden");
  }
  // None of the ten refused requests asked for the home folder, so the hidden check runs before
  // the home lookup.
  EXPECT_EQ(lookups, 0);
  EXPECT_EQ(s.insights(explain("/r/h")), "ai_unavailable") << "no home folder";
  EXPECT_EQ(s.insights({std::nullopt, "en", false, true}), "ai_unavailable");
  // Each of the two requests that were not hidden looked up the home once and found none, which
  // gives ai_unavailable.
  EXPECT_EQ(lookups, 2);
}

TEST(AiInsights, AnExplanationNeedsTheItemOnTheDiskAsScanned) {
  auto fs = small_tree();
  // /r/k is left as scanned; it is the one item expected to pass every check.
  fs->add_file("/r/k", 100 * MiB);
  Scanned s(fs);
  // After the scan /r/a becomes a link to a copy of itself, and /r/h is
  // replaced by another file of the same size.
  fs->remove("/r/a");
  fs->add_file("/x/f", 100 * MiB);
  fs->add_symlink("/r/a", "/x");
  fs->remove("/r/h");
  fs->add_file("/r/h", 100 * MiB);
  // /r/a/f now lies behind the link, /r/none was never scanned, r/h is relative, and the last two
  // spell /r/h with .. and . parts; each is refused.
  for (const char* path : {"/r/a/f", "/r/a", "/r/h", "/r/none", "r/h", "/r/a/../h", "/r/./h"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(s.insights(explain(path)), "ai_not_in_scan");
  }
  // An item as scanned passes every check and reaches the engine, which has
  // no AI service to ask in this build.
  EXPECT_EQ(s.insights(explain("/r/k")), "ai_unavailable");
}

// The page writes names that are not UTF-8 with U+FFFD: such an item is
// explained, unless another item of its folder reads alike.
TEST(AiInsights, ANameThatIsNotUtf8IsExplainedUnlessItReadsLikeAnother) {
  // The text the page writes for a name that is not UTF-8, taken from the file comment above.
  const std::string f = "\xEF\xBF\xBD";
  auto fs = small_tree();
  // This folder has no other name in /r that reads like it once written as the page writes it.
  fs->add_file("/r/alone\xe9/f", 100 * MiB);
  fs->add_dir("/r/photos\xe9");
  // Two folders of /r whose names read alike: one with the byte that is not UTF-8, one really
  // named with f.
  fs->add_dir("/r/photos" + f);
  Scanned s(fs);
  EXPECT_EQ(s.insights(explain("/r/alone" + f)), "ai_unavailable") << "reaches the engine";
  EXPECT_EQ(s.insights(explain("/r/photos" + f)), "ai_same_name");
}

TEST(AiInsights, OnlyAnExplanationChecksTheItemOnTheDisk) {
  auto fs = small_tree();
  Scanned s(fs);
  // Removing /r/h after the scan matters only to explanations; the cached lookup below still finds
  // the scanned item.
  fs->remove("/r/h");
  // Without consent the cached answers are looked up for the scan's item:
  // the row comes back as selected, with no answer and no AI service.
  auto answer = s.h.api->ai_insights({"/r/h", "en", false, false});
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(answer->items.size(), 1u);
  EXPECT_EQ(answer->items[0].path, "/r/h");
  EXPECT_EQ(answer->items[0].answer, std::nullopt);
  EXPECT_FALSE(answer->available);
  // A path that has no scan item is still refused, even without consent.
  EXPECT_EQ(s.insights({"/r/nothing", "en", false, false}), "ai_not_in_scan")
      << "the selection finds no item there";
}

TEST(AiInsights, AFaultInsideTheRequestAnswersProviderFailed) {
  auto fs = small_tree();
  Scanned s(fs);
  // Set only after the scan, so the scan itself is unaffected and the throw comes from the
  // request's network query for /r/h.
  fs->throw_for = "/r/h";
  EXPECT_EQ(s.h.rejected(cmd::ai_insights, {{"request", {{"path", "/r/h"}, {"lang", "en"}, {"consent", true}}}}),
            "ai_provider_failed");
}

TEST(AiInsights, TheDriveIsDescribedFromTheScanUnlessThePathIsOnAShare) {
  auto fs = small_tree();
  fs->add_file("/r/share/doc", 4 * KiB);
  // /r/share is marked as a network share, and /r/h's network status as unknown.
  fs->set_network("/r/share", true);
  fs->set_network("/r/h", std::nullopt);
  Harness h(fs);
  // Before any scan, the environment carries the platform but no drive figures.
  ai::metadata::Environment before = h.api->ai_environment("/r/a");
  EXPECT_EQ(before.platform, "linux");
  EXPECT_EQ(before.drive, (ai::metadata::Drive{scan_measurements::DriveKind::unknown, false,
                                               std::nullopt}))
      << "no scan: nothing known of the drive";

  EXPECT_EQ(h.ok(cmd::tree_initialize, {{"path", "/r"}}), nullptr);
  h.wait_completed();
  // Waits for the drive probe so drive_facts holds its answer when read.
  h.wait_drive_probe();
  scan_measurements::ScanMeasurements facts;
  {
    // The measurements are copied under their mutex, since the probe fills them in on its own.
    std::lock_guard lock(h.api->measurement.mutex);
    facts = *h.api->measurement.value->drive_facts();
  }
  // A local path takes the scanned drive's kind and removable flag, with network false.
  const ai::metadata::Drive local{facts.drive_kind, false, facts.removable};
  EXPECT_EQ(h.api->ai_environment("/r/a").drive, local);
  // A path whose network status is unknown keeps the drive's figures but reports network as
  // unknown.
  ai::metadata::Drive unknown_network = local;
  unknown_network.network = std::nullopt;
  EXPECT_EQ(h.api->ai_environment("/r/h").drive, unknown_network);
  EXPECT_EQ(h.api->ai_environment("/r/share").drive,
            (ai::metadata::Drive{scan_measurements::DriveKind::unknown, true, std::nullopt}))
      << "a share's own drive is not the scanned one";
}

// One row before and after its action fields are filled in.
struct RowCase {
  const char* name;
  ai::Item row;
  ai::Item expected;
};

// Base row: markable, with the given rule. An answer is attached only when remove_in is given, and
// remove_in becomes that answer's fourth field.
ai::Item row(std::string path, std::optional<std::string> rule = std::nullopt,
             std::optional<std::string> remove_in = std::nullopt) {
  ai::Item item;
  item.path = std::move(path);
  item.rule = std::move(rule);
  item.can_mark = true;
  if (remove_in) item.answer = ai::Answer{0, "what", "cache", *remove_in};
  return item;
}

// Copies the item, applies the change and returns the copy, so each expected row is a base row
// plus its differences.
template <typename F>
ai::Item changed(ai::Item item, F&& change) {
  change(item);
  return item;
}

TEST(AiInsights, RowsGetTheirActionsAndRemovers) {
  Scanned s(small_tree());
  using item_actions::Remover;
  const std::string xcode_guide =
      "https://developer.apple.com/documentation/xcode/installing-additional-simulator-runtimes";
  // Among the expected removers, only this one has its second field true.
  const Remover steam{"Steam", true, std::nullopt};
  auto not_markable = [](ai::Item& i) { i.can_mark = false; };

  // /r/gone has no scan item. Its extra fields are set so the test can check they come back
  // untouched.
  const ai::Item gone = changed(row("/r/gone"), [](ai::Item& i) {
    i.last_opened = 5;
    i.can_preview = true;
    i.managed_by = "Other";
  });
  // A rule's row loses can_mark and gets that rule's remover. A non-blank removal place in the
  // answer only clears can_mark. A blank one, made of spaces, a tab and an ideographic space,
  // changes nothing. Any other rule drops a remover given in advance.
  const std::vector<RowCase> cases{
      {"a game of a Steam library", row("/r/steamapps/common/Game"),
       changed(row("/r/steamapps/common/Game"),
               [&](ai::Item& i) {
                 // The game folder in the library is marked as managed by its library and cannot
                 // be marked.
                 i.managed_by = "Steam";
                 i.can_mark = false;
                 i.remover = steam;
               })},
      {"archives: Xcode without its guide", row("/r/a", "archives"),
       changed(row("/r/a", "archives"),
               [](ai::Item& i) {
                 // The archives rule gets the same remover name as the simulator rules but no
                 // guide link.
                 i.can_mark = false;
                 i.remover = Remover{"Xcode", false, std::nullopt};
               })},
      {"simulator: Xcode with its guide", row("/r/a/b", "simulator"),
       changed(row("/r/a/b", "simulator"),
               [&](ai::Item& i) {
                 i.can_mark = false;
                 i.remover = Remover{"Xcode", false, xcode_guide};
               })},
      {"simulatorDevice", row("/r/h", "simulatorDevice"),
       changed(row("/r/h", "simulatorDevice"),
               [&](ai::Item& i) {
                 i.can_mark = false;
                 i.remover = Remover{"Xcode", false, xcode_guide};
               })},
      {"dockerDisk", row("/r/a/f", "dockerDisk"),
       changed(row("/r/a/f", "dockerDisk"),
               [](ai::Item& i) {
                 i.can_mark = false;
                 i.remover = Remover{"Docker Desktop", false,
                                     "https://docs.docker.com/engine/manage-resources/pruning/"};
               })},
      {"androidEmulatorData", row("/r/a/b/g", "androidEmulatorData"),
       changed(row("/r/a/b/g", "androidEmulatorData"),
               [](ai::Item& i) {
                 i.can_mark = false;
                 i.remover = Remover{"Android Studio", false,
                                     "https://developer.android.com/studio/run/managing-avds"};
               })},
      {"an answer removed elsewhere", row("/r/a/f", std::nullopt, " Settings "),
       changed(row("/r/a/f", std::nullopt, " Settings "), not_markable)},
      {"an answer whose place is blank", row("/r/a/f", std::nullopt, " \t\u3000"),
       row("/r/a/f", std::nullopt, " \t\u3000")},
      {"another rule: no remover, a stale one dropped",
       changed(row("/r/a", "nodeModules"), [](ai::Item& i) { i.remover = Remover{"X", true, {}}; }),
       row("/r/a", "nodeModules")},
      {"not in the scan: its fields as they were", gone, gone},
      {"not in the scan, but a rule still applies",
       changed(row("/r/gone", "dockerDisk"), [](ai::Item& i) { i.can_preview = true; }),
       changed(row("/r/gone", "dockerDisk"),
               [](ai::Item& i) {
                 i.can_preview = true;
                 i.can_mark = false;
                 i.remover = Remover{"Docker Desktop", false,
                                     "https://docs.docker.com/engine/manage-resources/pruning/"};
               })},
  };
  // All cases go through one call, so each row must be handled on its own within a shared set;
  // available is set to check it passes through.
  ai::ResultSet set;
  for (const auto& c : cases) set.items.push_back(c.row);
  set.available = true;
  ai::ResultSet done = s.h.api->with_item_actions(set);
  EXPECT_TRUE(done.available);
  ASSERT_EQ(done.items.size(), cases.size());
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(cases[k].name);
    // Rows are compared by their JSON dumps, so every field, the optional ones included, must
    // match.
    ai::Json got = done.items[k];
    ai::Json want = cases[k].expected;
    EXPECT_EQ(got.dump(), want.dump());
  }
}

TEST(AiCommands, HidingNeedsAnItemAsScannedAndShowingAgainDoesNot) {
  auto fs = small_tree();
  Scanned s(fs);
  test::TempDir data;
  // Points the preferences at a temp folder, so the hidden list is written to a file the test
  // reads back.
  s.h.api->preferences.configure(data.path());
  const std::string file = data / suggestion_preferences::Preferences::kFile;
  auto set = [&](const std::string& path, bool excluded) {
    return s.h.call(cmd::ai_set_excluded, {{"path", path}, {"excluded", excluded}});
  };
  auto list = [&] { return s.h.ok(cmd::ai_exclusions); };

  EXPECT_EQ(list(), ordered_json::array());
  // Each call answers the whole list after the change, in the order the paths were hidden.
  EXPECT_EQ(set("/r/a", true), ordered_json({"/r/a"}));
  EXPECT_EQ(set("/r/h", true), ordered_json({"/r/a", "/r/h"}));
  // The list is stored as a compact JSON array of paths.
  EXPECT_EQ(test::read_text(file), R"(["/r/a","/r/h"])");
  // In turn: never scanned, a .. spelling, a relative path, and a path below the scanned game
  // folder that has no item; each is refused.
  for (const char* refused : {"/r/none", "/r/a/../h", "r/h", "/r/steamapps/common/Game/x"}) {
    SCOPED_TRACE(refused);
    auto answer = set(refused, true);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "ai_exclusion_failed");
  }
  fs->remove("/r/h");
  // Showing a path again needs no scan item: /r/h was removed from the disk and is still taken off
  // the list.
  EXPECT_EQ(set("/r/h", false), ordered_json({"/r/a"})) << "gone from the disk, shown again";
  EXPECT_EQ(set("/r/none", false), ordered_json({"/r/a"})) << "never hidden";
  EXPECT_EQ(list(), ordered_json({"/r/a"}));

  // The list outlives the facade.
  Harness next(std::make_shared<test::FakeFs>());
  next.api->preferences.configure(data.path());
  EXPECT_EQ(next.ok(cmd::ai_exclusions), ordered_json({"/r/a"}));
  auto before_scan = next.call(cmd::ai_set_excluded, {{"path", "/r/h"}, {"excluded", true}});
  ASSERT_FALSE(before_scan);
  EXPECT_EQ(before_scan.error(), "ai_exclusion_failed") << "no scan: nothing to hide";
  // Showing /r/a again works without a scan, and the file is rewritten as an empty array.
  EXPECT_EQ(next.ok(cmd::ai_set_excluded, {{"path", "/r/a"}, {"excluded", false}}),
            ordered_json::array());
  EXPECT_EQ(test::read_text(file), "[]");
}

TEST(AiCommands, TheRequestIsReadAsAnObjectOrAsItsFieldsInOrder) {
  auto fs = small_tree();
  fs->add_file("/r/k", 100 * MiB);
  Scanned s(fs);
  struct Case {
    json request;
    std::string error;
  };
  const std::string invalid = "invalid args `request` for command `ai_insights`: ";
  // A two- or three-element array is taken, with the missing fields defaulted, while one element
  // fails decoding. Without a path, consent plus the fourth flag reaches the engine, and no
  // consent makes the request invalid. A path with the fourth flag set is invalid. A language in
  // capitals is refused. The last four cases fail with the decoder's text.
  const std::vector<Case> cases{
      {{{"path", "/r/none"}, {"lang", "en"}}, "ai_not_in_scan"},
      {json::array({"/r/none", "en"}), "ai_not_in_scan"},
      {json::array({"/r/none", "en", true, false}), "ai_not_in_scan"},
      {json::array({nullptr, "en", true, true}), "ai_unavailable"},
      {json::array({nullptr, "en", false, true}), "ai_invalid_request"},
      {json::array({"/r/k", "en", true, true}), "ai_invalid_request"},
      {json::array({"/r/k", "EN", true}), "ai_invalid_language"},
      {json::array({"/r/none"}), invalid + "invalid length 1, expected struct Request with 4 elements"},
      {json::array({"/r", "en", true, false, 1}), invalid + "invalid length 5, expected fewer elements in array"},
      {{{"path", "/r"}}, invalid + "missing field `lang`"},
      {"en", invalid + "invalid type: string \"en\", expected struct Request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.dump());
    EXPECT_EQ(s.h.rejected(cmd::ai_insights, {{"request", c.request}}), c.error);
  }
  // With no request key at all, the router's missing-key text is returned.
  EXPECT_EQ(s.h.rejected(cmd::ai_insights), api::args::missing_key("ai_insights", "request"));
}

TEST(AiCommands, WithoutAUsableEndpointEveryCommandAnswersAndNothingIsSent) {
  test::TempDir dir;
  const test::TestCa ca = test::TestCa::create(dir.path());
  test::HttpsServer server(ca);
  ai::provider::Settings service;
  // A live server, but plain http is no AI service endpoint.
  service.endpoint = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  service.ca_file = ca.ca_file;
  // A token is supplied, so the refusals below are expected to come from the endpoint alone.
  service.token = [] { return std::optional<std::string>("t0ken"); };
  auto fs = small_tree();
  fs->add_file("/r/k", 100 * MiB);
  Scanned s(fs, "/r", service);

  auto request = [](json r) { return json{{"request", std::move(r)}}; };
  // An explanation with consent and a pathless review with consent are both refused as
  // ai_unavailable.
  EXPECT_EQ(s.h.rejected(cmd::ai_insights, request({{"path", "/r/k"}, {"lang", "en"}, {"consent", true}})),
            "ai_unavailable");
  EXPECT_EQ(s.h.rejected(cmd::ai_insights, request({{"lang", "en"}, {"consent", true}, {"review_ai", true}})),
            "ai_unavailable");
  // A cached lookup without consent still answers its one row, with no answer and available false.
  ordered_json cached = s.h.ok(cmd::ai_insights, request({{"path", "/r/k"}, {"lang", "en"}}));
  EXPECT_EQ(cached["available"], false);
  ASSERT_EQ(cached["items"].size(), 1u);
  EXPECT_EQ(cached["items"][0]["answer"], nullptr);
  EXPECT_EQ(s.h.ok(cmd::ai_clear_cache), nullptr);
  EXPECT_EQ(s.h.ok(cmd::ai_exclusions), ordered_json::array());
  // The server counted no request, so none of the five commands above reached it.
  EXPECT_EQ(server.requests(), 0);
}

TEST(AiCommands, TheHomeFolderOfTheTrashComesFromTheSameSeam) {
  // With XDG_DATA_HOME unset, the trash lies under the home's .local/share, and the home here
  // comes from find_home, which answers /r/u.
  ScopedEnv data_home("XDG_DATA_HOME", nullptr);
  auto fs = small_tree();
  // A file in the trash, so the trash folder exists in the scan's file system.
  fs->add_file("/r/u/.local/share/Trash/files/old", 12 * KiB);
  Scanned s(fs, "/r/u");
  ordered_json summary = s.h.ok(cmd::trash_summary);
  ASSERT_TRUE(summary.is_array()) << summary.dump();
  EXPECT_EQ(summary[0], "/r/u/.local/share/Trash");
}

}  // namespace
