// The scan commands at the JSON level, on real folders and on FakeFs where
// a fault or a storage answer is needed.
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>

#include "disk/scan.h"
#include "harness.h"
#include "support/dead_mount.h"
#include "support/eventually.h"
#include "timed_read/timed_read.h"

namespace {

using namespace api_test;

constexpr std::uint64_t KiB = 1024;

// FakeFs with listings that fail until cleared and a storage answer that
// can be held back.
class FaultyFs : public test::FakeFs {
 public:
  // Makes read_dir of exactly this path fail with the given errno until clear_faults runs. The map
  // is guarded because listings run on scan threads while the test changes it.
  void fail_read_dir(const std::string& path, int code) {
    std::lock_guard lock(mutex_);
    faults_[path] = code;
  }
  void clear_faults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
  }
  // Installs a new closed gate that every later storage call waits on; a second call replaces the
  // gate.
  std::shared_ptr<test::Gate> hold_storage() {
    std::lock_guard lock(mutex_);
    storage_gate_ = std::make_shared<test::Gate>();
    return storage_gate_;
  }

  err::Result<std::vector<fs::DirEntry>> read_dir(const std::string& path) const override {
    {
      std::lock_guard lock(mutex_);
      if (auto it = faults_.find(path); it != faults_.end()) return err::fail_errno(it->second);
    }
    return FakeFs::read_dir(path);
  }
  // The gate pointer is copied under the lock and waited on outside it, so a held storage call
  // does not block fault changes or other calls that read the gate.
  std::optional<storage::Metadata> storage(const std::string& path) const override {
    std::shared_ptr<test::Gate> gate;
    {
      std::lock_guard lock(mutex_);
      gate = storage_gate_;
    }
    if (gate) gate->wait();
    return FakeFs::storage(path);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, int> faults_;
  std::shared_ptr<test::Gate> storage_gate_;
};

// Used bytes come out as capacity minus free; for example, 1,000,000 and 400,000 give the 600,000
// checked later.
storage::Metadata volume(std::uint64_t capacity, std::uint64_t free) {
  return storage::Metadata{"Data", capacity, free};
}

// /r: a/f (8 KiB), a/b/g (4 KiB), h (4 KiB); each folder 4 KiB of its own.
std::shared_ptr<FaultyFs> small_tree() {
  auto fs = std::make_shared<FaultyFs>();
  fs->add_dir("/r");
  fs->add_file("/r/a/f", 8 * KiB);
  fs->add_file("/r/a/b/g", 4 * KiB);
  fs->add_file("/r/h", 4 * KiB);
  return fs;
}

TEST(ScanCommands, BeforeTheFirstScan) {
  Harness h(small_tree());
  // Before any scan, tree_get answers null and the progress count is zero.
  EXPECT_EQ(h.ok(cmd::tree_get), nullptr);
  EXPECT_EQ(h.ok(cmd::scan_progress_bytes), 0);
  EXPECT_EQ(h.ok(cmd::tree_unreadable), ordered_json::array());
  EXPECT_EQ(h.ok(cmd::storage_refresh), nullptr);
  EXPECT_EQ(h.rejected(cmd::tree_rescan_subtree), "nothing has been scanned yet");
  EXPECT_EQ(h.rejected(cmd::measure_admin_only), "nothing has been scanned yet");
  // With no scan, the snapshot list is empty and its purgeable figure is null.
  EXPECT_EQ(h.ok(cmd::time_machine_snapshots).dump(), R"({"names":[],"purgeable_bytes":null})");
  EXPECT_EQ(h.rejected(cmd::thin_time_machine_snapshots), "snapshots_unavailable");
  EXPECT_EQ(h.ok(cmd::tree_get), nullptr) << "a storage refresh starts nothing without a scan";
  // Progress exists only while a scan is building.
  EXPECT_FALSE(h.api->scan_progress());
}

TEST(ScanCommands, ArgumentsAreDecodedWithTheRoutersTexts) {
  Harness h(small_tree());
  // A missing key answers the router's own text, wrapped in the invalid-args prefix naming the key
  // and command.
  EXPECT_EQ(h.rejected(cmd::tree_initialize, json::object()),
            "invalid args `path` for command `tree_initialize`: command tree_initialize missing "
            "required key path");
  EXPECT_EQ(h.rejected(cmd::saved_access_save, json::object()),
            "invalid args `path` for command `saved_access_save`: command saved_access_save missing "
            "required key path");
  // For a path of the wrong type, only the prefix is checked, not the decoder's detail.
  EXPECT_EQ(h.rejected(cmd::tree_rescan_subtree, {{"path", 5}}).rfind(
                "invalid args `path` for command `tree_rescan_subtree`: ", 0),
            0u);
  std::string null_path = h.rejected(cmd::tree_initialize, {{"path", nullptr}});
  EXPECT_EQ(null_path.rfind("invalid args `path` for command `tree_initialize`: ", 0), 0u)
      << null_path;
  // A text object without all its fields is refused at decoding.
  std::string partial =
      h.rejected(cmd::request_full_disk_access, {{"text", {{"title", "t"}, {"instruction", "i"}}}});
  EXPECT_EQ(partial.rfind("invalid args `text` for command `request_full_disk_access`: ", 0), 0u)
      << partial;
  EXPECT_EQ(h.ok(cmd::tree_get), nullptr) << "no scan was started by a refused call";
}

TEST(ScanCommands, ScanOfARealTree) {
  test::TempDir dir;
  std::string root = dir.mkdir("tree");
  dir.write("tree/a/f", 20000);
  dir.write("tree/a/b/g", 5000);
  dir.write("tree/h", 9000);
  Harness h;

  EXPECT_EQ(h.ok(cmd::tree_initialize, {{"path", root}}), nullptr);
  // A tree this small can be scanned before the drive probe has answered.
  h.wait_drive_probe();
  ordered_json state = h.wait_completed();
  // The listener is called once when the scan completes.
  ASSERT_TRUE(h.listener->wait_for(1));

  std::vector<std::string> keys;
  for (auto it = state.begin(); it != state.end(); ++it) keys.push_back(it.key());
  // tree_get's reply keys come in this fixed order.
  EXPECT_EQ(keys, (std::vector<std::string>{"completed", "error", "error_reason", "error_os_code",
                                            "tree", "scan_measurements", "drive_kind", "storage",
                                            "storage_pending"}));
  EXPECT_EQ(state["error"], nullptr);
  EXPECT_EQ(state["error_reason"], nullptr);
  EXPECT_EQ(state["error_os_code"], nullptr);
  EXPECT_EQ(state["tree"]["name"], root);
  EXPECT_EQ(state["storage"], nullptr) << "a folder that is not a mount point has no figures";
  const ordered_json& m = state["scan_measurements"];
  ASSERT_TRUE(m.is_object());
  std::uint64_t total = state["tree"]["total_size"];
  // The files add up to 20000 + 5000 + 9000 = 34000 bytes; the folders' own sizes make the total
  // strictly greater.
  EXPECT_GT(total, 34000u);
  EXPECT_EQ(m["scanned_bytes"], total);
  EXPECT_EQ(m["folder_count"], 3);
  EXPECT_EQ(m["file_count"], 3);
  EXPECT_EQ(m["target_kind"], "folder");
  EXPECT_EQ(m["scan_threads"], disk::pool_threads());
  EXPECT_EQ(h.ok(cmd::scan_progress_bytes), total) << "the final count, not 0";
  EXPECT_FALSE(h.api->scan_progress()) << "present only while building";
  EXPECT_EQ(h.ok(cmd::tree_get)["scan_measurements"], m);

  // The same path written differently is the same scan.
  auto builder = h.api->current_builder();
  EXPECT_EQ(h.ok(cmd::tree_initialize, {{"path", root + "/"}}), nullptr);
  EXPECT_EQ(h.ok(cmd::tree_initialize, {{"path", dir.path() + "//tree"}}), nullptr);
  EXPECT_EQ(h.api->current_builder(), builder);
  EXPECT_EQ(h.listener->count(), 1);

  // A path that does not exist leaves the scan as it was.
  EXPECT_EQ(h.rejected(cmd::tree_initialize, {{"path", dir / "missing"}}), "path doesn't exist");
  EXPECT_EQ(h.api->current_builder(), builder);
  EXPECT_EQ(h.ok(cmd::tree_get)["tree"]["name"], root);
}

// The page reads a name that is not UTF-8 with U+FFFD. The folder scanned is
// the one folder that so reads on the disk, or the one the folder dialog
// answered (its bytes kept by the shell); a text that reads like two
// folders is refused, never guessed.
TEST(ScanCommands, TheFolderPickedIsTheFolderScanned) {
  const std::string f = "\xEF\xBF\xBD";
  test::TempDir dir;
  dir.write("alone/caf\xe9/big", 30000);
  dir.write("beside/caf\xe9/big", 30000);
  dir.write("beside/caf" + f + "/small", 1000);  // really so named
  dir.write("on-the-way/p\xe9/in/a", 1000);
  dir.write("on-the-way/p" + f + "/in/b", 1000);

  struct Row {
    const char* what;
    std::string text;                   // as the page writes it
    std::optional<std::string> picked;  // the dialog's answer, as bytes
    std::expected<std::string, std::string> scanned;
    bool big = false;  // the folder of 30000 bytes, not the one of 1000
  };
  // Each row gives the page's text, the dialog's answer if any, and either the folder expected to
  // be scanned or the expected refusal.
  const Row rows[] = {
      {"alone, typed or saved", dir / "alone/caf" + f, std::nullopt, dir / "alone/caf\xe9", true},
      {"beside a look-alike, typed", dir / "beside/caf" + f, std::nullopt,
       std::unexpected("same_name")},
      {"beside a look-alike, picked", dir / "beside/caf" + f, dir / "beside/caf\xe9",
       dir / "beside/caf\xe9", true},
      {"the look-alike itself, picked", dir / "beside/caf" + f, dir / "beside/caf" + f,
       dir / "beside/caf" + f, false},
      {"a folder on the way reads alike", dir / "on-the-way/p" + f + "/in", std::nullopt,
       std::unexpected("same_name_folder")},
      {"nothing reads so", dir / "none" + f, std::nullopt, std::unexpected("path doesn't exist")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Harness h;
    // Called directly, so the dialog's byte answer can be passed beside the page's text.
    auto started = h.api->tree_initialize(row.text, row.picked);
    if (!row.scanned) {
      EXPECT_EQ(started, std::unexpected(row.scanned.error()));
      EXPECT_FALSE(h.api->current_builder()) << "nothing was scanned";
      continue;
    }
    ASSERT_TRUE(started) << started.error();
    const ordered_json state = h.wait_completed();
    EXPECT_EQ(h.api->current_builder()->root_path(), *row.scanned);
    // Only the folders holding the 30000-byte file reach that total, so this tells which of two
    // look-alike folders was scanned.
    EXPECT_EQ(state["tree"]["total_size"].get<std::uint64_t>() >= 30000, row.big)
        << "the folder's own bytes are measured";
  }
}

TEST(ScanCommands, FailedScanIsReportedInTheReplyAndRestartsOnTheSamePath) {
  auto fs = small_tree();
  // A volume of 1,000,000 bytes with 400,000 free, so 600,000 are used.
  fs->set_storage("/r", volume(1'000'000, 400'000));
  // The root listing fails with EACCES, so the scan ends with an error.
  fs->fail_read_dir("/r", EACCES);
  Harness h(fs);

  EXPECT_EQ(h.ok(cmd::tree_initialize, {{"path", "/r"}}), nullptr);
  ASSERT_TRUE(h.listener->wait_for(1));
  // Waits for the storage probe, which still runs after the scan has failed.
  h.wait_storage_probe();
  ordered_json state = h.ok(cmd::tree_get);
  EXPECT_EQ(state["completed"], true);
  // EACCES is errno 13 here, and it appears as the message, the reason and the OS code.
  EXPECT_EQ(state["error"], "Permission denied (os error 13)");
  EXPECT_EQ(state["error_reason"], "permission_denied");
  EXPECT_EQ(state["error_os_code"], 13);
  EXPECT_EQ(state["storage"], nullptr) << "no storage report for a failed scan";
  EXPECT_EQ(state["storage_pending"], false);
  ASSERT_TRUE(state["scan_measurements"].is_object());
  EXPECT_EQ(state["scan_measurements"]["scanned_bytes"], nullptr);
  EXPECT_EQ(state["scan_measurements"]["volume_used_bytes"], 600'000)
      << "the volume's figures are taken even when the scan failed";

  auto failed = h.api->current_builder();
  // With faults cleared, the same root spelled with a trailing slash starts a new builder, since
  // the earlier scan failed.
  fs->clear_faults();
  EXPECT_EQ(h.ok(cmd::tree_initialize, {{"path", "/r/"}}), nullptr);
  EXPECT_NE(h.api->current_builder(), failed) << "a failed scan of the same path starts again";
  state = h.wait_completed();
  state = h.wait_storage();
  EXPECT_EQ(state["error"], nullptr);
  ASSERT_TRUE(state["storage"].is_object());
  // 1,000,000 − 400,000 = 600,000 used.
  EXPECT_EQ(state["storage"]["used_bytes"], 600'000);
  EXPECT_EQ(state["storage"]["scanned_bytes"], state["tree"]["total_size"]);
}

TEST(ScanCommands, MetadataFailureOtherThanMissing) {
  auto fs = small_tree();
  // FakeFs's own listing fault also fails the metadata of /r, so the path check fails before any
  // scan starts.
  fs->fail_listing("/r", EACCES);  // metadata of /r fails too
  Harness h(fs);
  EXPECT_EQ(h.rejected(cmd::tree_initialize, {{"path", "/r"}}),
            "error checking path: Permission denied (os error 13)");
  // The refused check leaves no scan behind.
  EXPECT_EQ(h.ok(cmd::tree_get), nullptr);
}

// A path on a file system that no longer answers: the check gets the
// listing's time limit and the command answers.
TEST(ScanCommands, HungStatusOfThePathToScanAnswersWithinTheLimit) {
  auto fs = small_tree();
  // Holds the status call on /r until released.
  auto gate = fs->block_metadata("/r");
  Harness h(fs);
  // A limit of 300 ms, which the error text shows as 0.3s.
  h.api->listing_timeout_ms = 300;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(h.rejected(cmd::tree_initialize, {{"path", "/r"}}),
            "error checking path: reading the folder's status took longer than 0.3s");
  // Scaled bound, so slow machines get more time than the 10 seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, test::scaled(std::chrono::seconds(10)));
  EXPECT_EQ(h.ok(cmd::tree_get), nullptr);
  // Releases the held call so its thread can finish.
  gate->release();
}

TEST(ScanCommands, HungRealMountAnswersWithinTheLimit) {
  test::DeadMount dead;
  if (!dead.mounted()) GTEST_SKIP() << dead.why();
  Harness h(std::make_shared<fs::RealFs>());
  h.api->listing_timeout_ms = 300;
  EXPECT_EQ(h.rejected(cmd::tree_initialize, {{"path", dead.path()}}),
            "error checking path: reading the folder's status took longer than 0.3s");
  // A path below the dead mount times out the same way.
  EXPECT_EQ(h.rejected(cmd::tree_initialize, {{"path", dead.path() + "/below"}}),
            "error checking path: reading the folder's status took longer than 0.3s");
}

// Picking a folder on a dead mount must not hold the other scan commands
// for the whole time limit of its check.
TEST(ScanCommands, TheScanGoesOnAnsweringWhileANewPathIsChecked) {
  test::DeadMount dead;
  if (!dead.mounted()) GTEST_SKIP() << dead.why();
  test::TempDir dir;
  const std::string root = dir.mkdir("root");
  dir.write("root/f", 4096);
  dir.mkdir("root/sub");
  Harness h(std::make_shared<fs::RealFs>());
  // Long enough for the other commands to answer while the check waits.
  const auto check_limit = test::scaled(std::chrono::seconds(4));
  h.api->listing_timeout_ms = check_limit.count();
  ASSERT_EQ(h.ok(cmd::tree_initialize, {{"path", root}}), nullptr);
  h.wait_completed();

  // Starts the check of the dead path on another thread, so this thread can call other commands
  // meanwhile.
  auto checking = std::async(std::launch::async, [&] {
    return h.call(cmd::tree_initialize, {{"path", dead.path()}});
  });
  // Wait until the check of the dead path is under way.
  test::eventually(
      [&] {
        auto oldest = timed_read::oldest_read();
        return oldest && oldest->path && *oldest->path == dead.path();
      },
      1s);

  const ordered_json state = h.ok(cmd::tree_get);
  EXPECT_EQ(state["tree"]["name"], root);
  EXPECT_EQ(h.ok(cmd::tree_rescan_subtree, {{"path", root + "/sub"}}), nullptr);
  // The check had not answered when the other commands did.
  EXPECT_EQ(checking.wait_for(0ms), std::future_status::timeout)
      << "the other commands answered while the check still waited";

  const auto checked = checking.get();
  ASSERT_FALSE(checked);
  EXPECT_TRUE(checked.error().starts_with(
      "error checking path: reading the folder's status took longer than "))
      << checked.error();
  // A failed check of a new path leaves the earlier root in place.
  EXPECT_EQ(h.wait_completed()["tree"]["name"], root) << "the earlier scan stays";
}

TEST(ScanCommands, ANewPathCancelsTheRunningScan) {
  auto fs = small_tree();
  fs->add_file("/s/x", 4 * KiB);
  // Holds /r/a, so the first scan is still running when the new path arrives.
  auto gate = fs->block_listing("/r/a");
  Harness h(fs);

  EXPECT_EQ(h.ok(cmd::tree_initialize, {{"path", "/r"}}), nullptr);
  ASSERT_TRUE(gate->wait_until_waiting(1, 60s));
  auto old = h.api->current_builder();
  ordered_json running = h.ok(cmd::tree_get);
  EXPECT_EQ(running["completed"], false);
  // While running, the reply has no measurements and no error yet.
  EXPECT_EQ(running["scan_measurements"], nullptr);
  EXPECT_EQ(running["error"], nullptr);
  ASSERT_TRUE(h.api->scan_progress());

  EXPECT_EQ(h.ok(cmd::tree_initialize, {{"path", "/s"}}), nullptr);
  // The old builder was asked to cancel.
  EXPECT_TRUE(old->cancel.load());
  ordered_json state = h.wait_completed();
  EXPECT_EQ(state["tree"]["name"], "/s");
  EXPECT_EQ(state["scan_measurements"]["scanned_bytes"], state["tree"]["total_size"]);
  // Released only after the new scan completed; the old scan then ends, and the listener gets its
  // second call.
  gate->release();
  ASSERT_TRUE(h.listener->wait_for(2)) << "each scan calls the listener once";
}

TEST(ScanCommands, RescanMeasuresTheFolderWhileStorageCountsTheRoot) {
  auto fs = small_tree();
  // 1,000,000 capacity with 900,000 free, so 100,000 used.
  fs->set_storage("/r", volume(1'000'000, 900'000));
  Harness h(fs);
  h.ok(cmd::tree_initialize, {{"path", "/r"}});
  h.wait_completed();
  ASSERT_TRUE(h.listener->wait_for(1));
  ordered_json first = h.wait_storage();
  const std::uint64_t root_total = first["tree"]["total_size"];

  fs->add_file("/r/a/new", 16 * KiB);
  EXPECT_EQ(h.ok(cmd::tree_rescan_subtree, {{"path", "/r/a"}}), nullptr);
  ASSERT_TRUE(h.listener->wait_for(2));
  ordered_json state = h.wait_completed();
  state = h.wait_storage();
  ordered_json a = child(state["tree"], "a");
  ASSERT_TRUE(a.is_object());
  // After a rescan, the measurements describe the rescanned folder /r/a, not the whole root.
  EXPECT_EQ(state["scan_measurements"]["scanned_bytes"], a["total_size"]);
  // The root total grows by exactly the 16 KiB added.
  EXPECT_EQ(state["tree"]["total_size"], root_total + 16 * KiB);
  EXPECT_EQ(state["storage"]["scanned_bytes"], state["tree"]["total_size"]);

  // Frozen once made, even when the storage figures change afterwards.
  ordered_json record = state["scan_measurements"];
  // Free drops to 100,000, so used becomes 900,000.
  fs->set_storage("/r", volume(1'000'000, 100'000));
  EXPECT_EQ(h.ok(cmd::storage_refresh), nullptr);
  state = h.wait_storage();
  EXPECT_EQ(state["storage"]["used_bytes"], 900'000);
  // The measurements made at the rescan stay as they were.
  EXPECT_EQ(state["scan_measurements"], record);

  // Refusals of the builder come back as their texts.
  EXPECT_EQ(h.rejected(cmd::tree_rescan_subtree, {{"path", "/r/zz"}}), "no such path \"/r/zz\"");
  EXPECT_EQ(h.rejected(cmd::tree_rescan_subtree, {{"path", "/elsewhere"}}),
            "no such path \"/elsewhere\"");
  EXPECT_EQ(h.listener->count(), 2);
}

TEST(ScanCommands, RescanWithoutAPathRescansTheWholeScan) {
  auto fs = small_tree();
  Harness h(fs);
  h.ok(cmd::tree_initialize, {{"path", "/r"}});
  h.wait_completed();
  ASSERT_TRUE(h.listener->wait_for(1));
  auto builder = h.api->current_builder();

  int expected_calls = 1;
  // A null path and an absent path both rescan from the root.
  for (const json& args : {json{{"path", nullptr}}, json::object()}) {
    SCOPED_TRACE(args.dump());
    fs->add_file("/r/more-" + std::to_string(expected_calls), 4 * KiB);
    EXPECT_EQ(h.ok(cmd::tree_rescan_subtree, args), nullptr);
    ASSERT_TRUE(h.listener->wait_for(++expected_calls));
    ordered_json state = h.wait_completed();
    EXPECT_EQ(h.api->current_builder(), builder) << "a rescan keeps the builder";
    EXPECT_EQ(state["scan_measurements"]["scanned_bytes"], state["tree"]["total_size"]);
    EXPECT_TRUE(child(state["tree"], "more-" + std::to_string(expected_calls - 1)).is_null())
        << "small files fold into their folder";
    // Matches the files directly in /r: h plus the ones added, 2 after the first round and 3 after
    // the second.
    EXPECT_EQ(state["tree"]["file_count"], expected_calls);
  }
}

TEST(ScanCommands, RescanWhileAScanRunsIsRefused) {
  auto fs = small_tree();
  auto gate = fs->block_listing("/r/a");
  Harness h(fs);
  h.ok(cmd::tree_initialize, {{"path", "/r"}});
  ASSERT_TRUE(gate->wait_until_waiting(1, 60s));
  EXPECT_EQ(h.rejected(cmd::tree_rescan_subtree), "a scan is already running");
  gate->release();
  h.wait_completed();
}

TEST(ScanCommands, UnreadableFoldersAreCappedAndScoped) {
  auto fs = std::make_shared<FaultyFs>();
  fs->add_dir("/r");
  // 520 unreadable folders; only d7 fails with EPERM, the rest with EACCES.
  for (int i = 0; i < 520; ++i) {
    std::string p = "/r/many/d" + std::to_string(i);
    fs->add_dir(p);
    fs->fail_listing(p, i == 7 ? EPERM : EACCES);
  }
  fs->add_dir("/r/few/x");
  fs->fail_listing("/r/few/x", EPERM);
  Harness h(fs);
  h.ok(cmd::tree_initialize, {{"path", "/r"}});
  h.wait_completed();

  // Each listing is capped at 500 entries, with or without a scope path.
  EXPECT_EQ(h.ok(cmd::tree_unreadable).size(), 500u);
  EXPECT_EQ(h.ok(cmd::tree_unreadable, {{"path", nullptr}}).size(), 500u);
  EXPECT_EQ(h.ok(cmd::tree_unreadable, {{"path", "/r/many"}}).size(), 500u);
  // EPERM is reported as privacy_protected true.
  EXPECT_EQ(h.ok(cmd::tree_unreadable, {{"path", "/r/few"}}).dump(),
            R"([{"path":"/r/few/x","privacy_protected":true}])");
  EXPECT_EQ(h.ok(cmd::tree_unreadable, {{"path", "/elsewhere"}}), ordered_json::array());
  EXPECT_EQ(h.ok(cmd::tree_unreadable, {{"path", "/r/nothing"}}), ordered_json::array());
  // The count itself is not capped: 520 + 1 = 521.
  EXPECT_EQ(h.ok(cmd::tree_get)["tree"]["unreadable_count"], 521);
}

TEST(ScanCommands, UnreadablePathsAreText) {
  auto fs = std::make_shared<FaultyFs>();
  fs->add_dir("/r/caf\xe9");
  fs->fail_listing("/r/caf\xe9", EACCES);
  Harness h(fs);
  h.ok(cmd::tree_initialize, {{"path", "/r"}});
  h.wait_completed();
  // The byte that is not UTF-8 comes back replaced, so the reply is valid text.
  EXPECT_EQ(h.ok(cmd::tree_unreadable).dump(),
            "[{\"path\":\"/r/caf\xEF\xBF\xBD\",\"privacy_protected\":false}]");
}

TEST(ScanCommands, StorageRefreshesAreVisibleAsPending) {
  auto fs = small_tree();
  fs->set_storage("/r", volume(1'000'000, 250'000));
  Harness h(fs);
  h.ok(cmd::tree_initialize, {{"path", "/r"}});
  h.wait_completed();
  h.wait_storage();

  // The next storage call is held, so the refresh stays pending.
  auto gate = fs->hold_storage();
  // Thinning snapshots is refused even while storage is held.
  EXPECT_EQ(h.rejected(cmd::thin_time_machine_snapshots), "snapshots_unavailable");
  ordered_json pending = h.ok(cmd::tree_get);
  EXPECT_EQ(pending["storage_pending"], true);
  EXPECT_EQ(pending["storage"], nullptr);
  gate->release();
  ordered_json state = h.wait_storage();
  // 1,000,000 − 250,000 = 750,000 used.
  EXPECT_EQ(state["storage"]["used_bytes"], 750'000);
  EXPECT_EQ(state["storage"]["volume_name"], "Data");

  gate = fs->hold_storage();
  EXPECT_EQ(h.ok(cmd::storage_refresh), nullptr) << "answers without waiting for the figures";
  EXPECT_EQ(h.ok(cmd::tree_get)["storage_pending"], true);
  gate->release();
  h.wait_storage();
}

// The page is answered with tree_get's text written straight; it must be
// the reply document's dump byte for byte, in every state of the scan.
TEST(ScanCommands, TreeGetTextIsTheDocumentsDumpInEveryState) {
  auto fs = std::make_shared<FaultyFs>();
  fs->add_dir("/r");
  // Names with quotes, backslashes, control characters, bytes that are not UTF-8 and non-ASCII
  // text, all of which need escaping or replacement in the text.
  fs->add_file("/r/quote\"back\\slash/f", 8 * KiB);
  fs->add_file("/r/ctl\x01tab\tnl\n/g", 12 * KiB);
  fs->add_file("/r/bad\xff\xfeutf8/h", 16 * KiB);
  fs->add_file("/r/\xe6\x97\xa5\xe6\x9c\xac \xd8\xb9\xd8\xb1\xd8\xa8\xd9\x8a/i", 20 * KiB);
  fs->set_storage("/r", volume(1'000'000, 250'000));
  Harness h(fs);
  auto same = [&](std::string_view when) {
    auto document = h.call(cmd::tree_get);
    auto text = cmd::tree_get_text(h.api, json::object());
    ASSERT_TRUE(document && text) << when;
    // The text must equal a compact dump that replaces bytes that are not UTF-8 instead of
    // failing.
    EXPECT_EQ(*text, document->dump(-1, ' ', false, ordered_json::error_handler_t::replace)) << when;
  };

  same("before the first scan");
  EXPECT_EQ(cmd::tree_get_text(h.api, json::object()), "null");

  h.ok(cmd::tree_initialize, {{"path", "/r"}});
  h.wait_completed();
  h.wait_storage();
  same("completed, with its measurements and storage figures");
  EXPECT_NE(cmd::tree_get_text(h.api, json::object())->find("\"volume_name\":\"Data\""), std::string::npos);

  auto gate = fs->hold_storage();
  EXPECT_EQ(h.ok(cmd::storage_refresh), nullptr);
  same("storage figures pending");
  gate->release();
  h.wait_storage();

  // Failing the root listing before a rescan brings the reply into its failed state.
  fs->fail_read_dir("/r", EACCES);
  h.ok(cmd::tree_rescan_subtree);
  h.wait_completed();
  same("failed, with the error's fields");
  EXPECT_NE(cmd::tree_get_text(h.api, json::object())->find("\"error_os_code\":13"), std::string::npos);
}

TEST(ScanCommands, VolumesListAnswersTheFileSystemsVolumes) {
  auto fs = small_tree();
  // A volume with unknown sizes is reported with null figures.
  fs->set_volumes({{"/", "/", 100, 40}, {"data", "/mnt/data", std::nullopt, std::nullopt}});
  Harness h(fs);
  EXPECT_EQ(h.ok(cmd::volumes_list).dump(),
            R"([{"name":"/","path":"/","total_bytes":100,"free_bytes":40},)"
            R"({"name":"data","path":"/mnt/data","total_bytes":null,"free_bytes":null}])");
}

TEST(ScanCommands, PlatformAccessUnsandboxed) {
  // Without the sandbox variable, the run is treated as unsandboxed.
  ScopedEnv env("APP_SANDBOX_CONTAINER_ID", nullptr);
  Harness h(small_tree());
  EXPECT_EQ(h.ok(cmd::saved_access_save, {{"path", "/home/a"}}), nullptr);
  EXPECT_EQ(h.ok(cmd::saved_access_restore).dump(), R"({"last":null,"paths":[]})");
  json text = {{"title", "t"}, {"instruction", "i"}, {"footer", "f"}, {"finder", "F"}, {"done", "d"}};
  EXPECT_EQ(h.rejected(cmd::request_full_disk_access, {{"text", text}}),
            "Full Disk Access is only available on macOS");
  // Saving access while unsandboxed writes nothing to the app data folder.
  EXPECT_TRUE(std::filesystem::is_empty(h.app_data.path())) << "nothing is stored";
}

TEST(ScanCommands, PlatformAccessSandboxedEvenWhenEmpty) {
  // Set to an empty string, the variable still counts as sandboxed.
  ScopedEnv env("APP_SANDBOX_CONTAINER_ID", "");
  auto fs = small_tree();
  bool measured = false;
  // Records whether the admin measuring hook ever runs.
  fs->set_measure_as_admin([&](const std::vector<std::string>&)
                               -> err::Result<std::vector<fs::Measured>> {
    measured = true;
    return err::fail("must not run");
  });
  Harness h(fs);
  h.ok(cmd::tree_initialize, {{"path", "/r"}});
  h.wait_completed();
  auto builder = h.api->current_builder();
  auto state_before = builder->state();

  EXPECT_EQ(h.rejected(cmd::measure_admin_only), "not available in the App Store version");
  EXPECT_FALSE(measured);
  EXPECT_EQ(builder->state(), state_before) << "the scan is not touched";
  json text = {{"title", "t"}, {"instruction", "i"}, {"footer", "f"}, {"finder", "F"}, {"done", "d"}};
  EXPECT_EQ(h.rejected(cmd::request_full_disk_access, {{"text", text}}),
            "not available in the App Store version");
  EXPECT_EQ(h.rejected(cmd::saved_access_save, {{"path", "/home/a"}}),
            "folder bookmarks are only supported on macOS");

  // A bookmarks file left by another desktop is emptied, and nothing restored.
  {
    // A bookmarks file left by another desktop, written before the restore.
    std::ofstream(h.app_data / "access-bookmarks.json")
        << R"({"read_write":true,"last":"/a","bookmarks":{"/a":[1,2]}})";
  }
  EXPECT_EQ(h.ok(cmd::saved_access_restore).dump(), R"({"last":null,"paths":[]})");
  std::ifstream in(h.app_data / "access-bookmarks.json");
  std::string saved((std::istreambuf_iterator<char>(in)), {});
  // Restoring keeps read_write, sets last to null and empties the bookmarks.
  EXPECT_EQ(saved, R"({"read_write":true,"last":null,"bookmarks":{}})");
}

}  // namespace
