// The item commands' time-limited reads over a file system that can hang on
// demand: a hung read answers at its limit, the calls after it still answer,
// and answered calls reuse one reader thread instead of starting one each.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "api/timed_fs.h"
#include "support/eventually.h"
#include "support/fake_fs.h"
#include "timed_read/timed_read.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Hangs the status and the resolution of one path on a gate; records the
// threads every such call ran on.
class HangingFs : public test::FakeFs {
 public:
  explicit HangingFs(std::string hanging) : hanging_(std::move(hanging)) {}

  err::Result<fs::Metadata> symlink_metadata(const std::string& path) const override {
    wait_if_hanging(path);
    return FakeFs::symlink_metadata(path);
  }
  err::Result<std::string> canonicalize(const std::string& path) const override {
    wait_if_hanging(path);
    return FakeFs::canonicalize(path);
  }

  std::set<std::thread::id> threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }

  const std::shared_ptr<test::Gate> gate = std::make_shared<test::Gate>();

 private:
  void wait_if_hanging(const std::string& path) const {
    {
      std::lock_guard lock(mutex_);
      threads_.insert(std::this_thread::get_id());
    }
    if (path == hanging_) gate->wait();
  }

  std::string hanging_;
  mutable std::mutex mutex_;
  mutable std::set<std::thread::id> threads_;
};

// Releases the hung calls however the test ends.
struct ReleaseAtEnd {
  ~ReleaseAtEnd() { gate->release(); }
  std::shared_ptr<test::Gate> gate;
};

TEST(TimedFsCalls, AHungReadAnswersAtItsLimitAndTheNextCallsStillAnswer) {
  auto fake = std::make_shared<HangingFs>("/r/hung");
  ReleaseAtEnd release{fake->gate};
  fake->add_dir("/r/a");
  fake->add_dir("/r/hung");
  fake->add_symlink("/r/link", "/r/a");
  auto readers = std::make_shared<timed_read::Readers>();
  const api::TimedFs timed(readers, fake, 200ms);

  // Answered calls: the inner file system's own answers, all on one reader
  // thread that is not the caller's.
  for (int i = 0; i < 20; ++i) {
    auto md = timed.symlink_metadata("/r/link");
    ASSERT_TRUE(md);
    EXPECT_TRUE(md->is_symlink);
    auto resolved = timed.canonicalize("/r/link");
    ASSERT_TRUE(resolved);
    EXPECT_EQ(*resolved, "/r/a");
    EXPECT_TRUE(timed.canonicalize("/r/none").error().is_kind(err::Kind::NotFound));
  }
  EXPECT_EQ(fake->threads().size(), 1u) << "one reader, reused";
  EXPECT_FALSE(fake->threads().contains(std::this_thread::get_id()));

  auto error_of = [](const auto& result) -> std::optional<err::Error> {
    if (result) return std::nullopt;
    return result.error();
  };
  struct Hung {
    const char* name;
    std::function<std::optional<err::Error>()> call;
    std::string message;
  };
  const Hung hung[] = {
      {"symlink_metadata", [&] { return error_of(timed.symlink_metadata("/r/hung")); },
       "reading the item's status took longer than 0.2s"},
      {"canonicalize", [&] { return error_of(timed.canonicalize("/r/hung")); },
       "resolving the folder took longer than 0.2s"},
  };
  for (const auto& h : hung) {
    const auto start = Clock::now();
    auto error = h.call();
    const auto waited = Clock::now() - start;
    ASSERT_TRUE(error) << h.name;
    EXPECT_TRUE(error->is_kind(err::Kind::TimedOut)) << h.name;
    EXPECT_EQ(error->display(), h.message) << h.name;
    EXPECT_GE(waited, 200ms) << h.name;
    EXPECT_LT(waited, test::scaled(5s)) << h.name;

    // The next call answers at once on a fresh reader.
    const auto next = Clock::now();
    EXPECT_TRUE(timed.symlink_metadata("/r/a")) << h.name;
    EXPECT_LT(Clock::now() - next, test::scaled(5s)) << h.name;
  }
  EXPECT_EQ(fake->gate->waiting(), 2);
  EXPECT_EQ(readers->stuck.load(), 2u) << "both hung readers counted";

  // Once the system lets them go, they give their count back.
  fake->gate->release();
  EXPECT_TRUE(test::eventually([&] { return readers->stuck.load() == 0; }));
}

}  // namespace
