#include <atomic>
#include <cstdlib>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <pthread.h>

#include <future>

#include "util/log.h"
#include "util/once_cell.h"
#include "util/thread.h"
#include "util/path_components.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace {

TEST(OnceCell, FirstSetWinsAcrossThreads) {
  util::OnceCell<int> cell;
  EXPECT_EQ(cell.get(), nullptr);
  std::vector<std::thread> threads;
  std::atomic<int> winners{0};
  for (int i = 1; i <= 8; ++i)
    threads.emplace_back([&, i] {
      if (cell.set(i)) winners.fetch_add(1);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners.load(), 1);
  ASSERT_NE(cell.get(), nullptr);
  int first = *cell.get();
  EXPECT_FALSE(cell.set(99));
  EXPECT_EQ(*cell.get(), first);
}

TEST(Thread, LongNamesAreCutToFifteenBytes) {
  for (std::string name : {std::string("quillmere-drive-metadata"), std::string("short")}) {
    auto seen = std::make_shared<std::promise<std::string>>();
    auto future = seen->get_future();
    ASSERT_TRUE(util::spawn_detached(name, [seen] {
      char buffer[32] = {};
      pthread_getname_np(pthread_self(), buffer, sizeof buffer);
      seen->set_value(buffer);
    }));
    EXPECT_EQ(future.get(), name.substr(0, 15));
  }
}

// Detached threads (scan watchers, folder-readers) may still log while the
// process exits; the loggers they use must outlive the static tear-down.
TEST(Log, ThreadStillLoggingWhileTheProcessExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atomic<bool> logging{false};
        ASSERT_TRUE(util::spawn_detached("exit-logger", [&logging] {
          for (;;) {
            util::log<"quillmere::test::exit">().debug("still here");
            logging.store(true);
          }
        }));
        while (!logging.load()) std::this_thread::yield();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Utf8, LossyReplacesEachMaximalInvalidPart) {
  struct Case {
    std::string in, out;
  };
  const std::string R = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"caf\xE9", "caf" + R},
      {"\xF0\x9F\x98", R},            // truncated 4-byte sequence: one replacement
      {"\xF0\x9F\x98" "a", R + "a"},
      {"\xC0\xAF", R + R},            // overlong: each byte
      {"\xED\xA0\x80", R + R + R},    // surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::utf8_lossy(c.in), c.out);
    EXPECT_EQ(util::is_valid_utf8(c.in), c.in == c.out);
  }
}

TEST(PathComponents, ComparesComponentByComponent) {
  EXPECT_TRUE(util::same_path("/home/a", "/home//a/"));
  EXPECT_TRUE(util::same_path("/home/./a", "/home/a"));
  EXPECT_FALSE(util::same_path("/home/a", "home/a"));
  EXPECT_FALSE(util::same_path("/home/a/..", "/home"));
  EXPECT_TRUE(util::path_starts_with("/home/a/b", "/home/a"));
  EXPECT_TRUE(util::path_starts_with("/home/a", "/"));
  EXPECT_FALSE(util::path_starts_with("/home/ab", "/home/a"));
  EXPECT_FALSE(util::path_starts_with("/home", "/home/a"));
}

TEST(Uuid, IsRandomVersion4InCanonicalForm) {
  std::set<std::string> seen;
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (int i = 0; i < 100; ++i) {
    auto id = util::uuid_v4();
    ASSERT_TRUE(id);
    EXPECT_TRUE(std::regex_match(*id, form)) << *id;
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Utf8, LossyEdgeCases) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + R + "b"},
      {"\xC3", R},                          // truncated at the end
      {"\xE2\x82" "x", R + "x"},            // truncated 3-byte sequence is one replacement
      {"\xF0\x9F\x98", R},                  // truncated 4-byte sequence
      {"\xC0\xAF", R + R},                  // overlong: each byte
      {"\xED\xA0\x80", R + R + R},          // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},  // beyond U+10FFFF
      {"\x80\x80", R + R},                  // stray continuation bytes
  };
  for (const auto& c : cases) EXPECT_EQ(util::utf8_lossy(c.in), c.out) << c.in;
}

}  // namespace
