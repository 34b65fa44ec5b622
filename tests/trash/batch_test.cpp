// Moving a batch to the trash through the facade and the command bodies:
// the latch, the refusals of a whole batch, the order of the paths, the
// tree and the storage figures afterwards, and the real freedesktop trash.
#include <fcntl.h>
#include <glib.h>
#include <pwd.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "api/args.h"
#include "api/harness.h"
#include "api/trash_commands.h"
#include "disk/node.h"
#include "item_actions/item_actions.h"
#include "support/eventually.h"
#include "support/fake_fs.h"
#include "support/immutable.h"
#include "support/log_capture.h"
#include "support/login_record.h"
#include "support/mounts.h"
#include "support/own_process.h"
#include "support/passwd.h"
#include "support/real_fs_wrapper.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"
#include "suggestion_preferences/preferences.h"
#include "trash/trash.h"
#include "util/data_home.h"
#include "util/path_components.h"

namespace {

using api_test::Harness;
namespace cmd = api::commands;
using test::ScopedEnv;
using nlohmann::json;
using nlohmann::ordered_json;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

// A fake disk whose trash can fail or wait for one path, and which counts
// how the volumes are read.
class TrashFs : public test::FakeFs {
 public:
  fs::TextStatus trash(const std::string& path) const override {
    if (path == failing)
      return std::unexpected(std::string("Unable to find or create trash directory"));
    if (path == waiting && gate) {
      ++waiters;
      gate->wait();
    }
    return FakeFs::trash(path);
  }
  std::vector<volumes::Volume> volumes() const override {
    ++volume_lists;
    return FakeFs::volumes();
  }
  std::vector<std::string> volume_paths() const override {
    ++volume_path_reads;
    return {"/", "/r/mnt"};
  }
  std::vector<std::string> mount_points() const override { return {"/", "/r/mnt"}; }

  std::string failing;
  std::string waiting;
  std::shared_ptr<test::Gate> gate;
  mutable std::atomic<int> waiters{0};
  mutable std::atomic<int> volume_lists{0};
  mutable std::atomic<int> volume_path_reads{0};
};

using Body = api::commands::Reply (*)(const std::shared_ptr<api::Api>&, const json&);

ordered_json ok(Harness& h, Body body, const json& args = json::object()) {
  auto reply = body(h.api, args);
  EXPECT_TRUE(reply) << (reply ? "" : reply.error());
  return reply ? *reply : ordered_json("<refused>");
}

std::string refused(Harness& h, Body body, const json& args) {
  auto reply = body(h.api, args);
  EXPECT_FALSE(reply) << reply->dump();
  return reply ? std::string() : reply.error();
}

const auto check_cmd = &api::commands::trash_check;
const auto items_cmd = &api::commands::trash_items;
const auto summary_cmd = &api::commands::trash_summary;

// The current storage probe's cell: a new one means the figures are being
// measured again.
const void* probe_cell(Harness& h) {
  std::lock_guard lock(h.api->storage.mutex);
  return h.api->storage.probe ? h.api->storage.probe->cell().get() : nullptr;
}

class Batch : public ::testing::Test {
 protected:
  Batch() : fake(std::make_shared<TrashFs>()), h(fake) {
    fake->add_dir("/r/a/b");
    fake->add_file("/r/a/b/f", 8192);
    fake->add_dir("/r/c");
    fake->add_file("/r/c/g", 4096);
    fake->add_dir("/r/d");
    fake->add_dir("/r/mnt");
    fake->set_storage("/r", storage::Metadata{"r", 1'000'000, 400'000});
  }

  void scan() {
    ASSERT_TRUE(h.api->tree_initialize("/r"));
    h.wait_completed();
  }

  std::uint64_t tree_size(const std::string& path) {
    auto item = h.api->current_builder()->scanned_item(path);
    EXPECT_TRUE(item) << path;
    return item ? item->size : 0;
  }

  std::shared_ptr<TrashFs> fake;
  Harness h;
};

TEST_F(Batch, BeforeAnyScan) {
  EXPECT_EQ(refused(h, items_cmd, {{"paths", {"/r/a"}}}), "nothing has been scanned yet");
  EXPECT_EQ(refused(h, items_cmd, {{"paths", json::array()}}), "nothing has been scanned yet");
  EXPECT_EQ(ok(h, check_cmd, {{"path", "/r/a"}}).dump(), R"({"code":"not_in_scan"})");
  EXPECT_EQ(ok(h, summary_cmd), nullptr);
  EXPECT_TRUE(fake->trashed().empty());
  EXPECT_EQ(refused(h, check_cmd, json::object()), api::args::missing_key("trash_check", "path"));
  EXPECT_EQ(refused(h, items_cmd, {{"paths", {"/r/a", 2}}}).rfind("invalid args `paths`", 0), 0u);
}

TEST_F(Batch, WhileAScanBuildsBatchesWaitButChecksAnswerFromThePartialTree) {
  auto gate = fake->block_listing("/r/c");
  ASSERT_TRUE(h.api->tree_initialize("/r"));
  ASSERT_TRUE(gate->wait_until_waiting(1, 30s));
  test::eventually([&] { return h.api->current_builder()->scanned_item("/r/a/b").has_value(); },
                   30s);

  EXPECT_EQ(refused(h, items_cmd, {{"paths", {"/r/a"}}}), "wait until the scan finishes");
  EXPECT_EQ(ok(h, check_cmd, {{"path", "/r/a/b"}}), nullptr);
  EXPECT_EQ(ok(h, check_cmd, {{"path", "/r"}}).dump(), R"({"code":"scan_root"})");
  EXPECT_TRUE(fake->trashed().empty());

  gate->release();
  h.wait_completed();
  EXPECT_EQ(ok(h, items_cmd, {{"paths", {"/r/a"}}})["trashed"], json({"/r/a"}));
}

TEST_F(Batch, ASecondBatchIsRefusedAtOnceWhileOneRuns) {
  scan();
  fake->waiting = "/r/a";
  fake->gate = std::make_shared<test::Gate>();
  auto first = std::async(std::launch::async, [&] { return h.api->trash_items({"/r/a"}); });
  test::eventually([&] { return fake->waiters != 0; }, 30s);
  ASSERT_EQ(fake->waiters, 1);

  EXPECT_EQ(refused(h, items_cmd, {{"paths", {"/r/c"}}}), "already moving files to the Trash");
  EXPECT_EQ(ok(h, check_cmd, {{"path", "/r/c"}}), nullptr) << "checks take no latch";

  fake->gate->release();
  auto outcome = first.get();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->trashed, std::vector<std::string>{"/r/a"});
  EXPECT_EQ(fake->trashed(), std::vector<std::string>{"/r/a"});
  EXPECT_EQ(ok(h, items_cmd, {{"paths", {"/r/c"}}})["trashed"], json({"/r/c"}))
      << "the latch is free again";
}

// A rescan asked for while a batch moves items starts once the batch has
// ended: a rescan running during the batch would keep the moved items in
// the tree.
TEST_F(Batch, ARescanAskedForDuringABatchStartsAfterIt) {
  scan();
  auto listing = fake->block_listing("/r/c");  // holds the rescan once it runs
  fake->waiting = "/r/a";
  fake->gate = std::make_shared<test::Gate>();
  auto batch = std::async(std::launch::async, [&] { return h.api->trash_items({"/r/a"}); });
  test::eventually([&] { return fake->waiters != 0; }, 30s);
  ASSERT_EQ(fake->waiters, 1);

  auto rescan =
      std::async(std::launch::async, [&] { return h.api->tree_rescan_subtree("/r/c"); });
  EXPECT_EQ(rescan.wait_for(300ms), std::future_status::timeout) << "waits for the batch";
  EXPECT_FALSE(h.api->current_builder()->state()->is_building());

  fake->gate->release();
  auto outcome = batch.get();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->trashed, std::vector<std::string>{"/r/a"});
  EXPECT_TRUE(rescan.get());
  listing->release();
  const ordered_json state = h.wait_completed();
  EXPECT_FALSE(h.api->current_builder()->scanned_item("/r/a")) << "the moved folder left the tree";
  EXPECT_EQ(api_test::child(state["tree"], "a"), nullptr);
  EXPECT_NE(api_test::child(state["tree"], "c"), nullptr);
}

TEST_F(Batch, DuplicatesAndNestedPathsMakeOneAttempt) {
  scan();
  const auto a_size = tree_size("/r/a");
  auto outcome = ok(h, items_cmd, {{"paths", {"/r/a/b", "/r/a", "/r/a", "/r/a/"}}});
  EXPECT_EQ(outcome.dump(), (ordered_json{{"trashed", {"/r/a"}},
                                          {"trashed_bytes", a_size},
                                          {"failed", ordered_json::array()}})
                                .dump());
  EXPECT_EQ(fake->trashed(), std::vector<std::string>{"/r/a"});

  // A refused outer path still hides what lies inside it.
  outcome = ok(h, items_cmd, {{"paths", {"/r/zz/y", "/r/zz"}}});
  EXPECT_EQ(outcome["trashed"], json::array());
  EXPECT_EQ(outcome["failed"].dump(), R"([{"path":"/r/zz","reason":{"code":"not_in_scan"}}])");
  EXPECT_EQ(fake->trashed(), std::vector<std::string>{"/r/a"});
}

TEST_F(Batch, OneFailureNeitherStopsTheRestNorCountsItsBytes) {
  scan();
  fake->failing = "/r/c";
  const auto a_size = tree_size("/r/a");
  const auto d_size = tree_size("/r/d");
  const void* probe_before = probe_cell(h);
  test::LogCapture log("quillmere::trash");

  auto outcome = ok(h, items_cmd, {{"paths", {"/r/d", "relative", "/r/c", "/r/a", "/r/mnt"}}});
  EXPECT_EQ(outcome["trashed"], json({"/r/a", "/r/d"}));
  EXPECT_EQ(outcome["trashed_bytes"], a_size + d_size);
  EXPECT_EQ(
      outcome["failed"].dump(),
      R"([{"path":"/r/c","reason":{"code":"error","message":"Unable to find or create trash directory"}},)"
      R"({"path":"/r/mnt","reason":{"code":"volume_root"}},)"
      R"({"path":"relative","reason":{"code":"not_in_scan"}}])");
  EXPECT_EQ(fake->trashed(), (std::vector<std::string>{"/r/a", "/r/d"}));

  // The tree lost the moved items and kept the others.
  auto builder = h.api->current_builder();
  EXPECT_FALSE(builder->scanned_item("/r/a"));
  EXPECT_FALSE(builder->scanned_item("/r/d"));
  EXPECT_TRUE(builder->scanned_item("/r/c"));
  auto state = h.ok(cmd::tree_get);
  EXPECT_EQ(api_test::child(state["tree"], "a"), nullptr);
  EXPECT_NE(api_test::child(state["tree"], "c"), nullptr);

  EXPECT_NE(probe_cell(h), probe_before) << "the storage figures are measured again";
  EXPECT_EQ(
      log.lines(),
      (std::vector<std::string>{
          R"(info moved to the Trash path="/r/a")",
          R"(warning not moved to the Trash path="/r/c" reason=Error { message: "Unable to find or create trash directory" })",
          R"(info moved to the Trash path="/r/d")",
          R"(warning not moved to the Trash path="/r/mnt" reason=VolumeRoot)",
          R"(warning not moved to the Trash path="relative" reason=NotInScan)",
      }));
}

TEST_F(Batch, AnEmptyListStillRefreshesTheStorageFigures) {
  scan();
  h.wait_storage_probe();
  const void* probe_before = probe_cell(h);
  EXPECT_EQ(ok(h, items_cmd, {{"paths", json::array()}}).dump(),
            R"({"trashed":[],"trashed_bytes":0,"failed":[]})");
  EXPECT_NE(probe_cell(h), probe_before);
}

TEST_F(Batch, VolumesAreReadOncePerBatchFromTheirMountPointsOnly) {
  scan();
  fake->volume_lists = 0;
  ok(h, items_cmd, {{"paths", {"/r/a", "/r/c", "/r/d"}}});
  EXPECT_EQ(fake->volume_path_reads, 1);
  EXPECT_EQ(fake->volume_lists, 0) << "sizes of the volumes are never read";
  EXPECT_EQ(ok(h, check_cmd, {{"path", "/r/mnt"}}).dump(), R"({"code":"volume_root"})");
  EXPECT_EQ(fake->volume_path_reads, 2);
  EXPECT_EQ(fake->volume_lists, 0);
}

// The real freedesktop trash through GIO. HOME and XDG_DATA_HOME stay under
// the build tree, set before anything asks GLib for them.
class RealTrash : public ::testing::Test {
 protected:
  RealTrash()
      : data_home(dir / "data"),
        home(dir / "home"),
        data_env("XDG_DATA_HOME", data_home.c_str()),
        home_env("HOME", home.c_str()) {
    stdfs::create_directories(data_home);
    stdfs::create_directories(home);
  }

  test::TempDir dir;
  std::string data_home;
  std::string home;
  ScopedEnv data_env;
  ScopedEnv home_env;
};

void allocate(const std::string& path, off_t bytes) {
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::posix_fallocate(fd, 0, bytes), 0);
  ::close(fd);
}

TEST_F(RealTrash, ABatchMovesWhatItMayAndReportsTheRest) {
  const std::string root = dir.mkdir("tree");
  dir.write("tree/a/f", 5000);
  dir.write("tree/b/g", 7000);
  dir.write("tree/gone/h", 3000);
  allocate(dir / "tree/big", disk::kLargeFileBytes);
  Harness h;
  ASSERT_TRUE(h.api->tree_initialize(root));
  h.wait_completed();
  auto builder = h.api->current_builder();
  const std::uint64_t expected_bytes = builder->scanned_item(dir / "tree/a")->size +
                                       builder->scanned_item(dir / "tree/b")->size +
                                       builder->scanned_item(dir / "tree/big")->size;
  const std::uint64_t total_before = h.ok(cmd::tree_get)["tree"]["total_size"];
  // Another program removes one item between marking and confirming, and
  // a file is added to a marked folder: the bytes stay the tree's.
  stdfs::remove_all(dir / "tree/gone");
  dir.write("tree/b/added", 50000);
  const void* probe_before = probe_cell(h);

  auto outcome =
      ok(h, items_cmd,
         {{"paths", {dir / "tree/big", dir / "tree/gone", dir / "tree/b/", dir / "tree/a"}}});
  EXPECT_EQ(outcome["trashed"], json({dir / "tree/a", dir / "tree/b/", dir / "tree/big"}));
  EXPECT_EQ(outcome["trashed_bytes"], expected_bytes);
  EXPECT_EQ(outcome["failed"],
            json({{{"path", dir / "tree/gone"}, {"reason", {{"code", "missing"}}}}}));

  for (const char* name : {"a", "b", "big"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(stdfs::exists(dir / ("tree/" + std::string(name))));
    EXPECT_TRUE(stdfs::exists(data_home + "/Trash/files/" + name));
    std::ifstream info(data_home + "/Trash/info/" + name + ".trashinfo");
    std::stringstream text;
    text << info.rdbuf();
    EXPECT_NE(text.str().find("Path=" + dir / ("tree/" + std::string(name))), std::string::npos)
        << text.str();
    EXPECT_FALSE(builder->scanned_item(dir / ("tree/" + std::string(name))));
  }
  EXPECT_TRUE(stdfs::exists(data_home + "/Trash/files/a/f"));
  EXPECT_NE(probe_cell(h), probe_before);
  // The tree lost exactly the moved items; the missing one stays until a rescan.
  EXPECT_EQ(h.ok(cmd::tree_get)["tree"]["total_size"], total_before - expected_bytes);
  EXPECT_TRUE(builder->scanned_item(dir / "tree/gone"));
}

TEST_F(RealTrash, AMoveTheTrashRefusesIsReportedWithItsTextAndTheOthersStillMove) {
  const std::string root = dir.mkdir("tree");
  dir.write("tree/a/f", 5000);
  dir.write("tree/locked/x/f", 5000);
  dir.write("tree/z/f", 5000);
  Harness h;
  ASSERT_TRUE(h.api->tree_initialize(root));
  h.wait_completed();
  auto builder = h.api->current_builder();
  const std::uint64_t expected_bytes =
      builder->scanned_item(dir / "tree/a")->size + builder->scanned_item(dir / "tree/z")->size;

  test::Immutable lock(dir / "tree/locked");
  if (!lock.set()) GTEST_SKIP() << "the file system here cannot make a folder immutable";
  auto outcome =
      ok(h, items_cmd, {{"paths", {dir / "tree/z", dir / "tree/locked/x", dir / "tree/a"}}});
  EXPECT_EQ(outcome["trashed"], json({dir / "tree/a", dir / "tree/z"}));
  EXPECT_EQ(outcome["trashed_bytes"], expected_bytes);
  ASSERT_EQ(outcome["failed"].size(), 1u) << outcome.dump();
  EXPECT_EQ(outcome["failed"][0]["path"], dir / "tree/locked/x");
  EXPECT_EQ(outcome["failed"][0]["reason"]["code"], "error");
  EXPECT_FALSE(outcome["failed"][0]["reason"]["message"].get<std::string>().empty());
  EXPECT_TRUE(stdfs::exists(dir / "tree/locked/x/f"));
  EXPECT_TRUE(builder->scanned_item(dir / "tree/locked/x")) << "still in the tree";
  EXPECT_TRUE(stdfs::exists(data_home + "/Trash/files/a"));
  EXPECT_TRUE(stdfs::exists(data_home + "/Trash/files/z"));
  EXPECT_FALSE(stdfs::exists(data_home + "/Trash/files/x"));
}

TEST_F(RealTrash, TheDesktopsTrashFoldersAreNeverAccepted) {
  // The scan holds the home trash (as given and through a linked home) and
  // a volume-style trash folder.
  const std::string root = dir.mkdir("tree");
  dir.write("tree/data/Trash/files/old/x", 4000);
  dir.write("tree/data/Trash/info/old.trashinfo", 100);
  dir.write("tree/home/.local/share/Trash/files/older/y", 4000);
  dir.write("tree/.Trash-0/files/z/w", 4000);
  dir.write("tree/keep/k", 4000);
  ScopedEnv data_env2("XDG_DATA_HOME", (dir / "tree/data").c_str());
  const std::string linked_home = dir.symlink(dir / "tree/home", "linked-home");
  ScopedEnv home_env2("HOME", linked_home.c_str());
  Harness h;
  ASSERT_TRUE(h.api->tree_initialize(root));
  h.wait_completed();

  const std::vector<std::string> trash_paths{
      dir / "tree/data/Trash",
      dir / "tree/data/Trash/files",
      dir / "tree/data/Trash/files/old",
      dir / "tree/data/Trash/info",
      dir / "tree/home/.local/share/Trash",
      dir / "tree/home/.local/share/Trash/files/older",
      dir / "tree/.Trash-0",
      dir / "tree/.Trash-0/files/z",
  };
  for (const auto& path : trash_paths) {
    ASSERT_TRUE(h.api->current_builder()->scanned_item(path)) << path;
    EXPECT_EQ(ok(h, check_cmd, {{"path", path}}).dump(), R"({"code":"system"})") << path;
  }
  EXPECT_EQ(ok(h, check_cmd, {{"path", dir / "tree/keep"}}), nullptr);
  // It holds a folder that may be the home trash.
  EXPECT_EQ(ok(h, check_cmd, {{"path", dir / "tree/home/.local/share"}}).dump(),
            R"({"code":"system"})");

  auto outcome = ok(h, items_cmd, {{"paths", trash_paths}});
  EXPECT_EQ(outcome["trashed"], json::array());
  EXPECT_EQ(outcome["failed"].size(), 3u) << "the three folders; what is inside them is dropped";
  for (const auto& failure : outcome["failed"]) EXPECT_EQ(failure["reason"]["code"], "system");
  for (const auto& path : trash_paths) EXPECT_TRUE(stdfs::exists(path)) << path;

  // The summary answers the freedesktop home trash with its tree size.
  auto summary = ok(h, summary_cmd);
  ASSERT_TRUE(summary.is_array()) << summary.dump();
  EXPECT_EQ(summary[0], dir / "tree/data/Trash");
  EXPECT_EQ(summary[1], h.api->current_builder()->scanned_item(dir / "tree/data/Trash")->size);
}

// A path and the code of the check's refusal, null when it may go.
struct PathCase {
  std::string path;
  const char* refused;
};

// Each path through the check, then through a batch of its own (a batch
// drops paths inside another of its paths): a refused path stays where it
// is with the check's reason, any other goes to the trash.
void check_then_trash_each(Harness& h, const std::vector<PathCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const json reason = c.refused ? json{{"code", c.refused}} : json(nullptr);
    EXPECT_EQ(ok(h, check_cmd, {{"path", c.path}}), reason);
    auto outcome = ok(h, items_cmd, {{"paths", {c.path}}});
    if (c.refused) {
      EXPECT_EQ(outcome["trashed"], json::array());
      EXPECT_EQ(outcome["failed"], json({{{"path", c.path}, {"reason", reason}}}));
      EXPECT_TRUE(stdfs::exists(c.path));
    } else {
      EXPECT_EQ(outcome["trashed"], json({c.path}));
      EXPECT_FALSE(stdfs::exists(c.path));
    }
  }
}

// The folders above the home trash in use, the program's data folder,
// what it holds and the folders above it are refused, by the check (so
// they cannot be marked) and by a batch, which moves nothing of them.
TEST_F(RealTrash, FoldersHoldingTheHomeTrashOrTheProgramsDataStay) {
  const std::string root = dir.mkdir("tree");
  dir.write("tree/xdg/share/Trash/files/old", 4000);
  dir.write("tree/xdg/share/other/f", 4000);
  dir.write("tree/app/data/quillmere/f", 4000);
  dir.write("tree/app/data/quillmere/inner/g", 4000);
  dir.write("tree/app/other/f", 4000);
  ScopedEnv data_env2("XDG_DATA_HOME", (dir / "tree/xdg/share").c_str());
  Harness h;
  h.api->preferences.configure(dir / "tree/app/data/quillmere");
  ASSERT_TRUE(h.api->tree_initialize(root));
  h.wait_completed();

  const std::vector<PathCase> cases{
      {dir / "tree/xdg", "system"},
      {dir / "tree/xdg/share", "system"},
      {dir / "tree/app", "system"},
      {dir / "tree/app/data", "system"},
      {dir / "tree/app/data/quillmere", "system"},
      {dir / "tree/app/data/quillmere/inner", "system"},
      // Too small to be an item of the scan, but the program's own file.
      {dir / "tree/app/data/quillmere/f", "system"},
      {dir / "tree/xdg/share/other", nullptr},
      {dir / "tree/app/other", nullptr},
  };
  check_then_trash_each(h, cases);
  EXPECT_TRUE(stdfs::exists(dir / "tree/xdg/share/Trash/files/old"));
  EXPECT_TRUE(stdfs::exists(dir / "tree/app/data/quillmere/f"));
  EXPECT_TRUE(stdfs::exists(dir / "tree/app/data/quillmere/inner/g"));
}

// The home's file system mounted a second time elsewhere and scanned
// there. A bind mount is no link: the home, the folders that hold it, its
// standard folders, the home trash and the program's data folder are known
// by what they are and refused as at their own paths; ordinary folders
// beside them still go.
TEST_F(RealTrash, TheHomeReachedThroughABindMountStays) {
  // GLib reads the home and configuration folders once per process: this
  // test sets its own, so it runs alone (as under CTest) in a whole run too.
  if (!test::in_own_process()) return;
  if (!test::in_own_mount_namespace()) return;
  const std::string volume = dir.mkdir("volume");
  test::Mounts mounts;
  std::string why;
  if (!mounts.ext4_image(dir / "volume.img", 32 << 20, volume, why))
    GTEST_SKIP() << "cannot mount a second file system here: " << why;
  const std::string user_home = dir.mkdir("volume/users/u");
  for (const char* rel :
       {"volume/users/u/.local/share/Trash/files/old", "volume/users/u/.local/state/s",
        "volume/users/u/Musik/m", "volume/users/u/Documents/d", "volume/users/u/project/p",
        "volume/users/other/o"})
    dir.write(rel, 4000);
  {
    dir.mkdir("volume/users/u/.config");
    std::ofstream dirs(dir / "volume/users/u/.config/user-dirs.dirs");
    dirs << "XDG_MUSIC_DIR=\"$HOME/Musik\"\n";
  }
  ScopedEnv home_env2("HOME", user_home.c_str());
  ScopedEnv data_env2("XDG_DATA_HOME", nullptr);
  ScopedEnv config_env("XDG_CONFIG_HOME", nullptr);
  ASSERT_TRUE(user_home == g_get_home_dir() && user_home + "/.config" == g_get_user_config_dir())
      << "GLib read the home and configuration folders before the test set them";
  // The program's data folder, named as the application names it.
  const auto data_dir = util::user_data_dir();
  ASSERT_EQ(data_dir, user_home + "/.local/share");
  dir.write("volume/users/u/.local/share/com.quillmere/f", 4000);
  const std::string bound = dir.mkdir("bound");
  ASSERT_TRUE(mounts.bind(volume, bound)) << std::strerror(errno);
  Harness h;
  h.api->preferences.configure(*data_dir + "/com.quillmere");
  ASSERT_TRUE(h.api->tree_initialize(bound));
  h.wait_completed();

  const std::vector<PathCase> cases{
      {bound + "/users", "user_folder"},  // holds the home
      {bound + "/users/u", "user_folder"},
      {bound + "/users/u/Musik", "user_folder"},
      {bound + "/users/u/Documents", "user_folder"},
      {bound + "/users/u/.local", "system"},  // holds the home trash
      {bound + "/users/u/.local/share", "system"},
      {bound + "/users/u/.local/share/Trash", "system"},
      {bound + "/users/u/.local/share/com.quillmere", "system"},
      {bound + "/users/u/.local/state", nullptr},
      {bound + "/users/u/project", nullptr},
      {bound + "/users/other", nullptr},
  };
  check_then_trash_each(h, cases);
  EXPECT_TRUE(stdfs::exists(user_home + "/.local/share/com.quillmere/f"));
  EXPECT_TRUE(stdfs::exists(user_home + "/.local/share/Trash/files/old"));
}

// The device mounted at `point` (its canonical path), the last mount there,
// from this process's mount table; empty when none is.
std::string mounted_device(const std::string& point) {
  std::ifstream table("/proc/self/mountinfo");
  std::string line, device;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string id, parent, numbers, root, mount_point;
    fields >> id >> parent >> numbers >> root >> mount_point;
    const auto dash = line.find(" - ");
    if (mount_point != point || dash == std::string::npos) continue;
    std::istringstream rest(line.substr(dash + 3));
    std::string type;
    rest >> type >> device;
  }
  return device;
}

// What the home trash and the program's data folder hold, reached under
// other names: the home's drive bound elsewhere, ~/.local/share bound
// alone, the drive mounted a second time, and a home given through a link
// with the drive bound. Each is refused with the reason it gets at its own
// path, and a real batch leaves it where it is; an ordinary folder beside
// them is accepted and still goes, where the trash takes anything at all.
TEST_F(RealTrash, WhatTheHomeTrashAndTheDataFolderHoldStaysUnderEveryName) {
  if (!test::in_own_mount_namespace()) return;
  const std::string volume = dir.mkdir("volume");
  test::Mounts mounts;
  std::string why;
  if (!mounts.ext4_image(dir / "volume.img", 32 << 20, volume, why))
    GTEST_SKIP() << "cannot mount a second file system here: " << why;
  const std::string user_home = dir.mkdir("volume/users/u");
  const std::string share = user_home + "/.local/share";
  const std::vector<std::string> kept_files{
      share + "/Trash/files/old/f", share + "/Trash/info/old.trashinfo",
      share + "/com.quillmere/webview/storage/s"};
  auto put = [](const std::string& path) {
    stdfs::create_directories(stdfs::path(path).parent_path());
    std::ofstream(path) << std::string(4000, 'x');
  };
  for (const auto& path : kept_files) put(path);
  ScopedEnv data_env2("XDG_DATA_HOME", nullptr);
  ScopedEnv home_env2("HOME", user_home.c_str());

  const std::string bound = dir.mkdir("bound");
  const std::string share_bound = dir.mkdir("share-bound");
  const std::string again = dir.mkdir("again");
  const std::string bound_for_link = dir.mkdir("bound-for-link");
  const std::string linked_home = dir.symlink(user_home, "linked-home");
  ASSERT_TRUE(mounts.bind(volume, bound)) << std::strerror(errno);
  ASSERT_TRUE(mounts.bind(share, share_bound)) << std::strerror(errno);
  const std::string device = mounted_device(stdfs::canonical(volume).string());
  ASSERT_FALSE(device.empty()) << "the image's device is not in the mount table";
  ASSERT_TRUE(mounts.mount(device.c_str(), again, "ext4", 0)) << std::strerror(errno);
  ASSERT_TRUE(mounts.bind(volume, bound_for_link)) << std::strerror(errno);

  struct Way {
    const char* name;
    std::string root;   // scanned
    std::string share;  // where ~/.local/share is seen from there
    std::string home;   // $HOME
    // The desktop's trash takes nothing from the bind of a subfolder,
    // which it counts as a system mount.
    bool trash_takes = true;
  };
  const std::vector<Way> ways{
      {"its own path", volume, share, user_home},
      {"a bind of the drive", bound, bound + "/users/u/.local/share", user_home},
      {"a bind of ~/.local/share alone", share_bound, share_bound, user_home, false},
      {"the drive mounted twice", again, again + "/users/u/.local/share", user_home},
      {"a linked home, the drive bound", bound_for_link,
       bound_for_link + "/users/u/.local/share", linked_home},
  };
  for (std::size_t i = 0; i < ways.size(); ++i) {
    const Way& way = ways[i];
    SCOPED_TRACE(way.name);
    ScopedEnv home_env3("HOME", way.home.c_str());
    // Made again in each way, so that a way that lost them fails alone.
    for (const auto& path : kept_files) put(path);
    const std::string plain = "plain" + std::to_string(i);
    put(share + "/" + plain + "/p");
    // The program's data folder, named as the application names it.
    const auto data_dir = util::user_data_dir();
    ASSERT_EQ(data_dir, way.home + "/.local/share");
    Harness h;
    h.api->preferences.configure(*data_dir + "/com.quillmere");
    ASSERT_TRUE(h.api->tree_initialize(way.root));
    h.wait_completed();

    std::vector<PathCase> cases{
        {way.share + "/Trash/files", "system"},
        {way.share + "/Trash/files/old", "system"},
        {way.share + "/Trash/info", "system"},
        {way.share + "/com.quillmere/webview", "system"},
        {way.share + "/com.quillmere/webview/storage", "system"},
    };
    if (way.trash_takes)
      cases.push_back({way.share + "/" + plain, nullptr});
    else
      EXPECT_EQ(ok(h, check_cmd, {{"path", way.share + "/" + plain}}), nullptr);
    check_then_trash_each(h, cases);
    for (const auto& path : kept_files) EXPECT_TRUE(stdfs::exists(path)) << path;
  }
}

// The first folder inside `parent`, in name order, that holds a folder of
// its own and few entries in all (a quick scan), with that inner folder.
std::optional<std::pair<std::string, std::string>> nested_folder(const std::string& parent) {
  std::vector<stdfs::path> children;
  for (const auto& entry : stdfs::directory_iterator(parent))
    if (entry.is_directory() && !entry.is_symlink()) children.push_back(entry.path());
  std::sort(children.begin(), children.end());
  for (const auto& child : children) {
    std::size_t count = 0;
    std::optional<std::string> inner;
    std::error_code error;
    for (stdfs::recursive_directory_iterator it(
             child, stdfs::directory_options::skip_permission_denied, error), end;
         !error && it != end && count <= 500; it.increment(error)) {
      ++count;
      if (!inner && it.depth() == 0 && it->is_directory() && !it->is_symlink())
        inner = it->path().filename().string();
    }
    if (inner && !error && count <= 500) return std::pair(child.filename().string(), *inner);
  }
  return std::nullopt;
}

// What the system folders and a volume's trash folders hold, reached under
// other names: the root bound elsewhere, alone or with the drives mounted
// in it, and a volume's trash folder bound alone, which hides its name.
// Each is refused with the reason its own path gets, and a real batch
// leaves it where it is. A batch is only given drives of this test mounted
// on /usr/src and /boot (in this test's own mount namespace); the real /etc
// and a folder of /usr/lib are checked, never moved. An ordinary folder
// reached through the bound root is still accepted (the desktop's trash
// itself takes nothing across the bind from there).
TEST_F(RealTrash, WhatSystemAndVolumeTrashFoldersHoldStaysUnderEveryName) {
  if (!test::in_own_mount_namespace()) return;
  for (const char* point : {"/usr/src", "/boot"})
    if (!stdfs::is_directory(point) || stdfs::is_symlink(point))
      GTEST_SKIP() << point << " is no folder here to mount a drive on";
  const auto in_etc = nested_folder("/etc");
  const auto in_usr_lib = nested_folder("/usr/lib");
  if (!in_etc || !in_usr_lib) GTEST_SKIP() << "no small nested folder in /etc or /usr/lib";

  test::Mounts mounts;
  std::string why;
  const std::string volume = dir.mkdir("volume");
  if (!mounts.ext4_image(dir / "usr-src.img", 32 << 20, "/usr/src", why) ||
      !mounts.ext4_image(dir / "boot.img", 32 << 20, "/boot", why) ||
      !mounts.ext4_image(dir / "volume.img", 32 << 20, volume, why))
    GTEST_SKIP() << "cannot mount a second file system here: " << why;
  auto put = [](const std::string& path) {
    stdfs::create_directories(stdfs::path(path).parent_path());
    std::ofstream(path) << std::string(4000, 'x');
  };
  const std::string own_trash = volume + "/.Trash-" + std::to_string(::getuid());
  const std::string shared_trash = volume + "/.Trash/" + std::to_string(::getuid());
  const std::vector<std::string> kept_files{
      "/usr/src/kept/inner/f",           "/boot/kept/inner/f",
      own_trash + "/files/old/f",        own_trash + "/info/old.trashinfo",
      shared_trash + "/files/older/f",   shared_trash + "/info/older.trashinfo"};
  for (const auto& path : kept_files) put(path);
  put(dir / "plain/p/f");

  const std::string root_bound = dir.mkdir("root-bound");
  const std::string root_and_drives = dir.mkdir("root-and-drives");
  const std::string own_bound = dir.mkdir("own-trash-bound");
  const std::string shared_bound = dir.mkdir("shared-trash-bound");
  ASSERT_TRUE(mounts.bind("/", root_bound)) << std::strerror(errno);
  ASSERT_TRUE(mounts.mount("/", root_and_drives, nullptr, MS_BIND | MS_REC))
      << std::strerror(errno);
  ASSERT_TRUE(mounts.bind(own_trash, own_bound)) << std::strerror(errno);
  ASSERT_TRUE(mounts.bind(volume + "/.Trash", shared_bound)) << std::strerror(errno);

  struct Row {
    const char* name;
    std::string root;  // scanned
    std::vector<PathCase> cases;
    bool batch;  // else checked only
  };
  const std::string etc = root_bound + "/etc/" + in_etc->first;
  const std::string usr_lib = root_bound + "/usr/lib/" + in_usr_lib->first;
  const std::string uid = std::to_string(::getuid());
  const std::vector<Row> rows{
      {"/etc through the bound root", root_bound + "/etc",
       {{etc, "system"}, {etc + "/" + in_etc->second, "system"}}, false},
      {"a folder of /usr/lib through the bound root", usr_lib,
       {{usr_lib + "/" + in_usr_lib->second, "system"}}, false},
      {"a drive on /usr/src through the bound root", root_and_drives + "/usr/src",
       {{root_and_drives + "/usr/src/kept", "system"},
        {root_and_drives + "/usr/src/kept/inner", "system"}}, true},
      {"a drive on /boot through the bound root", root_and_drives + "/boot",
       {{root_and_drives + "/boot/kept", "system"},
        {root_and_drives + "/boot/kept/inner", "system"}}, true},
      {"a volume's own trash folder bound alone", own_bound,
       {{own_bound + "/files", "system"},
        {own_bound + "/files/old", "system"},
        {own_bound + "/info", "system"}}, true},
      {"a volume's shared trash folder bound alone", shared_bound,
       {{shared_bound + "/" + uid, "system"},
        {shared_bound + "/" + uid + "/files/older", "system"}}, true},
      {"an ordinary folder through the bound root", root_and_drives + (dir / "plain"),
       {{root_and_drives + (dir / "plain/p"), nullptr}}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Harness h;
    ASSERT_TRUE(h.api->tree_initialize(row.root));
    h.wait_completed();
    if (row.batch) {
      check_then_trash_each(h, row.cases);
      continue;
    }
    for (const auto& c : row.cases) {
      const json reason = c.refused ? json{{"code", c.refused}} : json(nullptr);
      EXPECT_EQ(ok(h, check_cmd, {{"path", c.path}}), reason) << c.path;
    }
  }
  for (const auto& path : kept_files) EXPECT_TRUE(stdfs::exists(path)) << path;
}

// A relative $XDG_DATA_HOME is invalid and ignored: the program keeps its
// files in ~/.local/share, not in a folder that follows the working folder,
// and the check refuses the folder it keeps them in.
TEST_F(RealTrash, ARelativeDataHomeIsIgnored) {
  dir.write("home/share/keep/k", 4000);
  dir.write("home/project/p", 4000);
  ScopedEnv data_env2("XDG_DATA_HOME", "share");
  // From the home, the relative value names home/share.
  const stdfs::path before = stdfs::current_path();
  stdfs::current_path(home);
  struct Back {
    stdfs::path to;
    ~Back() {
      std::error_code ignored;
      stdfs::current_path(to, ignored);
    }
  } back{before};

  // The program's data folder, named as the application names it.
  const auto data_dir = util::user_data_dir();
  ASSERT_TRUE(data_dir);
  EXPECT_EQ(*data_dir, home + "/.local/share");
  const std::string own = stdfs::absolute(*data_dir + "/com.quillmere").string();
  stdfs::create_directories(own + "/inner");
  std::ofstream(own + "/inner/f") << std::string(4000, 'x');
  Harness h;
  h.api->preferences.configure(*data_dir + "/com.quillmere");
  ASSERT_TRUE(h.api->tree_initialize(home));
  h.wait_completed();

  const std::vector<PathCase> cases{
      {own, "system"},
      {own + "/inner", "system"},
      {dir / "home/share", nullptr},
      {dir / "home/project", nullptr},
  };
  check_then_trash_each(h, cases);
  EXPECT_TRUE(stdfs::exists(own + "/inner/f"));
}

// The desktop's standard folders come from user-dirs.dirs in the real
// configuration folder whatever $XDG_CONFIG_HOME holds: a relative value
// would send the lookup to the working folder, and a translated Documents
// folder would lose its protection.
TEST_F(RealTrash, ATranslatedStandardFolderStaysWhateverTheConfigurationVariable) {
  const std::string root = dir.mkdir("tree");
  const std::string user_home = dir.mkdir("tree/u");
  dir.mkdir("tree/u/.config");
  {
    std::ofstream dirs(user_home + "/.config/user-dirs.dirs");
    dirs << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
  }
  // What a relative value names from the working folder.
  dir.mkdir("work/config");
  {
    std::ofstream dirs(dir / "work/config/user-dirs.dirs");
    dirs << "XDG_DOCUMENTS_DIR=\"" << dir / "tree/decoy" << "\"\n";
  }
  ScopedEnv home_env2("HOME", user_home.c_str());
  const stdfs::path before = stdfs::current_path();
  stdfs::current_path(dir / "work");
  struct Back {
    stdfs::path to;
    ~Back() {
      std::error_code ignored;
      stdfs::current_path(to, ignored);
    }
  } back{before};

  const std::string config = user_home + "/.config";
  for (const char* value : {"config", "", static_cast<const char*>(nullptr), config.c_str()}) {
    SCOPED_TRACE(std::string("XDG_CONFIG_HOME ") + (value ? value : "(unset)"));
    ScopedEnv config_env("XDG_CONFIG_HOME", value);
    dir.write("tree/u/Dokumente/report.odt", 4000);
    dir.write("tree/decoy/d", 4000);
    Harness h;
    ASSERT_TRUE(h.api->tree_initialize(root));
    h.wait_completed();
    check_then_trash_each(h, {{user_home + "/Dokumente", "user_folder"},
                              {dir / "tree/decoy", nullptr}});
  }
}

// The real disk, with what the program asked to open kept instead.
class OpeningFs final : public test::RealFsWrapper {
 public:
  fs::TextStatus open(const std::string& p) const override {
    opened.push_back(p);
    return {};
  }
  mutable std::vector<std::string> opened;
};

// The page writes names that are not UTF-8 with U+FFFD: every command given
// such a path acts on the item the page shows, or refuses when two items
// read alike, and never acts on the other. The refusal names where the
// look-alike is: beside the item, or a folder on the way.
TEST_F(RealTrash, ANameThatIsNotUtf8ActsOnTheItemThePageShows) {
  const std::string f = "\xEF\xBF\xBD";
  const std::string root = dir.mkdir("tree");
  dir.write("tree/alone\xe9/f", 5000);
  dir.write("tree/photos\xe9/big", 30000);    // shown as photos<U+FFFD>
  dir.write("tree/photos" + f + "/small", 1000);  // really so named
  // Folders that read alike, each holding an item of the same name.
  dir.write("tree/cam\xe9/shot/a", 3000);
  dir.write("tree/cam" + f + "/shot/b", 2000);
  auto disk = std::make_shared<OpeningFs>();
  Harness h(disk);
  h.api->preferences.configure(dir / "data/quillmere");
  ASSERT_TRUE(h.api->tree_initialize(root));
  h.wait_completed();
  auto builder = h.api->current_builder();
  const std::string alone = dir / "tree/alone" + f;
  const std::uint64_t alone_bytes = builder->scanned_item(dir / "tree/alone\xe9")->size;

  struct Twin {
    std::string path;
    std::string code;
  };
  const Twin twins[] = {{dir / "tree/photos" + f, "same_name"},
                        {dir / "tree/cam" + f + "/shot", "same_name_folder"}};
  for (const Twin& twin : twins) {
    SCOPED_TRACE(twin.path);
    const auto refused = std::unexpected(twin.code);
    EXPECT_EQ(ok(h, check_cmd, {{"path", twin.path}}), json({{"code", twin.code}}));
    EXPECT_EQ(h.api->item_actions(twin.path), refused);
    EXPECT_EQ(h.api->open_path(twin.path), refused);
    EXPECT_EQ(h.api->tree_rescan_subtree(twin.path), refused);
    EXPECT_EQ(h.api->set_suggestion_excluded(twin.path, true), refused);
  }
  EXPECT_TRUE(h.api->preferences.list().empty()) << "nothing was hidden";

  EXPECT_EQ(ok(h, check_cmd, {{"path", alone}}), nullptr);
  EXPECT_EQ(h.api->item_actions(alone), (item_actions::Actions{false, std::nullopt}));
  EXPECT_TRUE(h.api->open_path(alone));
  EXPECT_EQ(disk->opened, std::vector<std::string>{dir / "tree/alone\xe9"});
  EXPECT_TRUE(h.api->tree_rescan_subtree(alone));
  h.wait_completed();

  auto outcome = ok(h, items_cmd, {{"paths", {twins[0].path, twins[1].path, alone}}});
  EXPECT_EQ(outcome["trashed"], json({alone}));
  EXPECT_EQ(outcome["trashed_bytes"], alone_bytes);
  // In the order of the paths.
  EXPECT_EQ(outcome["failed"],
            json({{{"path", twins[1].path}, {"reason", {{"code", "same_name_folder"}}}},
                  {{"path", twins[0].path}, {"reason", {{"code", "same_name"}}}}}));
  EXPECT_FALSE(stdfs::exists(dir / "tree/alone\xe9"));
  EXPECT_TRUE(stdfs::exists(data_home + "/Trash/files/alone\xe9/f"));
  EXPECT_FALSE(builder->scanned_item(dir / "tree/alone\xe9"));
  for (const std::string& kept : {dir / "tree/photos\xe9/big", dir / "tree/photos" + f + "/small",
                                  dir / "tree/cam\xe9/shot/a", dir / "tree/cam" + f + "/shot/b"})
    EXPECT_TRUE(stdfs::exists(kept)) << kept;
}

TEST_F(RealTrash, TheSummaryIsNullWhenTheScanDoesNotHoldTheHomeTrash) {
  const std::string root = dir.mkdir("tree");
  dir.write("tree/a/f", 4000);
  dir.write("data/Trash/files/x/y", 4000);
  Harness h;
  ASSERT_TRUE(h.api->tree_initialize(root));
  h.wait_completed();
  EXPECT_EQ(ok(h, summary_cmd), nullptr) << "the trash lies outside the scanned folder";

  // The old place of a home trash is not the desktop's trash.
  dir.write("tree/.Trash/files/z", 4000);
  ASSERT_TRUE(h.api->tree_rescan_subtree(std::nullopt));
  h.wait_completed();
  ASSERT_TRUE(h.api->current_builder()->scanned_item(root + "/.Trash"));
  EXPECT_EQ(ok(h, summary_cmd), nullptr);
}

TEST_F(RealTrash, AFolderWithADriveMountedInsideItStays) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
  const std::string root = dir.mkdir("tree");
  dir.write("tree/data/notes/n", 5000);
  dir.mkdir("tree/data/usb");
  dir.write("tree/keep/k", 4000);
  // The tree is a private mount of its own, so the drive mounted below it
  // shows nowhere else; the trash lies inside it, so moves stay on one mount.
  test::Mounts mounts;
  if (!mounts.bind(root, root) ||
      ::mount(nullptr, root.c_str(), nullptr, MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "cannot bind-mount the test folder here: " << std::strerror(errno);
  if (!mounts.mount("quillmere-usb", root + "/data/usb", "tmpfs", 0))
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  const std::string photo = dir.write("tree/data/usb/photo.jpg", 20000);
  ScopedEnv data_env2("XDG_DATA_HOME", (dir / "tree/share").c_str());
  Harness h;
  ASSERT_TRUE(h.api->tree_initialize(root));
  h.wait_completed();

  EXPECT_EQ(ok(h, check_cmd, {{"path", dir / "tree/data"}}).dump(), R"({"code":"volume_root"})");
  EXPECT_EQ(ok(h, check_cmd, {{"path", dir / "tree/data/notes"}}), nullptr);
  auto outcome = ok(h, items_cmd, {{"paths", {dir / "tree/data", dir / "tree/keep"}}});
  EXPECT_EQ(outcome["trashed"], json({dir / "tree/keep"}));
  EXPECT_EQ(outcome["failed"],
            json({{{"path", dir / "tree/data"}, {"reason", {{"code", "volume_root"}}}}}));
  EXPECT_TRUE(stdfs::exists(photo));
  EXPECT_FALSE(stdfs::exists(dir / "tree/share/Trash/files/data"));
  EXPECT_TRUE(stdfs::exists(dir / "tree/share/Trash/files/keep"));
}

TEST_F(RealTrash, TheHomeAndItsStandardFoldersStayWhereverTheyAre) {
  // GLib reads the home and configuration folders once per process: this
  // test sets its own, so it runs alone (as under CTest) in a whole run too.
  if (!test::in_own_process()) return;
  // A home outside /home, inside the scan, with the desktop's standard
  // folders under translated names and one outside the home.
  const std::string root = dir.mkdir("tree");
  const std::string user_home = dir.mkdir("tree/u");
  for (const char* rel : {"tree/u/Dokumente/a", "tree/u/Bilder/b", "tree/u/Documents/c",
                          "tree/u/Desktop/d", "tree/u/project/e", "tree/dl/f"})
    dir.write(rel, 4000);
  dir.mkdir("config");
  {
    std::ofstream dirs(dir / "config/user-dirs.dirs");
    dirs << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
         << "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"
         << "XDG_DOWNLOAD_DIR=\"" << dir / "tree/dl" << "\"\n";
  }
  ScopedEnv home_env2("HOME", user_home.c_str());
  ScopedEnv config_env("XDG_CONFIG_HOME", (dir / "config").c_str());
  ASSERT_TRUE(user_home == g_get_home_dir() && dir / "config" == g_get_user_config_dir())
      << "GLib read the home and configuration folders before the test set them";
  Harness h;
  ASSERT_TRUE(h.api->tree_initialize(root));
  h.wait_completed();

  const std::vector<std::string> kept{user_home,           dir / "tree/u/Dokumente",
                                      dir / "tree/u/Bilder", dir / "tree/u/Documents",
                                      dir / "tree/u/Desktop", dir / "tree/dl"};
  for (const auto& path : kept)
    EXPECT_EQ(ok(h, check_cmd, {{"path", path}}).dump(), R"({"code":"user_folder"})") << path;
  EXPECT_EQ(ok(h, check_cmd, {{"path", dir / "tree/u/project"}}), nullptr);

  // The home itself is refused as a home, not failed by the trash.
  auto home_outcome = ok(h, items_cmd, {{"paths", {user_home}}});
  EXPECT_EQ(home_outcome["failed"],
            json({{{"path", user_home}, {"reason", {{"code", "user_folder"}}}}}));
  std::vector<std::string> all = kept;
  all.erase(all.begin());
  all.push_back(dir / "tree/u/project");
  auto outcome = ok(h, items_cmd, {{"paths", all}});
  EXPECT_EQ(outcome["trashed"], json({dir / "tree/u/project"}));
  EXPECT_EQ(outcome["failed"].size(), kept.size() - 1) << outcome.dump();
  for (const auto& path : kept) EXPECT_TRUE(stdfs::exists(path)) << path;
}

// The real file system, except that just before `path` moves, its parent
// folder is swapped for a link to `elsewhere`: what another program may do
// between the check and the move.
class SwappingFs final : public test::RealFsWrapper {
 public:
  SwappingFs(std::string path, std::string elsewhere)
      : path_(std::move(path)), elsewhere_(std::move(elsewhere)) {}

  fs::TrashStatus trash_checked(const std::string& p, const fs::TrashExpect& e) const override {
    if (p == path_) {
      const stdfs::path parent = stdfs::path(p).parent_path();
      stdfs::rename(parent, parent.string() + "-away");
      stdfs::create_directory_symlink(elsewhere_, parent);
    }
    return real_.trash_checked(p, e);
  }

 private:
  std::string path_;
  std::string elsewhere_;
};

TEST_F(RealTrash, AParentSwappedForALinkBeforeTheMoveMovesNothing) {
  const std::string root = dir.mkdir("tree");
  dir.write("tree/race/victim/v", 5000);
  dir.write("tree/other/o", 5000);
  const std::string precious = dir.mkdir("precious");
  dir.write("precious/victim/keep", 5000);
  Harness h(std::make_shared<SwappingFs>(dir / "tree/race/victim", precious));
  ASSERT_TRUE(h.api->tree_initialize(root));
  h.wait_completed();

  auto outcome = ok(h, items_cmd, {{"paths", {dir / "tree/race/victim", dir / "tree/other"}}});
  EXPECT_EQ(outcome["trashed"], json({dir / "tree/other"}));
  EXPECT_EQ(outcome["failed"],
            json({{{"path", dir / "tree/race/victim"}, {"reason", {{"code", "changed"}}}}}));
  ASSERT_TRUE(stdfs::is_symlink(dir / "tree/race")) << "the swap happened";
  EXPECT_TRUE(stdfs::exists(dir / "precious/victim/keep"));
  EXPECT_TRUE(stdfs::exists(dir / "tree/race-away/victim/v"));
  EXPECT_FALSE(stdfs::exists(data_home + "/Trash/files/victim"));
}

// A folder that holds the home, or holds a desktop standard folder placed
// elsewhere, would take it along to the trash.
TEST_F(RealTrash, FoldersHoldingTheHomeOrAStandardFolderStay) {
  // GLib reads the home and configuration folders once per process: this
  // test sets its own, so it runs alone (as under CTest) in a whole run too.
  if (!test::in_own_process()) return;
  const std::string root = dir.mkdir("tree");
  const std::string alice = dir.mkdir("tree/users/alice");
  for (const char* rel : {"tree/users/alice/notes/n", "tree/users/bob/b", "tree/media/music/song",
                          "tree/media/films/f"})
    dir.write(rel, 4000);
  dir.mkdir("config");
  {
    std::ofstream dirs(dir / "config/user-dirs.dirs");
    dirs << "XDG_MUSIC_DIR=\"" << dir / "tree/media/music" << "\"\n";
  }
  ScopedEnv home_env2("HOME", alice.c_str());
  ScopedEnv config_env("XDG_CONFIG_HOME", (dir / "config").c_str());
  ASSERT_TRUE(alice == g_get_home_dir() && dir / "config" == g_get_user_config_dir())
      << "GLib read the home and configuration folders before the test set them";
  Harness h;
  ASSERT_TRUE(h.api->tree_initialize(root));
  h.wait_completed();

  const std::vector<PathCase> cases{
      {dir / "tree/users", "user_folder"},
      {alice, "user_folder"},
      {dir / "tree/media", "user_folder"},
      {dir / "tree/media/music", "user_folder"},
      {dir / "tree/users/", "user_folder"},
      {root, "scan_root"},
      {dir / "tree/users/alice/notes", nullptr},
      {dir / "tree/users/bob", nullptr},
      {dir / "tree/media/films", nullptr},
  };
  check_then_trash_each(h, cases);
  EXPECT_TRUE(stdfs::exists(dir / "tree/users/alice"));
  EXPECT_TRUE(stdfs::exists(dir / "tree/media/music/song"));
}

// A run as root given another user's home (sudo keeping the user's
// environment) keeps its own files in root's home; a batch there still
// refuses that user's home, its standard folders wherever they are, its
// trash and the program's data folder in it, and moves what may go. Root's
// home is a folder of the build tree bound over the real one, so that what
// the run keeps there stays with the test; the users' folders are a drive
// of their own, whose trash takes what goes.
TEST_F(RealTrash, ARunAsRootLeavesTheFoldersOfTheUserWhoseHomeItWasGiven) {
  // GLib reads the home and configuration folders once per process: this
  // test sets its own, so it runs alone (as under CTest) in a whole run too.
  if (!test::in_own_process()) return;
  if (!test::in_own_mount_namespace()) return;
  const passwd* root_entry = ::getpwuid(0);
  ASSERT_NE(root_entry, nullptr);
  const std::string root_home = root_entry->pw_dir;
  test::Mounts mounts;
  const std::string root_files = dir.mkdir("root-home");
  ASSERT_TRUE(mounts.bind(root_files, root_home)) << root_home << ": " << std::strerror(errno);
  const std::string users = dir.mkdir("users");
  std::string why;
  if (!mounts.ext4_image(dir / "users.img", 32 << 20, users, why))
    GTEST_SKIP() << "cannot mount a second file system here: " << why;

  constexpr uid_t kUser = 65534;
  const std::string alice = dir.mkdir("users/alice");
  for (const char* rel :
       {"users/alice/Dokumente/a", "users/alice/project/p",
        "users/alice/.local/share/Trash/files/old", "users/alice/.local/share/Trash/info/x",
        "users/alice/.local/share/com.quillmere/excluded-suggestions.json", "users/music/song",
        "users/bob/b"})
    dir.write(rel, 4000);
  dir.mkdir("users/alice/.config");
  {
    std::ofstream dirs(alice + "/.config/user-dirs.dirs");
    dirs << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
         << "XDG_MUSIC_DIR=\"" << users << "/music\"\n";
  }
  ASSERT_EQ(::lchown(alice.c_str(), kUser, kUser), 0);
  for (const auto& entry : stdfs::recursive_directory_iterator(alice))
    ASSERT_EQ(::lchown(entry.path().c_str(), kUser, kUser), 0) << entry.path();

  ScopedEnv home_env2("HOME", alice.c_str());
  ScopedEnv data_env2("XDG_DATA_HOME", nullptr);
  ScopedEnv config_env("XDG_CONFIG_HOME", nullptr);
  util::settle_environment();
  ASSERT_STREQ(std::getenv("HOME"), root_home.c_str());
  ASSERT_EQ(root_home, g_get_home_dir()) << "GLib read the home folder before the test set it";
  const auto data_dir = util::user_data_dir();
  ASSERT_EQ(data_dir, root_home + "/.local/share");
  Harness h;
  h.api->preferences.configure(*data_dir + "/com.quillmere");
  ASSERT_TRUE(h.api->tree_initialize(users));
  h.wait_completed();

  const std::vector<PathCase> cases{
      {alice, "user_folder"},
      {alice + "/Dokumente", "user_folder"},
      {users + "/music", "user_folder"},
      {alice + "/.local", "system"},  // holds the trash
      {alice + "/.local/share/Trash", "system"},
      {alice + "/.local/share/Trash/files", "system"},
      {alice + "/.local/share/com.quillmere", "system"},
      {alice + "/project", nullptr},
      {users + "/bob", nullptr},
  };
  check_then_trash_each(h, cases);
  for (const char* kept : {"Dokumente/a", ".local/share/Trash/files/old",
                           ".local/share/com.quillmere/excluded-suggestions.json"})
    EXPECT_TRUE(stdfs::exists(alice + "/" + kept)) << kept;
  // Into the drive's own trash for root.
  EXPECT_TRUE(stdfs::exists(users + "/.Trash-0/files/project/p"));
  EXPECT_TRUE(stdfs::exists(users + "/.Trash-0/files/bob/b"));
  // Nothing of root's was made in the user's home.
  for (const auto& entry : stdfs::recursive_directory_iterator(alice)) {
    struct stat st {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kUser) << entry.path();
  }
}

// A run as root given only the user's configuration folder (sudo setting
// root's $HOME but keeping $XDG_CONFIG_HOME): "$HOME" in that user's
// user-dirs.dirs is their home, from the password database by the folder's
// owner, not root's, so their localized standard folder is refused. The
// password database is a file of the test's, bound over the system's in a
// mount namespace of this test's own.
TEST_F(RealTrash, ARunAsRootGivenTheUsersConfigurationRefusesTheirStandardFolders) {
  if (!test::in_own_mount_namespace()) return;
  constexpr uid_t kUser = 54321;
  ASSERT_EQ(::getpwuid(kUser), nullptr) << kUser << " must have no password entry";
  const std::string root = dir.mkdir("users");
  const std::string alice = dir.mkdir("users/alice");
  for (const char* rel : {"users/alice/Dokumente/a", "users/alice/project/p"}) dir.write(rel, 4000);
  dir.mkdir("users/alice/.config");
  std::ofstream(alice + "/.config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
  ASSERT_EQ(::lchown(alice.c_str(), kUser, kUser), 0);
  for (const auto& entry : stdfs::recursive_directory_iterator(alice))
    ASSERT_EQ(::lchown(entry.path().c_str(), kUser, kUser), 0) << entry.path();
  test::write_passwd(dir / "passwd", {{kUser, alice}});
  test::Mounts mounts;
  ASSERT_TRUE(mounts.bind(dir / "passwd", "/etc/passwd")) << std::strerror(errno);
  ASSERT_NE(::getpwuid(kUser), nullptr);

  // Root's home is the fixture's own (`home`).
  ScopedEnv config_env("XDG_CONFIG_HOME", (alice + "/.config").c_str());
  util::settle_environment();
  ASSERT_EQ(util::set_aside().config_dir, alice + "/.config");
  ASSERT_STREQ(std::getenv("HOME"), home.c_str());
  Harness h;
  ASSERT_TRUE(h.api->tree_initialize(root));
  h.wait_completed();
  const std::vector<PathCase> cases{
      {alice + "/Dokumente", "user_folder"},
      {alice + "/project", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const json reason = c.refused ? json{{"code", c.refused}} : json(nullptr);
    EXPECT_EQ(ok(h, check_cmd, {{"path", c.path}}), reason);
  }
}

// What a user's own runs leave in their home: a standard folder by its
// English name and one by the name their user-dirs.dirs gives it, the
// desktop's trash, and the program's data folder with the page's stored
// choices (webview).
constexpr std::array<const char*, 5> kHomeFiles{
    "/Documents/d", "/Dokumente/d", "/.local/share/Trash/files/old/f",
    "/.local/share/Trash/info/old.trashinfo", "/.local/share/com.quillmere/webview/s"};

// Such a home, with its user-dirs.dirs and a folder beside them that may go.
void make_home(const std::string& home) {
  auto put = [](const std::string& path) {
    stdfs::create_directories(stdfs::path(path).parent_path());
    std::ofstream(path) << std::string(4000, 'x');
  };
  for (const char* rel : kHomeFiles) put(home + rel);
  put(home + "/project/p");
  stdfs::create_directories(home + "/.config");
  std::ofstream(home + "/.config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
}

// Every file of make_home's but the one that may go, as it was made.
void expect_home_kept(const std::string& home) {
  for (const char* rel : kHomeFiles)
    EXPECT_EQ(test::read_text(home + rel), std::string(4000, 'x')) << home + rel;
}

// What a home made by make_home keeps, reached at `home`, and last the
// folder beside them that may go.
std::vector<PathCase> home_cases(const std::string& home) {
  return {
      {home, "user_folder"},
      {home + "/Documents", "user_folder"},
      {home + "/Dokumente", "user_folder"},
      {home + "/.local", "system"},  // holds the trash
      {home + "/.local/share", "system"},
      {home + "/.local/share/Trash", "system"},
      {home + "/.local/share/Trash/files/old", "system"},
      {home + "/.local/share/com.quillmere", "system"},
      {home + "/.local/share/com.quillmere/webview", "system"},
      {home + "/project", nullptr},
  };
}

// A user whose $HOME points elsewhere (a fresh profile, a sandbox's own
// home) keeps the home the password database gives them, under /home and
// outside it, while the program's own files follow $HOME (the fixture's).
// The running user's entry is the test's, in a mount namespace of its own,
// and both places are drives of their own.
TEST_F(RealTrash, AHomeElsewhereLeavesTheOneThePasswordDatabaseGives) {
  if (!test::in_own_mount_namespace()) return;
  test::Mounts mounts;
  std::string why;
  const std::string outside = dir.mkdir("export");
  if (!stdfs::is_directory("/home") || stdfs::is_symlink("/home"))
    GTEST_SKIP() << "/home is no folder here to mount a drive on";
  if (!mounts.ext4_image(dir / "home.img", 32 << 20, "/home", why) ||
      !mounts.ext4_image(dir / "export.img", 32 << 20, outside, why))
    GTEST_SKIP() << "cannot mount a second file system here: " << why;
  test::write_passwd(dir / "passwd", {});
  ASSERT_TRUE(mounts.bind(dir / "passwd", "/etc/passwd")) << std::strerror(errno);
  const auto data_dir = util::user_data_dir();
  ASSERT_EQ(data_dir, data_home);

  struct Place {
    std::string parent;
    // The desktop's trash takes nothing from a drive mounted on /home, which
    // it counts as a system mount.
    bool trash_takes;
  };
  for (const Place& place : {Place{"/home", false}, Place{outside, true}}) {
    SCOPED_TRACE(place.parent);
    const std::string user_home = place.parent + "/u";
    test::write_passwd(dir / "passwd", {{::getuid(), user_home}});
    ASSERT_EQ(::getpwuid(::getuid())->pw_dir, user_home);
    make_home(user_home);
    Harness h;
    h.api->preferences.configure(*data_dir + "/com.quillmere");
    ASSERT_TRUE(h.api->tree_initialize(place.parent));
    h.wait_completed();
    std::vector<PathCase> cases = home_cases(user_home);
    if (!place.trash_takes) {
      EXPECT_EQ(ok(h, check_cmd, {{"path", cases.back().path}}), nullptr);
      cases.pop_back();
    }
    check_then_trash_each(h, cases);
    expect_home_kept(user_home);
  }
}

// How a run as root was started: its environment, where "@" stands for
// root's home, "~" for the user's, "#" for the user's id, "$" for their login
// and "^" for their runtime folder, and whether the kernel's login record
// names the user.
struct RootStart {
  const char* name;
  std::vector<std::pair<const char*, std::string>> env;
  bool home_owned_by_root = false;
  bool logged_in = false;
};

// Its name in the test's name and in failures.
void PrintTo(const RootStart& start, std::ostream* out) { *out << start.name; }

// Each start with the user's home on a drive of its own outside /home, and
// on one mounted on /home.
class RootRun : public RealTrash,
                public ::testing::WithParamInterface<std::tuple<RootStart, bool>> {};

// A run as root knows the user who started it, who logged in, or whose
// folders it was given and set aside; whatever it was given, it refuses
// everything of theirs that a home gets (plainly and through a bind of their
// drive), keeps its own files out of their home, and the user's next run
// finds their hidden list and can change it. The user is the one the
// unprivileged children run as; the password database is the test's, in a
// mount namespace of its own.
TEST_P(RootRun, LeavesEveryFolderOfTheUserItKnowsOf) {
  if (!test::in_own_mount_namespace()) return;
  const auto& [start, under_home] = GetParam();
  constexpr uid_t kUser = 65534;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  test::Mounts mounts;
  std::string why;
  if (under_home && (!stdfs::is_directory("/home") || stdfs::is_symlink("/home")))
    GTEST_SKIP() << "/home is no folder here to mount a drive on";
  const std::string users = under_home ? std::string("/home") : dir.mkdir("users");
  if (!mounts.ext4_image(dir / "users.img", 32 << 20, users, why))
    GTEST_SKIP() << "cannot mount a second file system here: " << why;
  const std::string alice = users + "/alice";
  const std::string root_home = dir.mkdir("root-home");
  const std::string runtime = dir.mkdir("run-user");
  const passwd* user_entry = ::getpwuid(kUser);
  ASSERT_NE(user_entry, nullptr);
  const std::string login = user_entry->pw_name;
  test::write_passwd(dir / "passwd", {{0, root_home}, {kUser, alice}});
  ASSERT_TRUE(mounts.bind(dir / "passwd", "/etc/passwd")) << std::strerror(errno);
  const test::LoginRecord record(start.logged_in ? std::optional(kUser) : std::nullopt);
  if (!record.set()) GTEST_SKIP() << record.why();
  make_home(alice);
  ASSERT_EQ(::lchown(runtime.c_str(), kUser, kUser), 0);
  ASSERT_EQ(::lchown(alice.c_str(), kUser, kUser), 0);
  for (const auto& entry : stdfs::recursive_directory_iterator(alice))
    ASSERT_EQ(::lchown(entry.path().c_str(), kUser, kUser), 0) << entry.path();
  if (start.home_owned_by_root) {
    ASSERT_EQ(::lchown(alice.c_str(), 0, 0), 0);
  }

  // The user's own run hid a path.
  const std::string user_data = alice + "/.local/share/com.quillmere";
  const std::string hidden = alice + "/project/p";
  ASSERT_EQ(test::exit_status_unprivileged([&] {
              suggestion_preferences::Preferences own;
              own.configure(user_data);
              return own.set(hidden, true) ? 0 : 1;
            }),
            0);

  std::vector<std::unique_ptr<ScopedEnv>> env;
  for (const char* variable :
       {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
        "XDG_RUNTIME_DIR", "SUDO_UID", "PKEXEC_UID", "DOAS_USER"})
    env.push_back(std::make_unique<ScopedEnv>(variable, nullptr));
  for (const auto& [variable, given] : start.env) {
    std::string value = given;
    if (value.starts_with("@")) value = root_home + value.substr(1);
    if (value.starts_with("~")) value = alice + value.substr(1);
    if (value == "#") value = std::to_string(kUser);
    if (value == "$") value = login;
    if (value == "^") value = runtime;
    env.push_back(std::make_unique<ScopedEnv>(variable, value.c_str()));
  }
  util::settle_environment();
  EXPECT_STREQ(std::getenv("HOME"), root_home.c_str()) << "the run's home is not root's own";
  ASSERT_STREQ(std::getenv("HOME"), g_get_home_dir())
      << "GLib read the home folder before the test set it";
  const auto data_dir = util::user_data_dir();
  ASSERT_TRUE(data_dir);
  EXPECT_FALSE(util::path_starts_with(*data_dir, alice))
      << *data_dir << ": the run keeps its own files in the user's home";
  Harness h;
  h.api->preferences.configure(*data_dir + "/com.quillmere");

  const std::string bound = dir.mkdir("bound");
  ASSERT_TRUE(mounts.bind(users, bound)) << std::strerror(errno);
  for (const std::string& root : {users, bound}) {
    SCOPED_TRACE(root);
    // Made again for each scan: the first moved it.
    stdfs::create_directories(alice + "/project");
    std::ofstream(hidden) << std::string(4000, 'x');
    ASSERT_EQ(::lchown((alice + "/project").c_str(), kUser, kUser), 0);
    ASSERT_EQ(::lchown(hidden.c_str(), kUser, kUser), 0);
    ASSERT_TRUE(h.api->tree_initialize(root));
    h.wait_completed();
    std::vector<PathCase> cases = home_cases(root + "/alice");
    if (root == "/home") {
      // The desktop's trash takes nothing from a drive mounted on /home,
      // which it counts as a system mount.
      EXPECT_EQ(ok(h, check_cmd, {{"path", cases.back().path}}), nullptr);
      cases.pop_back();
    }
    check_then_trash_each(h, cases);
  }
  // The run hides a path of its own.
  ASSERT_TRUE(h.api->preferences.set(users + "/elsewhere", true));
  expect_home_kept(alice);

  for (const auto& entry : stdfs::recursive_directory_iterator(alice)) {
    struct stat st {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kUser) << entry.path() << " became root's";
  }
  // The user's next run.
  EXPECT_EQ(test::exit_status_unprivileged([&] {
              suggestion_preferences::Preferences next;
              next.configure(user_data);
              if (next.list() != std::vector<std::string>{hidden}) return 1;
              return next.set(alice + "/Documents", true) ? 0 : 2;
            }),
            0)
      << "1: the hidden list is not the user's; 2: hiding failed";
}

INSTANTIATE_TEST_SUITE_P(
    Starts, RootRun,
    ::testing::Combine(
        ::testing::Values(
            RootStart{"SudoKeepingTheConfigurationFolder",
                      {{"HOME", "@"}, {"XDG_CONFIG_HOME", "~/.config"}}},
            RootStart{"SudoKeepingTheDataFolder",
                      {{"HOME", "@"}, {"XDG_DATA_HOME", "~/.local/share"}}},
            RootStart{"PlainSudo", {{"HOME", "@"}, {"SUDO_UID", "#"}}},
            RootStart{"Pkexec", {{"HOME", "@"}, {"PKEXEC_UID", "#"}}},
            RootStart{"Doas", {{"HOME", "@"}, {"DOAS_USER", "$"}}},
            RootStart{"SuLogin", {{"HOME", "@"}}, false, true},
            RootStart{"SuKeepingTheRuntimeFolder", {{"HOME", "@"}, {"XDG_RUNTIME_DIR", "^"}}},
            RootStart{"SudoKeepingAHomeOwnedByRoot", {{"HOME", "~"}, {"SUDO_UID", "#"}}, true}),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<RootStart, bool>>& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "UnderHome" : "");
    });

}  // namespace
