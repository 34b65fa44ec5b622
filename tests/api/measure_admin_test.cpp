// The administrator re-measure through the facade, end to end: a fake
// pkexec starts the real helper executable on a real folder, and the result
// is grafted into the scan the commands show.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>

#include "api/trash_commands.h"
#include "harness.h"
#include "support/admin_launch_fs.h"

namespace {

using namespace api_test;
namespace stdfs = std::filesystem;

class MeasureAdmin : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.mkdir("tree");
    dir_.write("tree/open/f", 8192);
    dir_.write("tree/locked/secret", 40000);
    dir_.write("tree/locked/inner/more", 12000);
  }

  // A pkexec stand-in running `body`; "$@" is the helper's command line.
  std::unique_ptr<Harness> harness(const std::string& body) {
    std::string script = scripts_ / "pkexec";
    std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
    ::chmod(script.c_str(), 0755);
    auto fs = std::make_shared<test::AdminLaunchFs>(elevated::Launch{script, QUILLMERE_BINARY},
                                                    std::set<std::string>{root_ + "/locked"});
    return std::make_unique<Harness>(fs);
  }

  void scan(Harness& h) {
    EXPECT_EQ(h.ok(cmd::tree_initialize, {{"path", root_}}), nullptr);
    ASSERT_TRUE(h.listener->wait_for(1));
    ordered_json state = h.ok(cmd::tree_get);
    ASSERT_EQ(state["completed"], true);
    ASSERT_EQ(h.ok(cmd::tree_unreadable).size(), 1u);
  }

  test::TempDir dir_;
  test::TempDir scripts_;
  std::string root_;
};

TEST_F(MeasureAdmin, GraftsTheHelpersMeasurement) {
  auto h = harness("exec \"$@\"");
  scan(*h);
  ordered_json before = h->ok(cmd::tree_get);
  auto builder = h->api->current_builder();

  EXPECT_EQ(h->ok(cmd::measure_admin_only), nullptr);
  EXPECT_EQ(h->api->current_builder(), builder);
  EXPECT_EQ(h->ok(cmd::tree_unreadable), ordered_json::array());
  ordered_json state = h->ok(cmd::tree_get);
  EXPECT_EQ(state["completed"], true);
  EXPECT_EQ(state["error"], nullptr);
  ordered_json locked = child(state["tree"], "locked");
  ASSERT_TRUE(locked.is_object());
  EXPECT_EQ(locked["unreadable"], false);
  auto du = [](const std::string& p) {
    struct stat st;
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
  };
  EXPECT_EQ(locked["total_size"], du(root_ + "/locked/secret") + du(root_ + "/locked/inner") +
                                      du(root_ + "/locked/inner/more"));
  // New telemetry for the re-measure: it describes the whole root again.
  ASSERT_TRUE(state["scan_measurements"].is_object());
  EXPECT_EQ(state["scan_measurements"]["scanned_bytes"], state["tree"]["total_size"]);
  EXPECT_GT(state["tree"]["total_size"], before["tree"]["total_size"]);
  EXPECT_EQ(h->listener->count(), 1) << "the re-measure does not call the scan listener";
}

TEST_F(MeasureAdmin, FailuresComeBackAsTextAndLeaveTheScan) {
  struct Case {
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {"exit 126", "cancelled"},
      {"exit 1", "the administrator scan failed (exit status: 1)"},
      {"exit 0", "the administrator scan gave no results: No such file or directory (os error 2)"},
      {"echo '[]' > \"$4\"",
       "the administrator scan returned no result for the selected disk or folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto h = harness(c.body);
    scan(*h);
    // The storage and drive probes run on their own threads and may finish at
    // any moment; only what the re-measure could change is compared.
    auto scan_part = [](ordered_json reply) {
      for (const char* key : {"drive_kind", "storage", "storage_pending"}) reply.erase(key);
      return reply;
    };
    ordered_json before = scan_part(h->ok(cmd::tree_get));
    EXPECT_EQ(h->rejected(cmd::measure_admin_only), c.error);
    EXPECT_EQ(scan_part(h->ok(cmd::tree_get)), before);
    EXPECT_EQ(h->ok(cmd::tree_unreadable).size(), 1u);
    EXPECT_EQ(h->ok(cmd::tree_rescan_subtree), nullptr) << "the state is back to Complete";
    ASSERT_TRUE(h->listener->wait_for(2));
  }
}

TEST_F(MeasureAdmin, ANewScanDuringAuthenticationWins) {
  std::string started = scripts_ / "started";
  std::string go = scripts_ / "go";
  auto h = harness("touch '" + started + "'\nwhile [ ! -e '" + go + "' ]; do sleep 0.02; done\n" +
                   "exec \"$@\"");
  scan(*h);
  auto admin = std::async(std::launch::async, [&] { return h->call(cmd::measure_admin_only); });
  ASSERT_TRUE(test::eventually([&] { return stdfs::exists(started); }));
  EXPECT_EQ(h->rejected(cmd::tree_rescan_subtree), "a scan is already running");

  std::string other = dir_.mkdir("other");
  EXPECT_EQ(h->ok(cmd::tree_initialize, {{"path", other}}), nullptr);
  std::ofstream(go) << "";
  auto reply = admin.get();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "the selected scan changed during administrator authentication");
  EXPECT_EQ(h->wait_completed()["tree"]["name"], other);
}

// The helper sends names back as text: after the graft, an item whose name
// is not UTF-8 is still the item the page shows, and its twin still reads
// alike.
TEST_F(MeasureAdmin, NamesThatAreNotUtf8StayTheItemsTheyName) {
  const std::string f = "\xEF\xBF\xBD";
  dir_.write("tree/alone\xe9/f", 5000);
  dir_.write("tree/photos\xe9/big", 30000);
  dir_.write("tree/photos" + f + "/small", 1000);
  auto h = harness("exec \"$@\"");
  scan(*h);
  ASSERT_EQ(h->ok(cmd::measure_admin_only), nullptr);

  EXPECT_EQ(h->ok(cmd::trash_check, {{"path", root_ + "/alone" + f}}), nullptr);
  EXPECT_EQ(h->api->item_actions(root_ + "/alone" + f),
            (item_actions::Actions{false, std::nullopt}));
  EXPECT_EQ(h->ok(cmd::trash_check, {{"path", root_ + "/photos" + f}}),
            ordered_json({{"code", "same_name"}}));
}

}  // namespace
