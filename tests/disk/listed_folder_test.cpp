// Every folder the user can list is counted, in its own place, whichever
// way the scan opens it: past the budget of open folders a folder is opened
// from the one its thread listed last, and that way may fail on the way (a
// folder that lists but cannot be entered has no way up) or end elsewhere
// (a folder on the way was moved). The scans run as an unprivileged user
// (root reads everything), in a fresh copy of this test binary, at a fixed
// number of threads, and are compared with du run as the same user.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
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
constexpr const char* kMoveVar = "QUILLMERE_LISTED_MOVE";  // "<from>\n<to>"
constexpr const char* kSelf = "ListedFolderScan.CountsEveryListableFolderInItsOwnPlace";
constexpr uid_t kUser = 65534;

std::string self_exe() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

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
  std::string output;
};

// Scans `root` in a copy of this binary as the scanning user, at `threads`
// threads; `move` ("<from>\n<to>") moves a folder right after its listing.
Scanned scan_as_user(const std::string& root, int threads, const std::string& move = {}) {
  std::vector<std::string> env = test::current_env();
  env.push_back(std::string(kRootVar) + "=" + root);
  env.push_back(std::string(kThreadsVar) + "=" + std::to_string(threads));
  if (!move.empty()) env.push_back(std::string(kMoveVar) + "=" + move);
  const test::Ran ran = test::run_program(
      as_user({self_exe(), std::string("--gtest_filter=") + kSelf}), env, 120s, true);
  Scanned out;
  out.output = ran.out;
  const auto at = ran.out.find("SCANNED ");
  EXPECT_EQ(ran.status, 0) << ran.out;
  EXPECT_NE(at, std::string::npos) << ran.out;
  if (at != std::string::npos) {
    unsigned long long total = 0, unreadable = 0;
    std::sscanf(ran.out.c_str() + at, "SCANNED %llu %llu", &total, &unreadable);
    out.total = total;
    out.unreadable = unreadable;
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

// The real file system, with one folder moved away right after its
// listing: the next folder its thread opens is opened from it.
class MovedAfterListing : public test::RealFsWrapper {
 public:
  MovedAfterListing(std::string from, std::string to)
      : from_(std::move(from)), to_(std::move(to)) {}
  err::Result<fs::Listing> list(const fs::PlacePtr& place, const fs::OpenFolder* from,
                                bool keep) const override {
    auto listed = real_.list(place, from, keep);
    if (place->path_size() == from_.size() && place->path() == from_) {
      EXPECT_EQ(std::rename(from_.c_str(), to_.c_str()), 0) << from_;
    }
    return listed;
  }

 private:
  std::string from_, to_;
};

// The copy's side: scans and prints the total and the unreadable count.
void scan_here(const std::string& root) {
  disk::set_pool_threads(std::atoi(std::getenv(kThreadsVar)));
  std::shared_ptr<const fs::FileSystem> real = std::make_shared<fs::RealFs>();
  if (const char* move = std::getenv(kMoveVar)) {
    const std::string m = move;
    const auto nl = m.find('\n');
    real = std::make_shared<MovedAfterListing>(m.substr(0, nl), m.substr(nl + 1));
  }
  auto built = disk::TreeBuilder::blocking_builder(root, real);
  ASSERT_TRUE(built) << built.error().display();
  const disk::NodePtr top = (*built)->tree().load();
  std::printf("SCANNED %llu %llu\n", static_cast<unsigned long long>(disk::total_size(*top)),
              static_cast<unsigned long long>(count_unreadable(top)));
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

TEST(ListedFolderScan, CountsEveryListableFolderInItsOwnPlace) {
  if (const char* root = std::getenv(kRootVar)) return scan_here(root);
  if (::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "needs setpriv to scan as an unprivileged user";
  test::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  for (std::string p = dir.path(); p.size() > 1; p = p.substr(0, p.rfind('/'))) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 && !(st.st_mode & S_IXOTH))
      GTEST_SKIP() << p << " is not passable for other users";
  }
  if (::access(self_exe().c_str(), X_OK) != 0) GTEST_SKIP() << "this binary is not executable";

  struct Case {
    const char* shape;
    int threads;
    int sides;
    int empty;  // empty files per side folder
    std::function<mode_t(int, int)> mode;
    std::uint64_t unreadable;  // the right count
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
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.shape) + ", " + std::to_string(c.threads) + " threads");
    const std::string root = dir / ("shape" + std::to_string(n++));
    make_comb(root, kLevels, c.sides, c.empty, c.mode);
    const Scanned scanned = scan_as_user(root, c.threads);
    EXPECT_EQ(scanned.unreadable, c.unreadable) << scanned.output.substr(0, 2000);
    EXPECT_EQ(scanned.total, du_below(root));
  }

  // A folder moved out of the tree right after its listing: the next
  // folder, opened from it up through "..", would be the folder of the same
  // name beside the one it was moved into, outside the tree.
  SCOPED_TRACE("a folder moved out of the tree after its listing");
  const std::string root = dir / "moved";
  const Comb comb = make_comb(root, kLevels, 1, 0, [](int, int) -> mode_t { return 0; });
  const std::string side = comb.sides[0];
  const std::uint64_t before = du_below(root);
  // Outside: <elsewhere>/away takes the moved folder, and <elsewhere> holds
  // a folder named as the ones beside the chain, with 1 MiB in it.
  const std::string away = dir.mkdir("elsewhere/away");
  dir.write("elsewhere/" + side + "/decoy", 1 << 20);
  for (const std::string& p : {dir / "elsewhere", away, dir / ("elsewhere/" + side)})
    ASSERT_EQ(::chmod(p.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((dir / ("elsewhere/" + side + "/decoy")).c_str(), 0644), 0);
  // The scanning user moves it: the folder, the one it leaves and the one
  // it goes into are theirs to change.
  const std::string moved = side_path(root, comb, 300, 0);
  for (const std::string& p : {moved, moved.substr(0, moved.rfind('/')), away})
    ASSERT_EQ(::chmod(p.c_str(), 0777), 0);
  const Scanned scanned = scan_as_user(root, 1, moved + "\n" + away + "/" + side);
  ASSERT_EQ(::access((away + "/" + side + "/data").c_str(), F_OK), 0) << "not moved";
  EXPECT_EQ(scanned.unreadable, 0u) << scanned.output.substr(0, 2000);
  // Counted where it was when listed; nothing of the folder outside.
  EXPECT_EQ(scanned.total, before);
}

}  // namespace
