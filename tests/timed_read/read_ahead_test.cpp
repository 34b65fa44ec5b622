#include "timed_read/read_ahead.h"

#include <cerrno>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "support/eventually.h"
#include "support/scripted_fs.h"

namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::ScriptedFs;
using timed_read::ReadAhead;

// Folders /slow0 ... /slow15 whose listings sleep, as a listing that waits
// for the device does, and /d with two files and two subfolders.
std::shared_ptr<ScriptedFs> fixture() {
  auto fs = std::make_shared<ScriptedFs>();
  for (int i = 0; i < 16; ++i) fs->add_dir("/slow" + std::to_string(i));
  fs->add_file("/d/one", 4096);
  fs->add_file("/d/two", 4096);
  fs->add_dir("/d/sub1");
  fs->add_file("/d/sub1/f", 4096);
  fs->add_dir("/d/sub2");
  fs->add_dir("/hang");
  fs->set_hook([](const std::string& path) -> std::optional<err::Result<std::vector<fs::DirEntry>>> {
    if (path.starts_with("/slow")) std::this_thread::sleep_for(2ms);
    return std::nullopt;
  });
  return fs;
}

// Places to offer, by their full paths ("/d/sub1" is sub1 inside the top
// place "/d").
std::vector<fs::PlacePtr> places(std::initializer_list<std::string> paths) {
  std::vector<fs::PlacePtr> out;
  for (const auto& p : paths) {
    const auto slash = p.rfind('/');
    out.push_back(slash == 0
                      ? fs::Place::top(p)
                      : fs::Place::below(fs::Place::top(p.substr(0, slash)), p.substr(slash + 1)));
  }
  return out;
}

// Lists `n` slow folders through the caller's own folder-reader.
void list_slow(ReadAhead& ahead, int n) {
  std::atomic<bool> cancel{false};
  for (int i = 0; i < n; ++i) ASSERT_TRUE(ahead.list("/slow" + std::to_string(i), nullptr, test::scaled(20s), cancel));
}

// Lists slow folders until one is seen to wait: while no recent listing
// waited, only one in 8 is watched.
void list_until_one_waited(ReadAhead& ahead) {
  std::atomic<bool> cancel{false};
  int listed = 0;
  while (ahead.blocked_listings() == 0) {
    ASSERT_LT(listed, 8) << "no watched listing among the first 8";
    ASSERT_TRUE(ahead.list("/slow" + std::to_string(listed++), nullptr, test::scaled(20s), cancel));
  }
  EXPECT_EQ(ahead.blocked_listings(), 1u);
}

// Slow listings until 8 watched ones waited: read-ahead is on.
void turn_on(ReadAhead& ahead) {
  ASSERT_NO_FATAL_FAILURE(list_until_one_waited(ahead));
  ASSERT_NO_FATAL_FAILURE(list_slow(ahead, 7));
  ASSERT_TRUE(ahead.active());
}

// A spare reader's listing of /hang blocks until `gate` lets it go. The
// test's folder-readers are counted in `readers`, its own.
class ReadAheadHanging : public ::testing::Test {
 protected:
  // Turns read-ahead on and has a spare reader start /hang.
  void start_hanging(ReadAhead& ahead) {
    ASSERT_NO_FATAL_FAILURE(turn_on(ahead));
    auto handles = ahead.offer(places({"/hang"}));
    ASSERT_EQ(handles.size(), 1u);
    ASSERT_TRUE(gate->wait_until_waiting(1, 30s));
    hanging = handles[0];
  }

  std::shared_ptr<ScriptedFs> fs = fixture();
  std::shared_ptr<test::Gate> gate = fs->block_listing("/hang");
  timed_read::ReadersPtr readers = std::make_shared<timed_read::Readers>();
  std::shared_ptr<timed_read::Ahead> hanging;
};

TEST(ReadAhead, OffersNothingWhileListingsDoNotWait) {
  auto fs = fixture();
  ReadAhead ahead(std::make_shared<timed_read::Readers>(), fs, 4);
  std::atomic<bool> cancel{false};
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(ahead.list("/d", nullptr, test::scaled(20s), cancel));
  EXPECT_FALSE(ahead.active());
  EXPECT_TRUE(ahead.offer(places({"/d/sub1", "/d/sub2"})).empty());
  EXPECT_EQ(ahead.listed_ahead(), 0u);
}

TEST(ReadAhead, ListingsThatWaitTurnItOnAndOfferedFoldersAreListedAhead) {
  auto fs = fixture();
  ReadAhead ahead(std::make_shared<timed_read::Readers>(), fs, 4);
  list_until_one_waited(ahead);
  // From the first listing that waited on, every listing is watched.
  list_slow(ahead, 6);
  EXPECT_FALSE(ahead.active()) << "7 of 64 is not enough";
  list_slow(ahead, 1);
  EXPECT_TRUE(ahead.active());
  EXPECT_EQ(ahead.blocked_listings(), 8u);
  // While on, one listing in four is watched.
  list_slow(ahead, 16);
  EXPECT_EQ(ahead.blocked_listings(), 12u);
  EXPECT_TRUE(ahead.active());

  auto handles = ahead.offer(places({"/d/sub1", "/d/sub2"}));
  ASSERT_EQ(handles.size(), 2u);
  std::atomic<bool> cancel{false};
  ASSERT_TRUE(eventually([&] { return fs->listing_count("/d/sub1") == 1; }));
  auto sub1 = ahead.list("/d/sub1", handles[0].get(), test::scaled(20s), cancel);
  ASSERT_TRUE(sub1) << sub1.error().display();
  ASSERT_EQ(sub1->size(), 1u);
  EXPECT_EQ((*sub1)[0].name, "f");
  auto sub2 = ahead.list("/d/sub2", handles[1].get(), test::scaled(20s), cancel);
  ASSERT_TRUE(sub2);
  EXPECT_TRUE(sub2->empty());
  EXPECT_EQ(ahead.listed_ahead(), 2u);
  // Each folder is listed once, by a folder-reader.
  EXPECT_EQ(fs->listing_count("/d/sub1"), 1);
  EXPECT_EQ(fs->listing_count("/d/sub2"), 1);
  EXPECT_EQ(fs->listing_threads(), std::set<std::string>{"folder-reader"});
}

// A folder listed ahead is what stands in its place now, as a folder the
// scanner lists itself: one replaced since its parent's listing is listed
// as it is, and a link put in its place is not followed.
TEST(ReadAhead, AFolderIsListedAheadAsItStandsInItsPlace) {
  auto fs = fixture();
  ReadAhead ahead(std::make_shared<timed_read::Readers>(), fs, 4);
  ASSERT_NO_FATAL_FAILURE(turn_on(ahead));
  fs->remove("/d/sub1");
  fs->add_dir("/d/sub1");
  fs->add_file("/d/sub1/new", 4096);
  fs->remove("/d/sub2");
  fs->add_symlink("/d/sub2", "/d/sub1");
  auto handles = ahead.offer(places({"/d/sub1", "/d/sub2"}));
  ASSERT_EQ(handles.size(), 2u);
  ASSERT_TRUE(eventually([&] { return fs->listing_count("/d/sub1") == 1; }));
  std::atomic<bool> cancel{false};
  auto sub1 = ahead.list("/d/sub1", handles[0].get(), test::scaled(20s), cancel);
  ASSERT_TRUE(sub1) << sub1.error().display();
  ASSERT_EQ(sub1->size(), 1u);
  EXPECT_EQ((*sub1)[0].name, "new");
  auto sub2 = ahead.list("/d/sub2", handles[1].get(), test::scaled(20s), cancel);
  ASSERT_FALSE(sub2) << "listed through a link";
  EXPECT_EQ(sub2.error().os_code(), ELOOP) << sub2.error().display();
  EXPECT_EQ(ahead.listed_ahead(), 2u);
}

TEST(ReadAhead, SubfoldersOfAListingAheadAreOfferedInTurn) {
  auto fs = fixture();
  fs->add_dir("/d/sub1/deeper");
  std::mutex mutex;
  std::set<std::string> asked;
  ReadAhead ahead(std::make_shared<timed_read::Readers>(), fs, 4,
                  [&](const std::string& path, const fs::Metadata&) {
                    std::lock_guard lock(mutex);
                    asked.insert(path);
                    return path != "/d/sub2";  // the scanner would not enter this one
                  });
  turn_on(ahead);
  auto handles = ahead.offer(places({"/d"}));
  ASSERT_EQ(handles.size(), 1u);
  std::atomic<bool> cancel{false};
  ASSERT_TRUE(eventually([&] { return fs->listing_count("/d/sub1") == 1; }));
  auto d = ahead.list("/d", handles[0].get(), test::scaled(20s), cancel);
  ASSERT_TRUE(d);
  auto children = ReadAhead::take_children(*handles[0]);
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(ReadAhead::place_of(*children[0])->name(), "sub1");
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(asked.count("/d/sub2"));
    EXPECT_FALSE(asked.count("/d/one")) << "asked for folders only";
  }
  EXPECT_TRUE(ReadAhead::take_children(*handles[0]).empty()) << "taken once";

  auto sub1 = ahead.list("/d/sub1", children[0].get(), test::scaled(20s), cancel);
  ASSERT_TRUE(sub1);
  EXPECT_EQ(sub1->size(), 2u);
  EXPECT_EQ(fs->listing_count("/d/sub2"), 0);
  EXPECT_EQ(ahead.listed_ahead(), 2u);
}

// A folder its own thread reaches first is listed by that thread, once.
TEST_F(ReadAheadHanging, AFolderNotYetStartedIsListedByItsOwnThread) {
  ReadAhead ahead(readers, fs, 1);
  // The only spare reader is kept busy, so /d waits in the queue.
  ASSERT_NO_FATAL_FAILURE(start_hanging(ahead));
  auto queued = ahead.offer(places({"/d"}));
  ASSERT_EQ(queued.size(), 1u);
  std::atomic<bool> cancel{false};
  auto d = ahead.list("/d", queued[0].get(), test::scaled(20s), cancel);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->size(), 4u);
  EXPECT_EQ(ahead.listed_ahead(), 0u);
  gate->release();
  ASSERT_TRUE(ahead.list("/hang", hanging.get(), test::scaled(20s), cancel));
  EXPECT_EQ(fs->listing_count("/d"), 1);
  EXPECT_EQ(readers->stuck.load(), 0u);
}

TEST_F(ReadAheadHanging, AHungListingAheadKeepsTheTimeLimitAndTurnsReadAheadOff) {
  ReadAhead ahead(readers, fs, 4);
  ASSERT_NO_FATAL_FAILURE(start_hanging(ahead));

  auto oldest = timed_read::oldest_read();
  ASSERT_TRUE(oldest);
  EXPECT_EQ(*oldest->path, "/hang");

  std::atomic<bool> cancel{false};
  auto listed = ahead.list("/hang", hanging.get(), 300ms, cancel, 20ms);
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.error().is_kind(err::Kind::TimedOut));
  EXPECT_EQ(listed.error().display(), "listing the folder took longer than 0.3s");
  EXPECT_EQ(readers->stuck.load(), 1u);
  EXPECT_FALSE(timed_read::oldest_read()) << "an abandoned listing is no longer waited for";
  EXPECT_FALSE(ahead.active()) << "more readers would only hang as well";
  EXPECT_TRUE(ahead.offer(places({"/d"})).empty());

  gate->release();
  EXPECT_TRUE(eventually([&] { return readers->stuck.load() == 0; }));
}

TEST_F(ReadAheadHanging, CancelEndsTheWaitForAListingAhead) {
  ReadAhead ahead(readers, fs, 4);
  ASSERT_NO_FATAL_FAILURE(start_hanging(ahead));
  std::atomic<bool> cancel{false};
  auto waiting = std::async(std::launch::async, [&] {
    return ahead.list("/hang", hanging.get(), std::chrono::milliseconds(600'000), cancel);
  });
  // However early the cancel comes, the wait ends with it (after the one
  // wait every listing gets), long before the limit.
  cancel = true;
  auto listed = waiting.get();
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.error().is_cancelled());
  EXPECT_EQ(readers->stuck.load(), 1u);
  gate->release();
  EXPECT_TRUE(eventually([&] { return readers->stuck.load() == 0; }));
}

TEST_F(ReadAheadHanging, EndingWithAListingStillRunningCountsItsReaderAsStuck) {
  {
    ReadAhead ahead(readers, fs, 4);
    ASSERT_NO_FATAL_FAILURE(start_hanging(ahead));
  }
  EXPECT_EQ(readers->stuck.load(), 1u);
  gate->release();
  EXPECT_TRUE(eventually([&] { return readers->stuck.load() == 0; }));
}

TEST(ReadAhead, AnExceptionInAListingAheadReachesTheCaller) {
  auto fs = fixture();
  fs->throw_on_listing("/d/sub1");
  ReadAhead ahead(std::make_shared<timed_read::Readers>(), fs, 4);
  turn_on(ahead);
  auto handles = ahead.offer(places({"/d/sub1"}));
  ASSERT_EQ(handles.size(), 1u);
  ASSERT_TRUE(eventually([&] { return fs->listing_count("/d/sub1") == 1; }));
  std::atomic<bool> cancel{false};
  EXPECT_THROW((void)ahead.list("/d/sub1", handles[0].get(), test::scaled(20s), cancel), std::runtime_error);
}

TEST(ReadAhead, ListingErrorsAheadComeBackUnchanged) {
  auto fs = fixture();
  fs->fail_listing("/d/sub2", EACCES);
  ReadAhead ahead(std::make_shared<timed_read::Readers>(), fs, 4);
  turn_on(ahead);
  auto handles = ahead.offer(places({"/d/sub2"}));
  ASSERT_EQ(handles.size(), 1u);
  ASSERT_TRUE(eventually([&] { return fs->listing_count("/d/sub2") == 1; }));
  std::atomic<bool> cancel{false};
  auto listed = ahead.list("/d/sub2", handles[0].get(), test::scaled(20s), cancel);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().os_code(), EACCES);
  EXPECT_EQ(ahead.listed_ahead(), 1u);
}

}  // namespace
