// Every folder the user can list is counted where it stands, whichever way
// the scan opens it and whatever the file system numbers its inodes: past
// the budget of open folders a folder is opened from the one its thread
// listed last, and that way may fail on the way (a folder that lists but
// cannot be entered has no way up) or end elsewhere (a folder on the way was
// moved); a folder may be replaced, or a link put in its place, between its
// parent's listing and its own. The scans run as an unprivileged user (root
// reads everything), in a copy of this test binary, at a fixed number of
// threads, and are compared with du run as the same user.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "disk/disk.h"
#include "fs/fs.h"
#include "support/real_fs_wrapper.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// What the test hands the copy that scans, through its environment.
constexpr const char* kRootVar = "QUILLMERE_LISTED_SCAN";
constexpr const char* kThreadsVar = "QUILLMERE_LISTED_THREADS";
// What the copy does to the tree during its scan: "<what>\n<trigger>\n<a>\n<b>"
// (see Tampering).
constexpr const char* kTamperVar = "QUILLMERE_LISTED_TAMPER";
constexpr uid_t kUser = 65534;

std::string self_exe() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Whether every folder above `path` lets others pass.
bool passable_to(const std::string& path) {
  for (std::string p = path; p.size() > 1; p = p.substr(0, p.rfind('/'))) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
    if (p.rfind('/') == 0) break;
  }
  return true;
}

// A scratch folder the scanning user can reach, holding a copy of this
// binary they may run: the checkout may lie under a home only its owner
// can pass. Under the build tree where it can, else in the system's
// temporary folders; removed at the end.
class UserScratch {
 public:
  UserScratch() {
    test::TempDir probe;
    const std::string build_tmp = probe.path().substr(0, probe.path().rfind('/'));
    for (const std::string& base : {build_tmp, std::string("/var/tmp"), std::string("/tmp")}) {
      if (!passable_to(base)) continue;
      std::string tmpl = base + "/quillmere-listed-XXXXXX";
      if (!::mkdtemp(tmpl.data())) continue;
      path_ = tmpl;
      break;
    }
    if (path_.empty()) return;
    ::chmod(path_.c_str(), 0755);
    exe_ = path_ + "/scan-copy";
    const test::Ran copied =
        test::run_program({"/bin/cp", self_exe(), exe_}, test::current_env(), 60s, false);
    if (copied.status != 0 || ::chmod(exe_.c_str(), 0755) != 0) exe_.clear();
  }
  ~UserScratch() {
    if (!path_.empty())
      test::run_program({"/bin/rm", "-rf", path_}, test::current_env(), 120s, false);
  }
  UserScratch(const UserScratch&) = delete;
  UserScratch& operator=(const UserScratch&) = delete;

  // Empty where none could be made.
  const std::string& path() const { return path_; }
  const std::string& exe() const { return exe_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }
  // A folder inside that the scanning user may change.
  std::string mkdir_for_user(const std::string& rel) const;

 private:
  std::string path_;
  std::string exe_;
};

// The run of a program as the user the scan runs as: nobody under root,
// else the current user (who owns the fixture: its modes bind them too).
std::vector<std::string> as_user(std::vector<std::string> argv) {
  if (::geteuid() != 0) return argv;
  const std::string id = std::to_string(kUser);
  std::vector<std::string> out{"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id,
                               "--clear-groups", "--"};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

std::uint64_t own_blocks(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

// du's total below `root` as the scanning user, without the folder's own
// entry (du reports what it cannot read and exits with 1; its figure
// stands).
std::uint64_t du_below(const std::string& root) {
  const test::Ran ran = test::run_program(
      as_user({"/bin/sh", "-c", "exec /usr/bin/du -sxB1 \"$0\" 2>/dev/null", root}),
      test::current_env(), 60s, true);
  return std::strtoull(ran.out.c_str(), nullptr, 10) - own_blocks(root);
}

struct Scanned {
  std::uint64_t total = 0;
  std::uint64_t unreadable = 0;
  // Folders opened from a folder that lists but cannot be entered.
  std::uint64_t opened_from_unenterable = 0;
  std::uint64_t listed_ahead = 0;  // by spare folder-readers
  std::string output;
};

void give_to_user(const std::string& path);

std::string UserScratch::mkdir_for_user(const std::string& rel) const {
  const std::string p = *this / rel;
  EXPECT_EQ(::mkdir(p.c_str(), 0755), 0) << p;
  give_to_user(p);
  return p;
}

// Scans `root` in `exe`, a copy of this binary, as the scanning user, at
// `threads` threads; `tamper` as kTamperVar. With `own_mounts`, as root in
// a mount namespace of its own instead, where it may mount.
Scanned scan_as_user(const std::string& exe, const std::string& test, const std::string& root,
                     int threads, const std::string& tamper = {}, bool own_mounts = false) {
  std::vector<std::string> env = test::current_env();
  env.push_back(std::string(kRootVar) + "=" + root);
  env.push_back(std::string(kThreadsVar) + "=" + std::to_string(threads));
  if (!tamper.empty()) env.push_back(std::string(kTamperVar) + "=" + tamper);
  const test::Ran ran = test::run_program(
      own_mounts ? std::vector<std::string>{"/usr/bin/unshare", "--mount", "--propagation",
                                            "private", exe, "--gtest_filter=" + test}
                 : as_user({exe, "--gtest_filter=" + test}),
      env, 120s, true);
  Scanned out;
  out.output = ran.out;
  const auto at = ran.out.find("SCANNED ");
  EXPECT_EQ(ran.status, 0) << ran.out;
  EXPECT_NE(at, std::string::npos) << ran.out;
  if (at != std::string::npos) {
    unsigned long long total = 0, unreadable = 0, wrong = 0, ahead = 0;
    std::sscanf(ran.out.c_str() + at, "SCANNED %llu %llu %llu %llu", &total, &unreadable, &wrong,
                &ahead);
    out.total = total;
    out.unreadable = unreadable;
    out.opened_from_unenterable = wrong;
    out.listed_ahead = ahead;
  }
  return out;
}

std::uint64_t count_unreadable(const disk::NodePtr& root) {
  std::uint64_t n = 0;
  std::vector<disk::NodePtr> pending{root};
  while (!pending.empty()) {
    disk::NodePtr node = std::move(pending.back());
    pending.pop_back();
    if (node->unreadable) ++n;
    for (const auto& child : node->children) pending.push_back(child.load());
  }
  return n;
}

// The real file system, changed by the scanning user during the scan, once,
// right after the listing of the folder at `trigger`:
// - "move": `a` is moved to `b`;
// - "replace": `a` is moved to `b`, and a new folder with 1 MiB in it takes
//   its place;
// - "link": `a` is moved to `b`, and a link to it takes its place;
// - "lock": `a` becomes 0644 (lists, cannot be entered);
// - "mount": a file system with 1 MiB in it is mounted on `a`;
// - "renumber": no change; every listing reports its folders under other
//   inode numbers, as a file system that numbers an inode afresh each time
//   it reads it again (FAT, exFAT, some overlays, FUSE without use_ino).
// With a fifth line "slow", every listing first sleeps a millisecond, as
// on a cold cache, so that spare folder-readers list ahead of the workers.
// It also counts the folders opened from a folder that lists but cannot be
// entered, as the way from it fails.
class Tampering : public test::RealFsWrapper {
 public:
  explicit Tampering(const std::string& spec) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
      const auto nl = spec.find('\n', from);
      parts.push_back(spec.substr(from, nl == std::string::npos ? nl : nl - from));
      if (nl == std::string::npos) break;
      from = nl + 1;
    }
    parts.resize(5);
    what_ = parts[0];
    trigger_ = parts[1];
    a_ = parts[2];
    b_ = parts[3];
    slow_ = parts[4] == "slow";
  }

  err::Result<fs::Listing> list(const fs::PlacePtr& place, const fs::OpenFolder* from,
                                bool keep) const override {
    if (slow_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    {
      std::lock_guard lock(mutex_);
      for (const auto& f : unenterable_)
        if (f.get() == from) ++opened_from_unenterable_;
    }
    auto listed = real_.list(place, from, keep);
    if (listed && listed->folder) {
      bool denied = false;
      for (const auto& e : listed->entries)
        denied = denied || (!e.metadata && e.metadata.error().is_kind(err::Kind::PermissionDenied));
      std::lock_guard lock(mutex_);
      if (denied) unenterable_.push_back(listed->folder);
    }
    if (listed && what_ == "renumber") {
      for (auto& e : listed->entries)
        if (e.metadata && e.metadata->is_dir) e.metadata->ino += std::uint64_t{1} << 40;
    }
    if (!trigger_.empty() && place->path_size() == trigger_.size() && place->path() == trigger_ &&
        !done_.exchange(true))
      tamper();
    return listed;
  }

  std::uint64_t opened_from_unenterable() const {
    std::lock_guard lock(mutex_);
    return opened_from_unenterable_;
  }

 private:
  void tamper() const {
    if (what_ == "lock") {
      EXPECT_EQ(::chmod(a_.c_str(), 0644), 0) << a_;
      return;
    }
    if (what_ == "mount") {
      EXPECT_EQ(::mount("quillmere-test", a_.c_str(), "tmpfs", 0, "size=8m"), 0) << a_;
      write_mib(a_ + "/inside");
      return;
    }
    EXPECT_EQ(std::rename(a_.c_str(), b_.c_str()), 0) << a_;
    if (what_ == "replace") {
      EXPECT_EQ(::mkdir(a_.c_str(), 0755), 0) << a_;
      write_mib(a_ + "/new");
    } else if (what_ == "link") {
      EXPECT_EQ(::symlink(b_.c_str(), a_.c_str()), 0) << a_;
    }
  }

  static void write_mib(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const std::string mib(1 << 20, 'n');
    EXPECT_EQ(::write(fd, mib.data(), mib.size()), static_cast<ssize_t>(mib.size())) << path;
    ::fsync(fd);
    ::close(fd);
  }

  std::string what_, trigger_, a_, b_;
  bool slow_ = false;
  mutable std::atomic<bool> done_{false};
  mutable std::mutex mutex_;
  mutable std::vector<fs::OpenFolderPtr> unenterable_;
  mutable std::uint64_t opened_from_unenterable_ = 0;
};

// The copy's side: scans and prints the total, the unreadable count, the
// folders opened from one that cannot be entered and those listed ahead.
void scan_here(const std::string& root) {
  disk::set_pool_threads(std::atoi(std::getenv(kThreadsVar)));
  const char* tamper = std::getenv(kTamperVar);
  auto fs = std::make_shared<Tampering>(tamper ? tamper : "");
  auto built = disk::TreeBuilder::blocking_builder(root, fs);
  ASSERT_TRUE(built) << built.error().display();
  const disk::NodePtr top = (*built)->tree().load();
  std::printf("SCANNED %llu %llu %llu %llu\n",
              static_cast<unsigned long long>(disk::total_size(*top)),
              static_cast<unsigned long long>(count_unreadable(top)),
              static_cast<unsigned long long>(fs->opened_from_unenterable()),
              static_cast<unsigned long long>((*built)->stats.listed_ahead.load()));
  std::fflush(stdout);
}

// The names of the folder open at `fd`, in the order a listing gives them.
std::vector<std::string> listing_order(int fd) {
  std::vector<std::string> names;
  DIR* dir = ::fdopendir(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return names;
  while (const dirent* d = ::readdir(dir)) {
    const std::string n = d->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(dir);
  return names;
}

// A chain of `levels` folders under `root`, each level holding `sides`
// folders beside the way on, each of those with one 4 KiB file and
// `empty` empty ones (which make it slower to list than a folder of the
// chain). The way on is the folder a listing of its level gives last: the
// scan goes down it first and takes the folders beside it afterwards,
// bottom up, when more of them wait than it keeps open. `mode(level,
// side)` gives a side folder's mode (0: left as made).
struct Comb {
  std::vector<std::string> sides;  // in listing order, the same at every level
  std::string way_on;
};

Comb make_comb(const std::string& root, int levels, int sides, int empty,
               const std::function<mode_t(int, int)>& mode) {
  std::vector<std::string> names;
  for (int i = 0; i <= sides; ++i) names.push_back("f" + std::to_string(i));
  EXPECT_EQ(::mkdir(root.c_str(), 0755), 0) << root;
  int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::vector<std::string> order;
  for (int level = 0; level < levels && dir >= 0; ++level) {
    for (const auto& n : names) EXPECT_EQ(::mkdirat(dir, n.c_str(), 0755), 0);
    order = listing_order(dir);
    for (int s = 0; s < sides; ++s) {
      const int side = ::openat(dir, order[s].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      const int data = ::openat(side, "data", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      const std::string block(4096, 'x');
      EXPECT_EQ(::write(data, block.data(), block.size()), 4096);
      ::close(data);
      for (int e = 0; e < empty; ++e)
        ::close(::openat(side, ("e" + std::to_string(e)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC,
                         0644));
      ::close(side);
      if (const mode_t m = mode(level, s)) {
        EXPECT_EQ(::fchmodat(dir, order[s].c_str(), m, 0), 0);
      }
    }
    const int next = ::openat(dir, order.back().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(dir);
    dir = next;
  }
  if (dir >= 0) ::close(dir);
  Comb out;
  out.way_on = order.back();
  order.pop_back();
  out.sides = std::move(order);
  return out;
}

// The path of the `side`th folder beside level `level` of a comb.
std::string side_path(const std::string& root, const Comb& comb, int level, std::size_t side) {
  std::string p = root;
  for (int l = 0; l < level; ++l) p += "/" + comb.way_on;
  return p + "/" + comb.sides[side];
}

// Chains deeper than the budget of open folders (kMaxKeptFolders, 256), so
// that folders past it are opened from the folder their thread listed last.
constexpr int kLevels = 400;

// Skips unless the scanning user can be switched to and reach `scratch`.
#define SKIP_UNLESS_USER_CAN_SCAN(scratch)                             \
  do {                                                                 \
    if (::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) != 0) { \
      GTEST_SKIP() << "needs setpriv to scan as an unprivileged user"; \
    }                                                                  \
    if ((scratch).path().empty() || (scratch).exe().empty()) {         \
      GTEST_SKIP() << "no folder that an unprivileged user can reach"; \
    }                                                                  \
  } while (0)

// Makes the folder at `path` the scanning user's to change.
void give_to_user(const std::string& path) {
  if (::geteuid() == 0) {
    EXPECT_EQ(::chown(path.c_str(), kUser, kUser), 0) << path;
  }
  EXPECT_EQ(::chmod(path.c_str(), 0777), 0) << path;
}

constexpr const char* kShapes = "ListedFolderScan.CountsEveryListableFolderInItsOwnPlace";

TEST(ListedFolderScan, CountsEveryListableFolderInItsOwnPlace) {
  if (const char* root = std::getenv(kRootVar)) return scan_here(root);
  UserScratch dir;
  SKIP_UNLESS_USER_CAN_SCAN(dir);

  struct Case {
    const char* shape;
    int threads;
    int sides;
    int empty;  // empty files per side folder
    std::function<mode_t(int, int)> mode;
    std::uint64_t unreadable;  // the right count
    bool renumber = false;     // as a file system that numbers inodes afresh
  };
  const auto one_0644_at_350 = [](int level, int side) -> mode_t {
    return level == 350 && side == 0 ? 0644 : 0;
  };
  const auto every_other_0444 = [](int level, int side) -> mode_t {
    return level % 2 == 1 && side == 0 ? 0444 : 0;
  };
  // Leaf folders beside each other, one in four that lists but cannot be
  // entered.
  const auto leaves_0444 = [](int level, int side) -> mode_t {
    return (level * 3 + side) % 4 == 0 ? 0444 : 0;
  };
  std::uint64_t leaves_right = 0;
  for (int l = 0; l < kLevels; ++l)
    for (int s = 0; s < 3; ++s) leaves_right += leaves_0444(l, s) ? 1 : 0;
  const Case cases[] = {
      {"two folders beside each level, one 0644 at level 350", 1, 2, 0, one_0644_at_350, 1},
      {"a comb, every other folder beside it 0444", 1, 1, 0, every_other_0444, kLevels / 2},
      // At 8 threads the others take the folders beside the chain as they
      // come, unless those take longer to list than the chain's own.
      {"a comb, every other folder beside it 0444", 8, 1, 100, every_other_0444, kLevels / 2},
      {"three leaves beside each level, one in four 0444", 1, 3, 0, leaves_0444, leaves_right},
      {"three leaves beside each level, one in four 0444", 8, 3, 30, leaves_0444, leaves_right},
      {"a comb, every other folder beside it 0444, renumbered", 1, 1, 0, every_other_0444,
       kLevels / 2, true},
      {"three leaves beside each level, one in four 0444, renumbered", 8, 3, 30, leaves_0444,
       leaves_right, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.shape) + ", " + std::to_string(c.threads) + " threads");
    const std::string root = dir / ("shape" + std::to_string(n++));
    make_comb(root, kLevels, c.sides, c.empty, c.mode);
    const Scanned scanned =
        scan_as_user(dir.exe(), kShapes, root, c.threads, c.renumber ? "renumber" : "");
    EXPECT_EQ(scanned.unreadable, c.unreadable) << scanned.output.substr(0, 2000);
    EXPECT_EQ(scanned.total, du_below(root));
    // A folder that lists but cannot be entered has no way up: no folder
    // is opened from it.
    EXPECT_EQ(scanned.opened_from_unenterable, 0u);
  }

  {
    // A folder moved out of the tree right after its listing: the next
    // folder, opened from it up through "..", would be the folder of the
    // same name beside the one it was moved into, outside the tree.
    SCOPED_TRACE("a folder moved out of the tree after its listing");
    const std::string root = dir / "moved";
    const Comb comb = make_comb(root, kLevels, 1, 0, [](int, int) -> mode_t { return 0; });
    const std::string side = comb.sides[0];
    const std::uint64_t before = du_below(root);
    // Outside: <elsewhere>/away takes the moved folder, and <elsewhere>
    // holds a folder named as the ones beside the chain, with 1 MiB in it.
    const std::string elsewhere = dir / "elsewhere";
    const std::string away = elsewhere + "/away";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(away.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((elsewhere + "/" + side).c_str(), 0755), 0);
    const int decoy =
        ::open((elsewhere + "/" + side + "/decoy").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const std::string mib(1 << 20, 'd');
    ASSERT_EQ(::write(decoy, mib.data(), mib.size()), static_cast<ssize_t>(mib.size()));
    ::close(decoy);
    // The scanning user moves it: the folder, the one it leaves and the
    // one it goes into are theirs to change.
    const std::string moved = side_path(root, comb, 300, 0);
    for (const std::string& p : {moved, moved.substr(0, moved.rfind('/')), away}) give_to_user(p);
    const Scanned scanned = scan_as_user(
        dir.exe(), kShapes, root, 1, "move\n" + moved + "\n" + moved + "\n" + away + "/" + side);
    ASSERT_EQ(::access((away + "/" + side + "/data").c_str(), F_OK), 0) << "not moved";
    EXPECT_EQ(scanned.unreadable, 0u) << scanned.output.substr(0, 2000);
    // Counted where it was when listed; nothing of the folder outside.
    EXPECT_EQ(scanned.total, before);
  }

  {
    // The thread's last folder made 0644 right after its listing: the way
    // up from it fails, and the next folder is opened by its place.
    SCOPED_TRACE("the thread's last folder locked after its listing");
    const std::string root = dir / "locked";
    const Comb comb = make_comb(root, kLevels, 1, 0, [](int, int) -> mode_t { return 0; });
    const std::uint64_t before = du_below(root);
    const std::string locked = side_path(root, comb, 300, 0);
    give_to_user(locked);
    const Scanned scanned =
        scan_as_user(dir.exe(), kShapes, root, 1, "lock\n" + locked + "\n" + locked);
    struct stat st {};
    ASSERT_EQ(::stat(locked.c_str(), &st), 0);
    ASSERT_EQ(st.st_mode & 07777, 0644u) << "not locked";
    EXPECT_EQ(scanned.unreadable, 0u) << scanned.output.substr(0, 2000);
    EXPECT_EQ(scanned.total, before);
  }
}

constexpr const char* kChanged =
    "ListedFolderScan.CountsWhatStandsInAChangedPlaceAndNothingOutside";

// A folder changed between its parent's listing and its own: deleted and
// made again, moved out of the tree with a link to it left in its place, or
// moved into a part of the tree not listed yet with a link left beside. It
// is listed where it stands, no link is followed, and nothing outside the
// tree is counted: from its parent kept open, and past the budget of open
// folders, from the folder its thread listed last.
TEST(ListedFolderScan, CountsWhatStandsInAChangedPlaceAndNothingOutside) {
  if (const char* root = std::getenv(kRootVar)) return scan_here(root);
  UserScratch dir;
  SKIP_UNLESS_USER_CAN_SCAN(dir);

  // 3 MiB in the folder changed: its contents, counted where they are not.
  constexpr std::uint64_t kHeavy = 3u << 20;
  struct Way {
    const char* how;
    int levels;  // of the comb; the folder changed is the one beside `level`
    int level;
  };
  const Way ways[] = {
      {"from its parent kept open", 3, 1},
      {"past the budget of open folders", kLevels, 300},
  };
  enum class Change { Replace, LinkOut, LinkBesideMove };
  struct Case {
    const char* what;
    Change change;
  };
  const Case cases[] = {
      {"deleted and made again", Change::Replace},
      {"moved out of the tree, a link left in its place", Change::LinkOut},
      {"moved into a folder not listed yet, a link left in its place", Change::LinkBesideMove},
  };
  int n = 0;
  for (const auto& way : ways) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + way.how);
      const std::string root = dir / ("changed" + std::to_string(n++));
      // Two folders beside each level: the first is changed, the second
      // takes it in where it is moved into the tree.
      const Comb comb = make_comb(root, way.levels, 2, 0, [](int, int) -> mode_t { return 0; });
      const std::string changed = side_path(root, comb, way.level, 0);
      const std::string into = side_path(root, comb, way.level, 1);
      const std::string parent = changed.substr(0, changed.rfind('/'));
      const int heavy = ::open((changed + "/heavy").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      const std::string block(kHeavy, 'h');
      ASSERT_EQ(::write(heavy, block.data(), block.size()), static_cast<ssize_t>(block.size()));
      ::fsync(heavy);
      ::close(heavy);
      const std::string outside = dir.mkdir_for_user("outside" + std::to_string(n));
      for (const std::string& p : {changed, parent, into}) give_to_user(p);
      const std::uint64_t before = du_below(root);
      const std::uint64_t own = own_blocks(changed);
      const std::uint64_t contents = du_below(changed);

      std::string tamper;
      std::uint64_t right = 0;
      std::uint64_t unreadable = 0;
      switch (c.change) {
        case Change::Replace:
          // What stands there now is counted: the tree as it is after.
          tamper = "replace\n" + parent + "\n" + changed + "\n" + outside + "/was";
          break;
        case Change::LinkOut:
          // Its entry as its parent listed it, none of its contents.
          tamper = "link\n" + parent + "\n" + changed + "\n" + outside + "/moved";
          right = before - contents;
          unreadable = 1;
          break;
        case Change::LinkBesideMove:
          // Its contents once, where they went; its entry as each of the
          // two listings saw it.
          tamper = "link\n" + parent + "\n" + changed + "\n" + into + "/moved";
          right = before + own;
          unreadable = 1;
          break;
      }
      const Scanned scanned = scan_as_user(dir.exe(), kChanged, root, 1, tamper);
      struct stat st {};
      ASSERT_EQ(::lstat(changed.c_str(), &st), 0);
      ASSERT_EQ(S_ISLNK(st.st_mode), c.change != Change::Replace) << "not changed";
      if (c.change == Change::Replace) right = du_below(root);
      EXPECT_EQ(scanned.unreadable, unreadable) << scanned.output.substr(0, 2000);
      EXPECT_EQ(scanned.total, right);
    }
  }

}

constexpr const char* kMounted = "ListedFolderScan.AFileSystemMountedInAFoldersPlaceIsNotEntered";

// Another file system mounted in a folder's place between its parent's
// listing and its own: the folder is not entered, and nothing of the
// mounted one is counted. Mounting takes root, in a mount namespace of the
// scan's own.
TEST(ListedFolderScan, AFileSystemMountedInAFoldersPlaceIsNotEntered) {
  if (const char* root = std::getenv(kRootVar)) return scan_here(root);
  if (::geteuid() != 0) GTEST_SKIP() << "mounting takes root";
  if (::access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "needs unshare for a mount namespace";
  UserScratch dir;
  SKIP_UNLESS_USER_CAN_SCAN(dir);
  struct Way {
    const char* how;
    int levels;  // of the comb; the folder changed is the one beside `level`
    int level;
  };
  const Way ways[] = {
      {"from its parent kept open", 3, 1},
      {"past the budget of open folders", kLevels, 300},
  };
  int n = 0;
  for (const auto& way : ways) {
    SCOPED_TRACE(std::string("a mount in its place, ") + way.how);
    const std::string root = dir / ("mounted" + std::to_string(n++));
    const Comb comb = make_comb(root, way.levels, 2, 0, [](int, int) -> mode_t { return 0; });
    const std::string changed = side_path(root, comb, way.level, 0);
    const std::string parent = changed.substr(0, changed.rfind('/'));
    const std::uint64_t before = du_below(root);
    const std::uint64_t contents = du_below(changed);
    const Scanned scanned =
        scan_as_user(dir.exe(), kMounted, root, 1, "mount\n" + parent + "\n" + changed, true);
    EXPECT_EQ(scanned.unreadable, 1u) << scanned.output.substr(0, 2000);
    EXPECT_EQ(scanned.total, before - contents);
  }
}

constexpr const char* kRenamed = "ListedFolderScan.ARenameDuringTheScanCostsNothingBelowIt";

// A folder renamed right after its listing, while the folders below it wait
// to be listed: each of them is opened from the folder that listed it, or
// below the nearest one held open, never by a path named before the rename,
// and nothing is lost. The same for the scanned folder itself.
TEST(ListedFolderScan, ARenameDuringTheScanCostsNothingBelowIt) {
  if (const char* root = std::getenv(kRootVar)) return scan_here(root);
  UserScratch dir;
  SKIP_UNLESS_USER_CAN_SCAN(dir);

  struct Way {
    const char* how;
    int levels;  // of the comb; the folder renamed is the chain's at `level`
    int level;
    int threads;
    bool slow;
  };
  const Way ways[] = {
      {"from its parent kept open", 3, 1, 1, false},
      {"past the budget of open folders", kLevels, 300, 1, false},
      {"listed ahead while listings wait", kLevels, 1, 8, true},
  };
  int n = 0;
  for (const auto& way : ways) {
    for (const bool whole : {false, true}) {
      SCOPED_TRACE(std::string(whole ? "the scanned folder" : "a folder of the chain") + ", " +
                   way.how);
      // In a folder of its own, which the user may rename it in.
      const std::string root = dir.mkdir_for_user("renamed" + std::to_string(n++)) + "/tree";
      const Comb comb = make_comb(root, way.levels, 2, 0, [](int, int) -> mode_t { return 0; });
      std::string renamed = root;
      if (!whole)
        for (int l = 0; l < way.level; ++l) renamed += "/" + comb.way_on;
      const std::string parent = renamed.substr(0, renamed.rfind('/'));
      const std::string to = parent + "/" + "renamed-" + std::to_string(n);
      give_to_user(renamed);
      give_to_user(parent);
      const std::uint64_t before = du_below(root);
      const Scanned scanned =
          scan_as_user(dir.exe(), kRenamed, root, way.threads,
                       "move\n" + renamed + "\n" + renamed + "\n" + to + (way.slow ? "\nslow" : ""));
      ASSERT_EQ(::access(to.c_str(), F_OK), 0) << "not renamed";
      if (way.slow) {
        EXPECT_GT(scanned.listed_ahead, 100u);
      }
      EXPECT_EQ(scanned.unreadable, 0u) << scanned.output.substr(0, 2000);
      EXPECT_EQ(scanned.total, before);
    }
  }
}

}  // namespace
