// The helper mode of the built executable: argument checks, measuring,
// the watcher of the application's process and the private-folder rules
// that apply when pkexec started it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "elevated/elevated.h"
#include "elevated/measured.h"
#include "elevated/child_process.h"
#include "support/dead_mount.h"
#include "support/temp_dir.h"

namespace {

namespace stdfs = std::filesystem;
using test::read_text;
using namespace std::chrono_literals;

// Path of the executable under test, fixed at build time; every helper run in this file starts it
// with --measure-as-admin in front of the given arguments.
const std::string kBinary = QUILLMERE_BINARY;
// The exact usage text expected on stderr for a wrong count of arguments; cases compare stderr to
// it plus a trailing newline.
const std::string kUsage = "usage: --measure-as-admin <paths file> <output file> [<app pid>]";

// Writes in binary mode so the bytes, padding blanks included, reach the file unchanged, and
// returns the path so the call can sit inside an argument list.
std::string write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Space the path occupies on disk: st_blocks counts 512-byte units whatever the file system's
// block size, so 16 blocks give 8192 bytes. lstat measures a link itself rather than its target.
std::uint64_t allocated(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

// The reference size: -s gives one total, -x stays on one file system and -B1 counts in bytes. du
// counts a hard-linked file once and includes the named folder's own blocks.
std::uint64_t du_bytes(const std::string& path) {
  auto du = test::run_sync({"du", "-sxB1", path});
  EXPECT_TRUE(du.exited_with(0)) << du.err;
  return std::stoull(du.out);
}

// Runs the helper mode synchronously, optionally with environment changes, and hands back its exit
// status and captured output.
test::Finished helper(const std::vector<std::string>& args, const test::EnvChanges& env = {}) {
  std::vector<std::string> argv{kBinary, "--measure-as-admin"};
  argv.insert(argv.end(), args.begin(), args.end());
  return test::run_sync(argv, env);
}

// A parse failure is recorded as a test failure and yields an empty list, so later index checks
// fail cleanly instead of reading past the end.
std::vector<elevated::Measured> results_of(const std::string& file) {
  auto parsed = elevated::parse_results(read_text(file));
  EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error().display());
  return parsed ? *parsed : std::vector<elevated::Measured>{};
}

// Linear search over direct children only, by exact name; nullptr tells the tests an entry is
// absent or was folded into its folder.
const disk::AdminTree* child(const disk::AdminTree& t, const std::string& name) {
  for (const auto& c : t.children)
    if (c.name == name) return &c;
  return nullptr;
}

TEST(Helper, RefusesWrongArgumentsWithStatus1) {
  test::TempDir dir;
  std::string paths = write_text(dir / "paths.json", "[]");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Covers too few arguments, too many, and an app process id that is not plain decimal, is
  // negative, is empty or does not fit in 32 bits (4294967296 is one past the largest unsigned
  // 32-bit value).
  const Case cases[] = {
      {{}, kUsage},
      {{paths}, kUsage},
      {{paths, dir / "out.json", "1", "extra"}, kUsage},
      {{paths, dir / "out.json", "abc"}, "invalid app process id"},
      {{paths, dir / "out.json", "-1"}, "invalid app process id"},
      {{paths, dir / "out.json", "12x"}, "invalid app process id"},
      {{paths, dir / "out.json", ""}, "invalid app process id"},
      {{paths, dir / "out.json", "4294967296"}, "invalid app process id"},
  };
  // Each refusal must exit with 1, print only its message, and create no results file.
  for (const auto& c : cases) {
    auto r = helper(c.args);
    EXPECT_TRUE(r.exited_with(1)) << c.error << " status " << r.status;
    EXPECT_EQ(r.err, c.error + "\n");
    EXPECT_FALSE(stdfs::exists(dir / "out.json"));
  }
}

TEST(Helper, BadPathsFileFails) {
  test::TempDir dir;
  auto missing = helper({dir / "absent.json", dir / "out.json"});
  EXPECT_TRUE(missing.exited_with(1));
  // The message carries the OS error's text and number after the helper's own context.
  EXPECT_EQ(missing.err, "error reading paths: No such file or directory (os error 2)\n");

  // A truncated list must fail in parsing, before any measuring, so no output appears.
  auto malformed = helper({write_text(dir / "paths.json", "[\"/a\","), dir / "out.json"});
  EXPECT_TRUE(malformed.exited_with(1));
  EXPECT_NE(malformed.err.find("parse_error"), std::string::npos) << malformed.err;
  EXPECT_FALSE(stdfs::exists(dir / "out.json"));
}

TEST(Helper, MeasuresATreeAndGivesNullForAMissingPath) {
  test::TempDir dir;
  std::string root = dir.mkdir("tree");
  dir.write("tree/small", 5000);
  dir.write("tree/sub/mid", 200000);
  dir.mkdir("tree/sub/deeper/empty");
  // A second hard link to "small" inside "sub": du counts its blocks once, and the helper must
  // too, which the file counts below check.
  ASSERT_EQ(::link((dir / "tree/small").c_str(), (dir / "tree/sub/small-link").c_str()), 0);
  dir.symlink("small", "tree/a-symlink");
  // A folder name that is not valid UTF-8, to see how names are written into the JSON.
  dir.write("tree/bad\xff name/inside", 3000);
  {
    // posix_fallocate reserves the blocks without writing them, so the file has a large allocated
    // size at once and allocated() reports exactly what the helper should record for it.
    int fd = ::open((dir / "tree/big").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::posix_fallocate(fd, 0, 104857600), 0);
    ::close(fd);
  }
  std::string missing = dir / "tree-missing";
  // One real tree and one path that does not exist, to get both a measured entry and a null one in
  // a single run.
  std::string paths = write_text(dir / "paths.json", elevated::paths_to_json({root, missing}));

  auto r = helper({paths, dir / "results.json"});
  ASSERT_TRUE(r.exited_with(0)) << r.err;
  auto results = results_of(dir / "results.json");
  ASSERT_EQ(results.size(), 2u);

  const auto& m = results[0];
  EXPECT_EQ(m.path, root);
  ASSERT_TRUE(m.size && m.tree);
  // du includes the root folder's own blocks, while the helper's size leaves them out, so they are
  // subtracted from the reference.
  EXPECT_EQ(*m.size, du_bytes(root) - allocated(root)) << "everything but the root's own folder";
  EXPECT_EQ(*m.size, m.tree->total_size());
  EXPECT_EQ(m.tree->name, root);
  // Only the root carries inode 0 here; children keep their own inode numbers.
  EXPECT_EQ(m.tree->inode, 0u);
  const auto* big = child(*m.tree, "big");
  ASSERT_NE(big, nullptr);
  EXPECT_TRUE(big->is_file);
  // A large file stays a child of its own, sized by its allocation rather than its length.
  EXPECT_EQ(big->self_size, allocated(dir / "tree/big"));
  EXPECT_EQ(child(*m.tree, "small"), nullptr) << "small files fold into their folder";
  const auto* sub = child(*m.tree, "sub");
  ASSERT_NE(sub, nullptr);
  ASSERT_NE(child(*sub, "deeper"), nullptr);
  EXPECT_NE(child(*m.tree, "bad\xEF\xBF\xBD name"), nullptr) << "names become text with U+FFFD";
  // The root counts "small" and the symlink; "sub" counts "mid" but not
  // the second link to "small".
  EXPECT_EQ(m.tree->file_count, 2u);
  EXPECT_EQ(sub->file_count, 1u);

  EXPECT_EQ(results[1].path, missing);
  // A path that cannot be measured has neither size nor tree, and the JSON writes both as explicit
  // nulls instead of omitting them.
  EXPECT_FALSE(results[1].size);
  EXPECT_FALSE(results[1].tree);
  EXPECT_NE(read_text(dir / "results.json").find("\"size\":null,\"tree\":null"), std::string::npos);
}

TEST(Helper, FolderItCannotListIsFlagged) {
  test::TempDir dir;
  // Opens the scratch folder to everyone so that the unprivileged run can reach "tree" at all.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  std::string root = dir.mkdir("tree");
  dir.write("tree/closed/secret", 4096);
  // Running as root, 0700 closes the folder to the unprivileged user that runs the helper;
  // otherwise mode 0 closes it even to its owner.
  ASSERT_EQ(::chmod((dir / "tree/closed").c_str(), ::geteuid() == 0 ? 0700 : 0), 0);
  std::string paths = write_text(dir / "paths.json", elevated::paths_to_json({root}));

  // Root lists anything, so the helper runs as nobody to meet a refusal.
  std::vector<std::string> argv;
  if (::geteuid() == 0)
    argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  // With setpriv in front, the helper runs under the dropped ids; without it, the argument list is
  // the plain helper call.
  argv.insert(argv.end(), {kBinary, "--measure-as-admin", paths, dir / "results.json"});
  auto r = test::run_sync(argv);
  ASSERT_TRUE(r.exited_with(0)) << r.err;
  auto results = results_of(dir / "results.json");
  ASSERT_EQ(results.size(), 1u);
  ASSERT_TRUE(results[0].tree);
  const auto* closed = child(*results[0].tree, "closed");
  ASSERT_NE(closed, nullptr);
  EXPECT_TRUE(closed->unreadable);
  EXPECT_FALSE(closed->privacy_protected) << "EACCES is not a privacy refusal";
  // A folder that cannot be listed contributes nothing of its own and has no children, while its
  // own allocation is charged to its parent: the root's self_size equals exactly that allocation
  // here.
  EXPECT_EQ(closed->self_size, 0u);
  EXPECT_TRUE(closed->children.empty());
  EXPECT_EQ(results[0].tree->self_size, allocated(dir / "tree/closed"));
}

// The helper runs as root on input from the user's side: only regular
// files are exchanged (a FIFO would block it), the paths file is capped, and
// a path asked for twice is measured once.
TEST(Helper, ExchangeFilesMustBeRegularFiles) {
  test::TempDir dir;
  std::string paths = write_text(dir / "paths.json", elevated::paths_to_json({dir.mkdir("t")}));
  std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string error;
  };
  // A results file that is a FIFO is checked only up to the prefix, since the text after it is not
  // fixed; the other cases match a full prefix.
  const Case cases[] = {
      {"paths file is a FIFO", {fifo, dir / "out.json"}, "error reading paths: not a regular file"},
      {"paths file is a folder", {dir.path(), dir / "out.json"},
       "error reading paths: not a regular file"},
      {"results file is a FIFO", {paths, fifo}, "error writing results: "},
      {"results file is a device", {paths, "/dev/null"}, "error writing results: not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = helper(c.args);  // a blocked helper would never come back
    EXPECT_TRUE(r.exited_with(1)) << r.status;
    // rfind with start 0 returns 0 only when stderr begins with the expected text, making it a
    // prefix test.
    EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << r.err;
  }
  // No case may create the results file that was never named as a target.
  EXPECT_FALSE(stdfs::exists(dir / "out.json"));
}

TEST(Helper, PathsFileIsCappedAt16MiB) {
  test::TempDir dir;
  std::string root = dir.mkdir("t");
  // Blanks go in right after the opening bracket, so the list stays valid JSON at any padded size.
  auto sized = [&](std::size_t bytes) {
    // A valid list padded with blanks to exactly `bytes`.
    std::string text = elevated::paths_to_json({root});
    text.insert(1, bytes - text.size(), ' ');
    return write_text(dir / "paths.json", text);
  };
  // Exactly 16 MiB (16 << 20 bytes) is still accepted; one byte more fails with EFBIG, os error
  // 27, before any output is written.
  auto at_cap = helper({sized(16u << 20), dir / "ok.json"});
  EXPECT_TRUE(at_cap.exited_with(0)) << at_cap.err;
  EXPECT_EQ(results_of(dir / "ok.json").size(), 1u);

  auto over = helper({sized((16u << 20) + 1), dir / "over.json"});
  EXPECT_TRUE(over.exited_with(1));
  EXPECT_EQ(over.err, "error reading paths: File too large (os error 27)\n");
  EXPECT_FALSE(stdfs::exists(dir / "over.json"));
}

TEST(Helper, ARepeatedPathIsMeasuredOnceAndAnsweredInEachPlace) {
  // The stub measure function records each path it is asked for and returns the running call count
  // as the size, so duplicated work would show in both.
  std::vector<std::string> asked;
  auto list = elevated::measure_each_once({"/a", "/b", "/a", "/a", "/c", "/b"},
                                          [&](const std::string& path) {
                                            asked.push_back(path);
                                            return elevated::Measured{path, asked.size(), {}};
                                          });
  EXPECT_EQ(asked, (std::vector<std::string>{"/a", "/b", "/c"}));
  // order maps each requested position to the index of its single measurement: /a gets 0, /b gets
  // 1 and /c gets 2, so the six requests read 0,1,0,0,2,1.
  EXPECT_EQ(list.order, (std::vector<std::size_t>{0, 1, 0, 0, 2, 1}));

  test::TempDir dir;
  std::string root = dir.mkdir("tree");
  dir.write("tree/f", 5000);
  // The same root asked twice with a missing path between, so the answers must keep the request
  // order and not group duplicates.
  auto r = helper({write_text(dir / "paths.json", elevated::paths_to_json({root, dir / "x", root})),
                   dir / "results.json"});
  ASSERT_TRUE(r.exited_with(0)) << r.err;
  auto results = results_of(dir / "results.json");
  ASSERT_EQ(results.size(), 3u) << "one answer per requested path, in order";
  EXPECT_EQ(results[0].path, root);
  EXPECT_EQ(results[1].path, dir / "x");
  EXPECT_EQ(results[2].path, root);
  // The repeated path shares the first answer's size instead of getting a second measurement.
  EXPECT_EQ(results[2].size, results[0].size);
  ASSERT_TRUE(results[0].size);
  EXPECT_EQ(*results[0].size, du_bytes(root) - allocated(root));
}

// The paths file lies on a mount that never answers, so the helper stays in
// its open and only the watcher can end it.
class HelperWatcher : public ::testing::Test {
 protected:
  // Without a working unresponsive mount there is nothing to block the helper, so the test is
  // skipped rather than run meaninglessly.
  void SetUp() override {
    if (!dead_.mounted()) GTEST_SKIP() << dead_.why();
    paths_ = dead_.path() + "/paths.json";
  }
  pid_t start_helper(const std::string& pid) {
    // Started without waiting, so the test can look at the helper while it is still blocked; the
    // pid text is passed through unchecked for the invalid cases.
    return test::spawn({kBinary, "--measure-as-admin", paths_, dir_ / "results.json", pid});
  }

  test::TempDir dir_;
  test::DeadMount dead_;
  std::string paths_;
};

TEST_F(HelperWatcher, ExitsWhenTheApplicationDies) {
  pid_t app = test::spawn({"sleep", "120"});
  ASSERT_GT(app, 0);
  pid_t h = start_helper(std::to_string(app));
  ASSERT_GT(h, 0);

  // After 1.2 s the helper must still run; waitpid with WNOHANG returns 0 for a child that has not
  // exited.
  std::this_thread::sleep_for(1200ms);
  int status = 0;
  EXPECT_EQ(::waitpid(h, &status, WNOHANG), 0) << "the helper must wait while the application lives";

  ::kill(app, SIGKILL);
  ::waitpid(app, &status, 0);  // a zombie still answers kill(pid, 0)
  // The helper must notice the death within 20 s, exit with 1 and leave no results file.
  auto ended = test::wait_at_most(h, 20s);
  ASSERT_TRUE(ended) << "the helper kept running after the application died";
  EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 1) << *ended;
  EXPECT_FALSE(stdfs::exists(dir_ / "results.json"));
}

TEST_F(HelperWatcher, ExitsAtOnceWhenTheProcessIsAlreadyGone) {
  // Reaped before use, so its id no longer names a live process.
  pid_t gone = test::spawn({"true"});
  ASSERT_GT(gone, 0);
  int status = 0;
  ::waitpid(gone, &status, 0);
  // Not a process id at all: negative as a signed 32-bit number.
  for (const std::string& pid : {std::to_string(gone), std::string("4294967295")}) {
    pid_t h = start_helper(pid);
    ASSERT_GT(h, 0);
    // Each id must end the helper within 20 s with status 1, even though it is still stuck opening
    // the paths file.
    auto ended = test::wait_at_most(h, 20s);
    ASSERT_TRUE(ended) << pid;
    EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 1) << pid;
  }
}

// When pkexec names the user in PKEXEC_UID, the helper (root) only touches
// files in that user's private folder, never through links, and makes a
// new results file that it hands to the user.
class HelperAsRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    // When the tests run as root, the exchange folder is handed to uid 65534 so that PKEXEC_UID
    // names a different user from the one running the helper; otherwise the caller's own uid is
    // used.
    user_ = ::geteuid() == 0 ? 65534 : ::getuid();
    tree_ = dir_.mkdir("tree");
    dir_.write("tree/file", 8192);
    exchange_ = dir_.mkdir("exchange");
    write_text(exchange_ + "/paths.json", elevated::paths_to_json({tree_}));
    // The owner is changed and the mode set to 0700 because the helper accepts only a private
    // folder owned by the PKEXEC_UID user; gid -1 leaves the group unchanged.
    ASSERT_EQ(::chown(exchange_.c_str(), user_, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(exchange_.c_str(), 0700), 0);
  }
  test::Finished run(const std::string& folder, uid_t pkexec_uid) {
    // Names the user the way pkexec would, through PKEXEC_UID in the helper's environment.
    return helper({folder + "/paths.json", folder + "/results.json"},
                  {{"PKEXEC_UID", std::to_string(pkexec_uid)}});
  }

  test::TempDir dir_;
  uid_t user_ = 0;
  std::string tree_;
  std::string exchange_;
};

TEST_F(HelperAsRoot, WritesANewResultsFileForTheUser) {
  auto r = run(exchange_, user_);
  ASSERT_TRUE(r.exited_with(0)) << r.err;
  struct stat st;
  ASSERT_EQ(::lstat((exchange_ + "/results.json").c_str(), &st), 0);
  // The new results file belongs to the named user with mode 0644, so that user can read it and
  // later remove it.
  EXPECT_EQ(st.st_uid, user_);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  auto results = results_of(exchange_ + "/results.json");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].size, du_bytes(tree_) - allocated(tree_));
}

TEST_F(HelperAsRoot, RefusesUnsafeExchangeFolders) {
  // A file outside the exchange folder whose contents must survive every case, to show that no
  // link leads a write there.
  std::string victim = write_text(dir_ / "victim", "precious");
  std::string elsewhere = write_text(dir_ / "other-paths.json", elevated::paths_to_json({tree_}));
  struct Case {
    std::string name;
    std::function<std::string()> arrange;  // answers the folder to hand over
    bool other_user;
    std::string error;
  };
  const Case cases[] = {
      {"folder reached through a symlink", [&] { return dir_.symlink(exchange_, "link"); }, false,
       "error reading paths: the exchange folder is not a real folder: "},
      {"folder of another user", [&] { return exchange_; }, true,
       "error reading paths: the exchange folder does not belong to user "},
      {"folder open to others",
       [&] {
         ::chmod(exchange_.c_str(), 0755);
         return exchange_;
       },
       false, "error reading paths: the exchange folder is not private (mode 0700)"},
      {"paths file is a symlink",
       [&] {
         stdfs::remove(exchange_ + "/paths.json");
         stdfs::create_symlink(elsewhere, exchange_ + "/paths.json");
         return exchange_;
       },
       false, "error reading paths: Too many levels of symbolic links (os error 40)"},
      {"results file already there",
       [&] {
         write_text(exchange_ + "/results.json", "precious");
         return exchange_;
       },
       false, "error writing results: File exists (os error 17)"},
      {"results file is a symlink to a system file",
       [&] {
         stdfs::create_symlink(victim, exchange_ + "/results.json");
         return exchange_;
       },
       false, "error writing results: File exists (os error 17)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case removes the exchange folder at its end, so SetUp rebuilds it with the right owner
    // and mode.
    SetUp();  // a fresh exchange folder per case
    std::string folder = c.arrange();
    // other_user passes a uid one above the owner, so the folder's owner no longer matches
    // PKEXEC_UID.
    auto r = run(folder, c.other_user ? user_ + 1 : user_);
    EXPECT_TRUE(r.exited_with(1)) << r.status;
    EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << r.err;
    EXPECT_EQ(read_text(victim), "precious");
    // symlink_status does not follow a link, so only a regular file standing there is checked; a
    // pre-existing file must keep its contents.
    if (stdfs::is_regular_file(stdfs::symlink_status(exchange_ + "/results.json"))) {
      EXPECT_EQ(read_text(exchange_ + "/results.json"), "precious") << "an old file is never reused";
    }
    std::error_code ec;
    stdfs::remove(dir_ / "link", ec);
    stdfs::remove_all(exchange_, ec);
  }
  // A PKEXEC_UID that is not a number is refused before either exchange file is touched.
  auto bad = helper({exchange_ + "/paths.json", exchange_ + "/results.json"}, {{"PKEXEC_UID", "x"}});
  EXPECT_TRUE(bad.exited_with(1));
  EXPECT_EQ(bad.err, "invalid PKEXEC_UID\n");
}

}  // namespace
