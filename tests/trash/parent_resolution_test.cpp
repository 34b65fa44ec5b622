// The parent folder of an item is resolved before the item may go: a link
// anywhere above it refuses it, and a failed resolution says why.
#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "disk/tree_builder.h"
#include "support/fake_fs.h"
#include "support/temp_dir.h"
#include "trash/trash.h"

namespace {

using Code = trash::Refusal::Code;
namespace stdfs = std::filesystem;

std::shared_ptr<disk::TreeBuilder> scan(const std::string& root,
                                        std::shared_ptr<const fs::FileSystem> fs) {
  auto built = disk::TreeBuilder::blocking_builder(root, std::move(fs));
  EXPECT_TRUE(built) << (built ? "" : built.error().display());
  return built ? *built : nullptr;
}

std::string describe(const trash::Checked& checked) {
  return checked ? "accepted" : checked.error().debug();
}

TEST(TrashParentResolution, AFolderAboveReplacedByALinkRefusesWhatIsBelowIt) {
  test::TempDir dir;
  const std::string root = dir.mkdir("tree");
  dir.write("tree/mid/low/item/f", 5000);
  dir.write("tree/other/item/f", 5000);
  auto real = std::make_shared<fs::RealFs>();
  auto builder = scan(root, real);
  ASSERT_TRUE(builder);
  const trash::Context context;
  auto check = [&](const std::string& rel) {
    return trash::check(*real, *builder, dir / ("tree/" + rel), context);
  };
  ASSERT_TRUE(check("mid/low/item"));

  // The same folders, now reached through a link two levels up.
  stdfs::rename(dir / "tree/mid", dir / "mid-away");
  stdfs::create_directory_symlink(dir / "mid-away", dir / "tree/mid");
  auto through_link = check("mid/low/item");
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error().code, Code::Symlink) << describe(through_link);
  auto beside = check("other/item");
  EXPECT_TRUE(beside) << describe(beside);

  // And gone altogether.
  stdfs::remove(dir / "tree/mid");
  auto gone = check("mid/low/item");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, Code::Missing) << describe(gone);
}

// Resolving the parent fails with a chosen errno; the item itself reads fine.
class FailingParentFs : public test::FakeFs {
 public:
  void fail(const std::string& path, int code) {
    std::lock_guard lock(mutex_);
    failures_[path] = code;
  }
  err::Result<std::string> canonicalize(const std::string& path) const override {
    {
      std::lock_guard lock(mutex_);
      if (auto f = failures_.find(path); f != failures_.end()) return err::fail_errno(f->second);
    }
    return FakeFs::canonicalize(path);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, int> failures_;
};

TEST(TrashParentResolution, AFailedResolutionIsMissingOrTheSystemsText) {
  auto fake = std::make_shared<FailingParentFs>();
  fake->add_dir("/r/p/item");
  fake->add_file("/r/p/item/f", 4096);
  auto builder = scan("/r", fake);
  ASSERT_TRUE(builder);
  ASSERT_TRUE(trash::check(*fake, *builder, "/r/p/item", trash::Context{}));

  struct Case {
    int code;
    Code refused;
  };
  for (const Case& c : {Case{ENOENT, Code::Missing}, Case{EACCES, Code::Error},
                        Case{ELOOP, Code::Error}, Case{EIO, Code::Error}}) {
    fake->fail("/r/p", c.code);
    auto checked = trash::check(*fake, *builder, "/r/p/item", trash::Context{});
    ASSERT_FALSE(checked) << c.code;
    EXPECT_EQ(checked.error().code, c.refused) << c.code << ": " << describe(checked);
    if (c.refused == Code::Error)
      EXPECT_EQ(checked.error().detail, err::Error::from_errno(c.code).display());
  }
}

}  // namespace
