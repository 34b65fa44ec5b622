// A tree as deep as any user can make one (mkdir and cd, over and over)
// costs what it holds: no stack frame per level in any walk over it, and no
// full path per level handed to the file system by a scan.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disk/admin_graft.h"
#include "disk/disk.h"
#include "support/fake_fs.h"
#include "support/real_fs_wrapper.h"
#include "support/small_stack.h"
#include "support/temp_dir.h"
#include "disk/scan_support.h"
#include "util/thread.h"

namespace {

using test::kSmallStack;
using test::on_small_stack;

constexpr std::size_t kLevels = 100'000;
constexpr std::uint64_t kBottomBytes = 7;

// "/deep" above a chain of kLevels folders named "a", each of one byte of
// its own; the bottom one is unreadable (privacy protected) and holds
// kBottomBytes.
struct DeepTree {
  std::shared_ptr<disk::TreeBuilder> builder;
  std::string bottom;  // its path
  std::uint64_t total = 0;

  DeepTree() {
    builder = disk::TreeBuilder::new_with_fs("/deep", {}, std::make_shared<test::FakeFs>());
    auto node = std::make_shared<disk::Node>();
    node->name = "a";
    node->self_size = kBottomBytes;
    node->unreadable = true;
    node->privacy_protected = true;
    disk::NodePtr below = node;
    total = kBottomBytes;
    for (std::size_t i = 1; i <= kLevels; ++i) {
      auto above = std::make_shared<disk::Node>();
      above->name = i == kLevels ? "/deep" : "a";
      above->self_size = i == kLevels ? 0 : 1;
      above->children = std::vector<disk::Slot>(1);
      above->children[0].store(std::move(below));
      total += above->self_size;
      below = std::move(above);
    }
    builder->tree().root().store(std::move(below));
    bottom = "/deep";
    for (std::size_t i = 0; i < kLevels; ++i) bottom += "/a";
  }
};

// A deep tree that is never destroyed (a walk's row must not fail on the
// destruction, which has a row of its own); reachable until exit.
const DeepTree& kept_tree() {
  static std::vector<std::unique_ptr<DeepTree>>* kept = new std::vector<std::unique_ptr<DeepTree>>;
  kept->push_back(std::make_unique<DeepTree>());
  return *kept->back();
}

struct Walk {
  const char* name;
  std::function<void()> run;  // on the small stack
};

void PrintTo(const Walk& w, std::ostream* os) { *os << w.name; }

class DeepTreeWalk : public testing::TestWithParam<Walk> {};

TEST_P(DeepTreeWalk, NeedsNoStackPerLevel) { on_small_stack(GetParam().run); }

INSTANTIATE_TEST_SUITE_P(
    Walks, DeepTreeWalk,
    testing::Values(
        Walk{"total_size",
             [] {
               const DeepTree& t = kept_tree();
               EXPECT_EQ(disk::total_size(*t.builder->tree().load()), t.total);
             }},
        Walk{"scanned_item",
             [] {
               const DeepTree& t = kept_tree();
               EXPECT_EQ(t.builder->scanned_item(t.bottom)->size, kBottomBytes);
               EXPECT_EQ(t.builder->scanned_item("/deep")->size, t.total);
               std::vector<std::uint64_t> above;
               ASSERT_TRUE(t.builder->scanned_item(t.bottom, above));
               EXPECT_EQ(above.size(), kLevels);
               EXPECT_FALSE(t.builder->scanned_item(t.bottom + "/a"));
             }},
        Walk{"check_can_rebuild",
             [] {
               const DeepTree& t = kept_tree();
               EXPECT_TRUE(t.builder->check_can_rebuild(t.bottom));
               EXPECT_FALSE(t.builder->check_can_rebuild(t.bottom + "/a"));
             }},
        Walk{"unreadable_paths",
             [] {
               const DeepTree& t = kept_tree();
               EXPECT_EQ(t.builder->unreadable_paths(std::nullopt, 500),
                         (std::vector<std::pair<std::string, bool>>{{t.bottom, true}}));
             }},
        Walk{"remove",
             [] {
               const DeepTree& t = kept_tree();
               EXPECT_TRUE(t.builder->remove(t.bottom));
               EXPECT_EQ(t.builder->scanned_item("/deep")->size, t.total - kBottomBytes);
             }},
        Walk{"snapshot_measuring_the_bottom",
             [] {
               const DeepTree& t = kept_tree();
               auto measured = t.builder->tree().to_snapshot_measured(std::nullopt, t.bottom);
               EXPECT_EQ(measured.measured_size, kBottomBytes);
               EXPECT_EQ(measured.snapshot.total_size, t.total);
               EXPECT_EQ(measured.snapshot.unreadable_count, 1u);
             }},
        Walk{"admin_tree_made_and_grafted",
             [] {
               const DeepTree& t = kept_tree();
               const disk::AdminTree tree = disk::from_node(*t.builder->tree().load());
               EXPECT_EQ(tree.total_size(), t.total);
               EXPECT_TRUE(t.builder->set_admin_tree("/deep", tree));
               EXPECT_EQ(t.builder->scanned_item(t.bottom)->size, kBottomBytes);
               EXPECT_EQ(t.builder->scanned_item("/deep")->size, t.total);
             }},
        Walk{"destroying_the_tree", [] {
               DeepTree t;
               t.builder.reset();
             }}),
    [](const testing::TestParamInfo<Walk>& info) { return std::string(info.param.name); });

// The real file system behind a count of the bytes the scan names folders
// by: a full path for a folder opened by its path, one name for a folder
// opened from its parent.
class NamingCount : public test::RealFsWrapper {
 public:
  err::Result<std::vector<fs::DirEntry>> read_dir(const std::string& path) const override {
    bytes += path.size();
    ++by_path;
    return real_.read_dir(path);
  }
  err::Result<fs::Listing> list(const fs::PlacePtr& place, const fs::OpenFolder* from,
                                bool keep) const override {
    if (from) {
      bytes += place->name().size();
    } else {
      bytes += place->path_size();
      ++by_path;
    }
    return real_.list(place, from, keep);
  }

  mutable std::atomic<std::uint64_t> bytes{0};
  mutable std::atomic<std::uint64_t> by_path{0};
};

// The sum of the allocated bytes below the open folder `fd` along a chain of
// folders named `name`, and of the files at its bottom.
std::uint64_t chain_bytes(int fd, const char* name) {
  std::uint64_t total = 0;
  for (;;) {
    struct stat st;
    if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) break;
    total += static_cast<std::uint64_t>(st.st_blocks) * 512;
    int next = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (next < 0) break;
    ::close(fd);
    fd = next;
  }
  struct stat st;
  if (::fstatat(fd, "bottom", &st, AT_SYMLINK_NOFOLLOW) == 0)
    total += static_cast<std::uint64_t>(st.st_blocks) * 512;
  ::close(fd);
  return total;
}

// Takes a chain of folders named `name` below `top` apart when destroyed:
// down to its bottom, then up through each folder's "..", removing the
// folder left behind; each level costs a few calls, where a removal by
// paths walks the chain down again for every level.
class ChainRemoval {
 public:
  ChainRemoval(std::string top, std::string name) : top_(std::move(top)), name_(std::move(name)) {}
  ~ChainRemoval() {
    int fd = ::open(top_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::size_t depth = 0;
    for (int next; fd >= 0 && (next = ::openat(fd, name_.c_str(), O_RDONLY | O_DIRECTORY |
                                                                        O_NOFOLLOW | O_CLOEXEC)) >= 0;
         ++depth) {
      ::close(fd);
      fd = next;
    }
    if (fd < 0) return;
    ::unlinkat(fd, "bottom", 0);
    for (; depth > 0; --depth) {
      int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      if (up < 0) return;
      ::unlinkat(up, name_.c_str(), AT_REMOVEDIR);
      fd = up;
    }
    ::close(fd);
  }
  ChainRemoval(const ChainRemoval&) = delete;
  ChainRemoval& operator=(const ChainRemoval&) = delete;

 private:
  std::string top_;
  std::string name_;
};

// A chain ten times deeper than a path can be long scans to the right total
// on a scan thread with a small stack, and names each folder to the file
// system by its own name: the bytes handed over grow with the number of
// folders, not with its square.
TEST(DeepChain, ScansWithItsOwnNamesOnASmallStack) {
  constexpr int kChain = 20'000;
  test::TempDir dir;
  const std::string root = dir / "chain";
  const ChainRemoval removal(root, "a");
  const std::string deep = dir.chain("chain", "a", kChain);
  dir.write_deep(deep + "/bottom", 50'000);

  auto counted = std::make_shared<NamingCount>();
  scan_test::Scan scan(root, counted);
  scan.builder->set_thread_starter([](std::function<void()> body) {
    return util::start_detached("", kSmallStack, std::move(body));
  });
  scan.run();
  ASSERT_EQ(scan.kind(), scan_test::Kind::Complete);

  EXPECT_EQ(scan.builder->stats.folder_count.load(), static_cast<std::uint64_t>(kChain) + 1);
  EXPECT_EQ(scan.item(root)->size, chain_bytes(::open(root.c_str(), O_RDONLY | O_DIRECTORY), "a"));
  EXPECT_TRUE(scan.builder->unreadable_paths(std::nullopt, 10).empty());
  EXPECT_EQ(counted->by_path.load(), 1u);  // the top folder only
  EXPECT_LE(counted->bytes.load(), root.size() + 2u * kChain);
}

}  // namespace
