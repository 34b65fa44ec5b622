#include "util/file.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/dead_mount.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/threads.h"
#include "support/unprivileged.h"
#include "util/within.h"

namespace {

TEST(File, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
  test::TempDir dir;
  std::string target = dir / "state.json";
  ASSERT_TRUE(util::write_file_atomically(target, "first, and longer"));
  ASSERT_TRUE(util::write_file_atomically(target, "second"));
  EXPECT_EQ(*util::read_file(target), "second");
  int files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1) << "the temporary file was left behind";

  auto missing = util::write_file_atomically(dir / "no/such/folder/x.json", "x");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_kind(err::Kind::NotFound));
  EXPECT_FALSE(util::read_file(dir / "absent"));
}

TEST(File, OwnFileIsReadOnlyWhenARegularFileWithinTheCap) {
  test::TempDir dir;
  std::ofstream(dir / "ok") << "12345";
  ::mkfifo((dir / "fifo").c_str(), 0600);
  ::symlink("/dev/zero", (dir / "zero").c_str());
  ::symlink((dir / "ok").c_str(), (dir / "link").c_str());
  ::symlink("link", (dir / "link to link").c_str());
  ::symlink("fifo", (dir / "link to fifo").c_str());
  ::symlink("absent", (dir / "dangling").c_str());
  ::symlink("loop", (dir / "loop").c_str());
  dir.mkdir("folder");
  struct Case {
    const char* name;
    std::size_t cap;
    int error;  // 0: read
  };
  const Case cases[] = {
      {"ok", 5, 0},
      {"ok", 4, EFBIG},
      {"absent", 5, ENOENT},
      {"fifo", 5, EINVAL},
      {"zero", 5, EINVAL},
      {"link", 5, 0},
      {"link", 4, EFBIG},
      {"link to link", 5, 0},
      {"link to fifo", 5, EINVAL},
      {"dangling", 5, ENOENT},
      {"loop", 5, ELOOP},
      {"folder", 5, EISDIR},
  };
  for (const auto& c : cases) {
    auto text = util::read_own_file(dir / c.name, c.cap);
    if (c.error == 0) {
      ASSERT_TRUE(text) << c.name << ": " << text.error().display();
      EXPECT_EQ(*text, "12345");
    } else {
      ASSERT_FALSE(text) << c.name;
      EXPECT_EQ(text.error().os_code(), c.error) << c.name << ": " << text.error().display();
    }
  }
  // A device reached without a link is no regular file either.
  auto device = util::read_own_file("/dev/zero", 5);
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().os_code(), EINVAL);
}

// Whether the thread `tid` of this process sleeps in a futex wait (a lock
// or a condition variable) right now.
bool waits_on_a_futex(pid_t tid) {
  std::ifstream syscall("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  return (syscall >> number) && number == SYS_futex;
}

// Reads of one file run one at a time: a second trash check while the
// first one reads the user's folders waits for that read, then gets its own
// answer.
TEST(File, ReadsOfOneFileRunOneAtATimeEachWithItsOwnAnswer) {
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  std::atomic<bool> reading = false;
  auto first = std::async(std::launch::async, [&] {
    return util::read_within("one file", std::chrono::minutes(1),
                             [&, released]() -> err::Result<std::string> {
                               reading = true;
                               released.wait();
                               reading = false;
                               return std::string("first");
                             });
  });
  // Let go however the test leaves, so that the first read ends.
  struct Release {
    std::promise<void>& go;
    bool done = false;
    void now() {
      if (!std::exchange(done, true)) go.set_value();
    }
    ~Release() { now(); }
  } release{go};
  ASSERT_TRUE(test::eventually([&] { return reading.load(); }));
  std::atomic<bool> beside_the_first = false;
  std::atomic<pid_t> second_thread = 0;
  auto second = std::async(std::launch::async, [&] {
    second_thread = ::gettid();
    return util::read_within("one file", std::chrono::minutes(1), [&]() -> err::Result<std::string> {
      if (reading) beside_the_first = true;
      return std::string("second");
    });
  });
  // The second read has arrived and waits for the first (nothing else here
  // takes a lock it could wait for), unless it wrongly ran and answered.
  ASSERT_TRUE(test::eventually([&] {
    return second.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
           (second_thread != 0 && waits_on_a_futex(second_thread));
  }));
  EXPECT_NE(second.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  release.now();
  auto first_text = first.get();
  auto second_text = second.get();
  ASSERT_TRUE(first_text) << first_text.error().display();
  ASSERT_TRUE(second_text) << second_text.error().display();
  EXPECT_EQ(*first_text, "first");
  EXPECT_EQ(*second_text, "second");
  EXPECT_FALSE(beside_the_first);
}

// A read that answers step by step, as a slow drive does, runs on however
// long it takes in all: a second read of the file waits for it past
// util::kStuckAfter, within its own limit, and then gets its own answer.
TEST(File, AReadThatKeepsAnsweringIsWaitedForPastTheStuckTime) {
  std::atomic<bool> reading = false;
  std::atomic<bool> long_enough = false;
  std::atomic<bool> release = false;
  struct Release {
    std::atomic<bool>& release;
    ~Release() { release = true; }
  } release_at_end{release};
  auto first = std::async(std::launch::async, [&] {
    return util::read_within(
        "one slow file", std::chrono::minutes(1), [&]() -> err::Result<std::string> {
          const auto start = std::chrono::steady_clock::now();
          reading = true;
          // Each step answered in a fraction of the stuck time.
          while (!release) {
            std::this_thread::sleep_for(util::kStuckAfter / 20);
            if (std::chrono::steady_clock::now() - start > 2 * util::kStuckAfter)
              long_enough = true;
          }
          return std::string("first");
        });
  });
  ASSERT_TRUE(test::eventually([&] { return reading.load(); }));
  auto second = std::async(std::launch::async, [&] {
    return util::read_within("one slow file", std::chrono::minutes(1),
                             []() -> err::Result<std::string> { return std::string("second"); });
  });
  ASSERT_TRUE(test::eventually([&] { return long_enough.load(); },
                               2 * util::kStuckAfter + std::chrono::seconds(30)));
  release = true;
  auto first_text = first.get();
  auto second_text = second.get();
  ASSERT_TRUE(first_text) << first_text.error().display();
  ASSERT_TRUE(second_text) << second_text.error().display();
  EXPECT_EQ(*second_text, "second");
}

// However many callers read one file of a dead drive at once, it holds one
// thread: the first read waits its limit, the others wait for it no longer
// than util::kStuckAfter (or their own limit) and then give up at once.
TEST(File, ReadsOfOneDeadFileAtOnceHoldOneThread) {
  test::DeadMount dead;
  if (!dead.mounted()) GTEST_SKIP() << dead.why();
  constexpr int kCallers = 8;
  // Shorter than kStuckAfter (the others wait for the first to give up) and
  // longer (they give up when it has not answered for that long).
  for (const auto limit :
       {std::chrono::milliseconds(300), util::kStuckAfter + std::chrono::milliseconds(2000)}) {
    SCOPED_TRACE(limit.count());
    const std::string file = dead.path() + "/own-" + std::to_string(limit.count()) + ".json";
    const std::string doing = "reading " + file;
    const auto before = test::thread_count();
    std::vector<std::future<err::Result<std::string>>> reads;
    for (int i = 0; i < kCallers; ++i)
      reads.push_back(std::async(std::launch::async,
                                 [&] { return util::read_own_file_within(file, 64, limit); }));
    int late = 0;
    for (auto& read : reads) {
      if (read.wait_for(test::scaled(limit + std::chrono::seconds(5))) != std::future_status::ready) {
        dead.abort();
        FAIL() << "a read did not answer in time";
      }
      auto text = read.get();
      ASSERT_FALSE(text);
      EXPECT_TRUE(text.error().is_kind(err::Kind::TimedOut)) << text.error().display();
      const std::string said = text.error().display();
      if (said == util::took_longer(doing, limit)) {
        ++late;
      } else {
        EXPECT_TRUE(said.starts_with(doing + " gave up at once: an earlier one has been stuck for "))
            << said;
      }
    }
    // With the shorter limit, the others' limits pass about when the
    // first's does: they may say so themselves.
    if (limit < util::kStuckAfter) {
      EXPECT_GE(late, 1);
    } else {
      EXPECT_EQ(late, 1);
    }
    // The callers' threads have ended; the one read in the drive stays.
    EXPECT_TRUE(test::eventually([&] { return test::thread_count() - before <= 1; }))
        << test::thread_count() - before << " threads more than before";
  }
}

// A read that throws answers at once, as its thread's boundary reports it,
// and leaves the next read of the same file free to run.
TEST(File, ATimedReadThatThrowsAnswersAndLetsTheNextReadRun) {
  for (int i = 0; i < 2; ++i) {
    auto text = util::read_within("a broken file", std::chrono::seconds(60),
                                  []() -> err::Result<std::string> {
                                    throw std::runtime_error("broken");
                                  });
    ASSERT_FALSE(text);
    EXPECT_TRUE(text.error().is_panicked()) << text.error().display();
  }
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool is_link(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

ino_t inode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The user keeps the file among their dotfiles and links it into the data
// folder: the link stays, the file it leads to gets the new contents as a
// whole new file in its own folder.
TEST(File, AtomicWriteGoesThroughAFinalLinkToARegularFile) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // name in data -> target
  };
  const Case cases[] = {
      {"absolute link", {{"state.json", "$/dotfiles/state.json"}}},
      {"relative link", {{"state.json", "../dotfiles/state.json"}}},
      {"link to a link", {{"state.json", "second"}, {"second", "$/dotfiles/state.json"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    dir.mkdir("data");
    dir.mkdir("dotfiles");
    const std::string target = dir / "dotfiles/state.json";
    std::ofstream(target) << "old";
    for (auto [name, to] : c.links) {
      if (to.starts_with("$")) to = dir.path() + to.substr(1);
      ASSERT_EQ(::symlink(to.c_str(), (dir / ("data/" + name)).c_str()), 0);
    }
    const ino_t before = inode(target);

    ASSERT_TRUE(util::write_file_atomically(dir / "data/state.json", "new"));
    for (const auto& [name, to] : c.links) EXPECT_TRUE(is_link(dir / ("data/" + name))) << name;
    EXPECT_EQ(*util::read_file(target), "new");
    EXPECT_NE(inode(target), before) << "replaced whole, not written into";
    EXPECT_EQ(names_in(dir / "dotfiles"), std::vector<std::string>{"state.json"});
    EXPECT_EQ(names_in(dir / "data").size(), c.links.size()) << "no temporary file left";
  }
}

// A link that leads to no regular file holds nothing of the user's: it is
// replaced by the file, as anything else at the path is, and a FIFO it
// leads to is neither opened nor touched.
TEST(File, AtomicWriteReplacesALinkToNothingUsable) {
  test::TempDir dir;
  ::mkfifo((dir / "fifo").c_str(), 0600);
  const std::pair<const char*, const char*> links[] = {
      {"to nothing", "absent"}, {"to a fifo", "fifo"}, {"to the zero device", "/dev/zero"}};
  for (const auto& [name, to] : links) {
    SCOPED_TRACE(name);
    ASSERT_EQ(::symlink(to, (dir / name).c_str()), 0);
    ASSERT_TRUE(util::write_file_atomically(dir / name, "new"));
    EXPECT_FALSE(is_link(dir / name));
    EXPECT_EQ(*util::read_file(dir / name), "new");
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
  EXPECT_TRUE(std::filesystem::is_fifo(dir / "fifo"));
}

// A toy format for the shared change: its reader takes at most 16 bytes
// and understands a text that begins with "ok".
std::optional<std::string> not_ok(std::string_view text) {
  if (text.starts_with("ok")) return std::nullopt;
  return "it does not begin with ok";
}
constexpr util::OwnFormat kToyFormat{"quillmere::file_test", 16, &not_ok};

// A change that writes `text` whatever the file held, noting what that was.
util::OwnChange overwrite(std::string text, std::optional<std::string>* seen = nullptr) {
  return [text = std::move(text), seen](const std::optional<std::string>& now)
             -> err::Result<std::optional<std::string>> {
    if (seen) *seen = now;
    return std::optional(text);
  };
}

// The program's own files, or a small file of the user's, on a drive that
// stopped answering: a read, a change or a write gives up at its limit, and
// while it hangs, the next ones of that file give up at once and say so,
// holding no more threads. Once the drive is gone, the file is tried again.
TEST(File, OwnFilesOnADeadDriveAnswerInTimeAndHoldOneThreadEach) {
  test::DeadMount dead;
  if (!dead.mounted()) GTEST_SKIP() << dead.why();
  test::TempDir dir;
  dir.write("f", 5);
  constexpr std::chrono::milliseconds kShort{200};
  auto live = util::read_own_file_within(dir / "f", 5, kShort);
  ASSERT_TRUE(live) << live.error().display();
  EXPECT_EQ(live->size(), 5u);

  const auto status = [](const auto& answer) -> err::Status {
    if (!answer) return std::unexpected(answer.error());
    return {};
  };
  struct Case {
    const char* name;
    std::string doing;  // what its errors say it does
    std::chrono::milliseconds limit;
    std::function<err::Status()> call;
  };
  // A file each: the cases do not share a stuck one.
  const auto at = [&](const char* name) { return dead.path() + "/" + name + "/own.json"; };
  const std::vector<Case> cases{
      {"a timed read", "reading " + at("timed"), kShort,
       [&] { return status(util::read_own_file_within(at("timed"), 64, kShort)); }},
      {"a read of an own file", "reading " + at("read"), util::kSmallFileLimit,
       [&] { return status(util::read_own_file(at("read"), 64)); }},
      {"a change", "changing " + at("change"), util::kOwnFileChangeLimit,
       [&] { return util::change_own_file(at("change"), kToyFormat, overwrite("ok")); }},
      {"a write", "writing " + at("write"), util::kOwnFileChangeLimit,
       [&] { return util::write_own_file(at("write"), "ok"); }},
  };
  // The call's answer, or none when it had not come well after its limit.
  const auto answer_of = [&](const Case& c) -> std::optional<err::Status> {
    auto answer = std::async(std::launch::async, c.call);
    if (answer.wait_for(test::scaled(c.limit + std::chrono::seconds(5))) ==
        std::future_status::ready)
      return answer.get();
    dead.abort();
    return std::nullopt;
  };
  // The program's threads in the drive, by name: the row's own waiting
  // threads, and a program's thread that has answered, may still be listed
  // for a moment after they ended. Each case leaves one behind.
  const auto holding = [] { return test::threads_named("file-access"); };
  std::ptrdiff_t held = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto first = answer_of(c);
    ASSERT_TRUE(first) << "no answer: the drive was let go";
    ASSERT_FALSE(*first);
    EXPECT_TRUE(first->error().is_kind(err::Kind::TimedOut)) << first->error().display();
    EXPECT_EQ(first->error().display(), util::took_longer(c.doing, c.limit));
    for (int i = 0; i < 4; ++i) {
      auto again = answer_of(c);
      ASSERT_TRUE(again) << "no answer: the drive was let go";
      ASSERT_FALSE(*again);
      EXPECT_TRUE(again->error().is_kind(err::Kind::TimedOut)) << again->error().display();
      EXPECT_TRUE(again->error().display().starts_with(
          c.doing + " gave up at once: an earlier one has been stuck for "))
          << again->error().display();
    }
    ++held;
    EXPECT_TRUE(test::eventually([&] { return holding() == held; }))
        << holding() << " threads in the drive after " << held << " cases";
  }

  dead.abort();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(test::eventually([&] {
      auto answer = c.call();
      return answer || !answer.error().is_kind(err::Kind::TimedOut);
    }));
  }
}

// Dead drives hold at most util::kMaxStuck calls given up on: with that
// many still in the kernel, a call of any other key gives up at once, even
// on a drive that answers, and says why; once the stuck calls returned,
// calls run again.
TEST(File, PastTheMostStuckCallsOthersGiveUpAtOnceUntilTheyReturn) {
  test::DeadMount dead;
  if (!dead.mounted()) GTEST_SKIP() << dead.why();
  test::TempDir dir;
  const std::string live = dir.write("live.json", 5);
  constexpr std::chrono::milliseconds kShort{100};
  const std::string many =
      fmt::format("{} calls are stuck on drives that stopped answering", util::kMaxStuck);
  // A file each, so that each call is stuck under a key of its own.
  std::vector<std::future<err::Result<std::string>>> reads;
  for (std::size_t i = 0; i < util::kMaxStuck; ++i) {
    reads.push_back(std::async(std::launch::async, [&, i] {
      return util::read_own_file_within(dead.path() + "/" + std::to_string(i), 64, kShort);
    }));
  }
  for (auto& read : reads) {
    if (read.wait_for(test::scaled(std::chrono::seconds(30))) != std::future_status::ready) {
      dead.abort();
      FAIL() << "a read did not answer in time";
    }
    auto text = read.get();
    ASSERT_FALSE(text);
    EXPECT_TRUE(text.error().is_kind(err::Kind::TimedOut)) << text.error().display();
  }
  auto refused = util::read_own_file_within(live, 64, util::kSmallFileLimit);
  ASSERT_FALSE(refused) << "read " << *refused << " with " << util::kMaxStuck << " calls stuck";
  EXPECT_TRUE(refused.error().is_kind(err::Kind::TimedOut));
  EXPECT_EQ(refused.error().display(), "reading " + live + " gave up at once: " + many);

  dead.abort();
  EXPECT_TRUE(test::eventually([&] {
    return util::read_own_file_within(live, 64, util::kSmallFileLimit).has_value();
  })) << "still refused once the stuck calls returned";
}

TEST(File, OwnFileChangeKeepsAFileItCouldNotUseBesideIt) {
  struct Case {
    const char* name;
    std::optional<std::string> old;   // none: nothing there
    std::optional<std::string> seen;  // what the change was given
    std::optional<std::string> why;   // none: nothing kept
  };
  const std::string big = "ok" + std::string(15, ' ');
  const Case cases[] = {
      {"no file", std::nullopt, std::nullopt, std::nullopt},
      {"a file it understands", "ok, old", "ok, old", std::nullopt},
      {"garbage", "garbage", "garbage", "it does not begin with ok"},
      {"empty", "", "", "it does not begin with ok"},
      {"larger than its reader takes", big, std::nullopt,
       "it is larger than the 16 bytes its reader takes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string path = dir / "state.json";
    if (c.old) std::ofstream(path) << *c.old;
    test::LogCapture log("quillmere::file_test");

    std::optional<std::string> seen = "not called";
    ASSERT_TRUE(util::change_own_file(path, kToyFormat, overwrite("ok, new", &seen)));
    EXPECT_EQ(seen, c.seen);
    EXPECT_EQ(*util::read_file(path), "ok, new");
    if (c.why) {
      EXPECT_EQ(test::read_text(path + ".bad"), *c.old);
      EXPECT_EQ(log.lines(), std::vector<std::string>{"warning kept " + path + " as " + path +
                                                      ".bad before replacing it: " + *c.why});
    } else {
      EXPECT_FALSE(std::filesystem::exists(path + ".bad"));
      EXPECT_TRUE(log.lines().empty());
    }
    // Only the first write over a damaged file keeps one.
    ASSERT_TRUE(util::change_own_file(path, kToyFormat, overwrite("ok, newer")));
    EXPECT_EQ(names_in(dir.path()).size(), c.why ? 2u : 1u) << "the file, a copy";
  }
}

TEST(File, OwnFileChangeNeverReplacesAnEarlierKeptFile) {
  test::TempDir dir;
  const std::string path = dir / "state.json";
  std::ofstream(path + ".bad") << "first damage";
  std::ofstream(path) << "second damage";
  ASSERT_TRUE(util::change_own_file(path, kToyFormat, overwrite("ok")));
  EXPECT_EQ(test::read_text(path + ".bad"), "first damage");
  EXPECT_EQ(test::read_text(path + ".bad.1"), "second damage");

  // With every name taken, the damaged file stays where it is.
  for (int n = 2; n <= 9; ++n) std::ofstream(path + ".bad." + std::to_string(n)) << "taken";
  std::ofstream(path) << "third damage";
  auto written = util::change_own_file(path, kToyFormat, overwrite("ok"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().display(), "couldn't replace " + path + ": couldn't keep " + path +
                                           ": every name from " + path + ".bad to " + path +
                                           ".bad.9 is taken");
  EXPECT_EQ(test::read_text(path), "third damage");
  EXPECT_EQ(names_in(dir.path()).size(), 11u) << "no temporary file left";
}

TEST(File, OwnFileChangeThroughALinkKeepsTheDamagedFileBesideItsTarget) {
  test::TempDir dir;
  dir.mkdir("data");
  dir.mkdir("dotfiles");
  std::ofstream(dir / "dotfiles/state.json") << "garbage";
  dir.symlink(dir / "dotfiles/state.json", "data/state.json");
  ASSERT_TRUE(util::change_own_file(dir / "data/state.json", kToyFormat, overwrite("ok")));
  EXPECT_TRUE(is_link(dir / "data/state.json"));
  EXPECT_EQ(test::read_text(dir / "dotfiles/state.json"), "ok");
  EXPECT_EQ(test::read_text(dir / "dotfiles/state.json.bad"), "garbage");
  EXPECT_EQ(names_in(dir / "data"), std::vector<std::string>{"state.json"});
}

// Writing over what could not be read would lose it: the change is refused
// before it is asked, and nothing at the path is opened in a way that could
// block.
TEST(File, OwnFileChangeRefusesAFileItCannotReadNow) {
  test::TempDir dir;
  ::mkfifo((dir / "a fifo").c_str(), 0600);
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> place;
    std::string why;
  };
  const Case cases[] = {
      {"a FIFO", [&](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "a FIFO stands there, not a regular file"},
      {"a link to a FIFO", [&](const std::string&) { dir.symlink(dir / "a fifo", "state.json"); },
       "a FIFO stands there, not a regular file"},
      {"a link to a device", [&](const std::string&) { dir.symlink("/dev/zero", "state.json"); },
       "a device stands there, not a regular file"},
      {"a folder", [&](const std::string& p) { std::filesystem::create_directory(p); },
       "Is a directory (os error 21)"},
      {"a loop of links", [&](const std::string&) { dir.symlink("state.json", "state.json"); },
       "Too many levels of symbolic links (os error 40)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "state.json";
    std::filesystem::remove(path);
    c.place(path);
    struct stat before {};
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);
    bool asked = false;
    auto changed = util::change_own_file(path, kToyFormat,
                                         [&](const std::optional<std::string>&)
                                             -> err::Result<std::optional<std::string>> {
                                           asked = true;
                                           return std::optional<std::string>("ok");
                                         });
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().display(), "couldn't read " + path + ": " + c.why);
    EXPECT_FALSE(asked);
    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "left where it was";
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"a fifo", "state.json"}));
  }
}

// Root reads every file: the change runs in a child that gives up root.
TEST(File, OwnFileChangeRefusesAFileItMayNotRead) {
  test::TempDir dir;
  const std::string path = dir / "state.json";
  std::ofstream(path) << "ok, the user's";
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  ASSERT_TRUE(test::give_to_children(dir.path()));
  ASSERT_TRUE(test::give_to_children(path));
  // 1: readable after all; 2: not refused; 3: another reason.
  const int status = test::exit_status_unprivileged([&] {
    if (::access(path.c_str(), R_OK) == 0) return 1;
    auto changed = util::change_own_file(path, kToyFormat, overwrite("ok, new"));
    if (changed) return 2;
    return changed.error().display() ==
                   "couldn't read " + path + ": Permission denied (os error 13)"
               ? 0
               : 3;
  });
  EXPECT_EQ(status, 0);
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  EXPECT_EQ(test::read_text(path), "ok, the user's");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
}

TEST(File, OwnFileChangeStartsFromTheFileAsItIsNow) {
  test::TempDir dir;
  const std::string path = dir / "deeper/state.json";  // its folder is made
  const auto append = [](char c) -> util::OwnChange {
    return [c](const std::optional<std::string>& now) -> err::Result<std::optional<std::string>> {
      return std::optional(now.value_or("ok") + c);
    };
  };
  ASSERT_TRUE(util::change_own_file(path, kToyFormat, append('a')));
  std::ofstream(path) << "ok, by another";
  ASSERT_TRUE(util::change_own_file(path, kToyFormat, append('b')));
  EXPECT_EQ(test::read_text(path), "ok, by anotherb");

  // A change that finds nothing to do writes nothing, and keeps nothing.
  std::ofstream(path) << "garbage";
  const ino_t before = inode(path);
  ASSERT_TRUE(util::change_own_file(
      path, kToyFormat,
      [](const std::optional<std::string>&) -> err::Result<std::optional<std::string>> {
        return std::nullopt;
      }));
  EXPECT_EQ(inode(path), before);
  // A refusal of the change is its answer; the file stays.
  auto refused = util::change_own_file(
      path, kToyFormat,
      [](const std::optional<std::string>&) -> err::Result<std::optional<std::string>> {
        return err::fail("too many");
      });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "too many");
  EXPECT_EQ(inode(path), before);
  EXPECT_EQ(names_in(dir / "deeper"), std::vector<std::string>{"state.json"});
}

// Changes from threads of one process and from other processes, each one a
// read, an increment and a write: with every change under the lock, none is
// lost.
TEST(File, OwnFileChangesMadeAtOnceAllLand) {
  test::TempDir dir;
  const std::string path = dir / "count.json";
  constexpr int kEach = 100;
  const auto count_up = [&] {
    int done = 0;
    for (int n = 0; n < kEach; ++n) {
      auto changed = util::change_own_file(
          path, kToyFormat,
          [](const std::optional<std::string>& now) -> err::Result<std::optional<std::string>> {
            const int count = now ? std::stoi(now->substr(3)) : 0;
            return std::optional("ok " + std::to_string(count + 1));
          });
      if (changed) ++done;
    }
    return done;
  };
  // The children first, while this process has no other thread.
  std::vector<pid_t> children;
  for (int k = 0; k < 2; ++k) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(count_up() == kEach ? 0 : 1);
    children.push_back(child);
  }
  int in_thread = 0;
  std::thread thread([&] { in_thread = count_up(); });
  const int here = count_up();
  thread.join();
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(here, kEach);
  EXPECT_EQ(in_thread, kEach);
  EXPECT_EQ(test::read_text(path), "ok " + std::to_string(4 * kEach));
}

}  // namespace
