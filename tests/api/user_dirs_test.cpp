// The desktop's list of standard folders, "user-dirs.dirs", is the user's
// own file, read on the worker of every trash check. Whatever stands at its
// place, the check answers within its time limit, the program's memory stays
// as it was, and the program still ends when asked.
//
// Each case runs in a process of its own (this test program again, for the
// one case), so that a read that never returns, or one that fills the
// memory, takes only that process with it: this one ends it at its limit.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "harness.h"
#include "support/dead_mount.h"
#include "support/log_capture.h"
#include "support/run_program.h"

namespace {

using namespace api_test;

// Names the case a process runs as the inner one.
constexpr const char* kInnerCase = "QUILLMERE_TEST_USER_DIRS_CASE";

// The trash check's limit in the inner process.
constexpr std::chrono::milliseconds kLimit{300};

// The process's resident memory, in KiB; 0 when unknown.
long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

// The inner process: scans a small tree, then runs one trash check and two
// batches (each batch reads the context afresh) on a worker, as a command
// runs, while its main thread watches the clock and the memory. Then it
// ends as the program does, waiting for its worker. Prints what it saw, one
// "key value" line each.
int run_inner_case() {
  test::TempDir dir;
  const std::string root = dir.mkdir("tree");
  dir.write("tree/a/f", 5000);
  Harness h(std::make_shared<fs::RealFs>());
  if (!h.api->tree_initialize(root)) return 10;
  h.wait_completed();
  h.api->listing_timeout_ms = kLimit.count();
  test::LogCapture log("quillmere::util");

  const long before_kib = resident_kib();
  std::mutex mutex;
  std::optional<std::string> answer;
  std::vector<std::chrono::milliseconds> took;
  std::thread worker([&] {
    auto timed = [&](auto call) {
      const auto start = std::chrono::steady_clock::now();
      call();
      std::lock_guard lock(mutex);
      took.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start));
    };
    std::optional<trash::Refusal> refusal;
    timed([&] { refusal = h.api->trash_check(root + "/a"); });
    // Refused (the scan root), so nothing moves; each reads the context.
    for (int i = 0; i < 2; ++i) timed([&] { (void)h.api->trash_items({root}); });
    std::lock_guard lock(mutex);
    answer = refusal ? nlohmann::ordered_json(*refusal).dump() : std::string("accepted");
  });

  // Watched until answered, or for ten times the limit.
  const auto deadline = std::chrono::steady_clock::now() + 10 * test::scaled(kLimit);
  long most_kib = before_kib;
  bool answered = false;
  while (!answered && std::chrono::steady_clock::now() < deadline) {
    most_kib = std::max(most_kib, resident_kib());
    // A read without end grows by gigabytes a second: stop well before
    // that takes the machine's memory.
    if (most_kib - before_kib > 512 * 1024) {
      std::cout << "grew_kib " << most_kib - before_kib << std::endl;
      std::_Exit(3);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard lock(mutex);
    answered = answer.has_value();
  }
  most_kib = std::max(most_kib, resident_kib());
  {
    std::lock_guard lock(mutex);
    std::cout << "answer " << answer.value_or("none") << "\n";
    for (auto ms : took) std::cout << "took_ms " << ms.count() << "\n";
  }
  std::cout << "grew_kib " << most_kib - before_kib << "\n";
  std::cout << "warnings " << log.lines().size() << std::endl;
  for (const auto& line : log.lines()) std::cout << "# " << line << "\n";
  // Asked to end: the program waits for its command workers.
  worker.join();
  std::cout << "ended yes" << std::endl;
  return 0;
}

// The values of every "key value" line of `out` with this key.
std::vector<std::string> values(const std::string& out, const std::string& key) {
  std::vector<std::string> found;
  std::size_t at = 0;
  while (at < out.size()) {
    const auto end = std::min(out.find('\n', at), out.size());
    const std::string_view line(out.data() + at, end - at);
    if (line.starts_with(key + " ")) found.emplace_back(line.substr(key.size() + 1));
    at = end + 1;
  }
  return found;
}

TEST(UserDirsOnTheTrashCheck, AFileThatNeverEndsOrNeverAnswersIsReadAsAbsent) {
  if (const char* inner = std::getenv(kInnerCase)) {
    (void)inner;
    const int status = run_inner_case();
    std::cout.flush();
    std::exit(status);
  }
  test::TempDir dir;
  test::DeadMount dead;
  struct Case {
    const char* name;
    // Makes the configuration folder; none when this machine cannot.
    std::function<std::optional<std::string>()> config;
    // Lets a read that is still waiting go on, once the case is over.
    std::function<void()> release;
    // Whether a read stays blocked in the kernel until the process ends. A
    // sanitizer build's leak check at exit must stop every thread first,
    // and waits for ever for that one: it is left out there.
    bool holds_a_thread = false;
  };
  std::vector<Case> cases{
      {"a FIFO",
       [&]() -> std::optional<std::string> {
         const std::string config = dir.mkdir("fifo");
         if (::mkfifo((config + "/user-dirs.dirs").c_str(), 0600) != 0) return std::nullopt;
         return config;
       },
       [&] {
         // A writer lets a blocked open return; it never blocks itself.
         const int fd = ::open((dir / "fifo/user-dirs.dirs").c_str(), O_WRONLY | O_NONBLOCK);
         if (fd >= 0) ::close(fd);
       }},
      {"a link to /dev/zero",
       [&]() -> std::optional<std::string> {
         const std::string config = dir.mkdir("zero");
         std::filesystem::create_symlink("/dev/zero", config + "/user-dirs.dirs");
         return config;
       },
       [] {}},
      {"a folder on a mount that never answers",
       [&]() -> std::optional<std::string> {
         if (!dead.mounted()) return std::nullopt;
         return dead.path() + "/config";
       },
       [&] { dead.abort(); },
       true},
  };
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto config = c.config();
    if (!config) {
      std::cout << "not here: " << c.name << (dead.mounted() ? "" : ": " + dead.why()) << "\n";
      continue;
    }
    std::vector<std::string> env;
    std::string asan_options = c.holds_a_thread ? "detect_leaks=0" : "";
    for (auto& entry : test::current_env()) {
      if (entry.starts_with("ASAN_OPTIONS=")) {
        asan_options = entry.substr(13) + (asan_options.empty() ? "" : ":" + asan_options);
        continue;
      }
      if (!entry.starts_with("XDG_CONFIG_HOME=") && !entry.starts_with("GTEST_OUTPUT="))
        env.push_back(std::move(entry));
    }
    if (!asan_options.empty()) env.push_back("ASAN_OPTIONS=" + asan_options);
    env.push_back(std::string(kInnerCase) + "=" + c.name);
    env.push_back("XDG_CONFIG_HOME=" + *config);
    // Ten times the limit to answer, as much again to end.
    const test::Ran ran = test::run_program(
        {self, "--gtest_filter=" + name, "--gtest_color=no"}, env,
        20 * test::scaled(kLimit) + test::scaled(std::chrono::seconds(10)), true);
    c.release();
    const std::string& out = ran.out;

    EXPECT_EQ(values(out, "answer"), std::vector<std::string>{"accepted"}) << out;
    const auto took = values(out, "took_ms");
    EXPECT_EQ(took.size(), 3u) << out;
    for (const auto& ms : took)
      EXPECT_LE(std::stol(ms), test::scaled(3 * kLimit).count()) << "a check took " << ms << " ms";
    const auto grew = values(out, "grew_kib");
    ASSERT_EQ(grew.size(), 1u) << out;
    EXPECT_LT(std::stol(grew.front()), 64 * 1024) << "the memory grew by " << grew.front() << " KiB";
    // Said once, not once a check.
    EXPECT_EQ(values(out, "warnings"), std::vector<std::string>{"1"}) << out;
    EXPECT_EQ(values(out, "ended").size(), 1u) << "did not end when asked:\n" << out;
    EXPECT_EQ(ran.status, 0) << out;
  }
}

}  // namespace
