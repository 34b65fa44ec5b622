#include "util/processes.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "support/eventually.h"
#include "support/temp_dir.h"

namespace {

using util::Child;
using util::ProcStat;

// A stat line as the kernel writes it: every field up to the start time.
std::string stat_line(const std::string& name, char state, int parent, unsigned long long start) {
  std::string line = "4242 (" + name + ") " + state + " " + std::to_string(parent);
  for (int field = 5; field < 22; ++field) line += " 0";
  return line + " " + std::to_string(start) + " 16384 99 18446744073709551615\n";
}

struct StatCase {
  const char* what;
  std::string line;
  std::optional<ProcStat> want;
};

TEST(ParseProcStat, CountsTheFieldsFromTheNamesLastParenthesis) {
  const StatCase cases[] = {
      {"a plain name", stat_line("sleep", 'S', 7, 900), ProcStat{"sleep", 'S', 7, 900}},
      {"a zombie", stat_line("sleep", 'Z', 7, 900), ProcStat{"sleep", 'Z', 7, 900}},
      // Read by spaces, the third field would be "Z": a running process taken for ended.
      {"spaces in the name", stat_line("left Z behind", 'S', 7, 900),
       ProcStat{"left Z behind", 'S', 7, 900}},
      {"parentheses in the name", stat_line("a) Z 1 (b", 'R', 7, 900),
       ProcStat{"a) Z 1 (b", 'R', 7, 900}},
      {"an empty name", stat_line("", 'S', 7, 900), ProcStat{"", 'S', 7, 900}},
      {"cut short", "4242 (sleep) S 7 0 0", std::nullopt},
      {"no name", "4242 sleep S 7", std::nullopt},
      {"a parent that is no number", stat_line("sleep", 'S', 7, 900).replace(15, 1, "x"),
       std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::parse_proc_stat(c.line), c.want) << c.what << ": " << c.line;
  }
}

// A child running `sleep 60` under `name` (a link to sleep by that name, so
// the kernel names the process so).
class ChildProcess : public ::testing::Test {
 protected:
  pid_t start(const std::string& name) {
    const std::string link = dir_.symlink("/bin/sleep", name);
    char* argv[] = {const_cast<char*>(link.c_str()), const_cast<char*>("60"), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, link.c_str(), nullptr, nullptr, argv, nullptr), 0);
    started_.push_back(pid);
    return pid;
  }

  // The child as living_children() lists it, once it has become `name`.
  std::optional<Child> listed(pid_t pid, const std::string& name) {
    std::optional<Child> found;
    test::eventually(
        [&] {
          const auto children = util::living_children();
          const auto it = std::ranges::find(children, pid, &Child::pid);
          if (it != children.end() && it->name == name) found = *it;
          return found.has_value();
        },
        std::chrono::seconds(10));
    return found;
  }

  // Waits for the child to end (it stays a zombie, uncollected).
  static bool ended(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0;
  }

  // The signal that ended the child, once collected.
  static int collect(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }

  void TearDown() override {
    for (pid_t pid : started_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  test::TempDir dir_;
  std::vector<pid_t> started_;
};

TEST_F(ChildProcess, ALivingChildIsListedByItsNameAndAZombieIsNot) {
  const pid_t pid = start("held Z up");
  const auto child = listed(pid, "held Z up");
  ASSERT_TRUE(child);
  EXPECT_GT(child->start, 0u);

  ::kill(pid, SIGKILL);
  ASSERT_TRUE(ended(pid));
  const auto children = util::living_children();
  EXPECT_EQ(std::ranges::find(children, pid, &Child::pid), children.end())
      << "an ended child waiting to be collected is listed";
}

TEST_F(ChildProcess, ASignalReachesOnlyTheChildItWasMeantFor) {
  const pid_t pid = start("target");
  const auto child = listed(pid, "target");
  ASSERT_TRUE(child);

  // The same pid started at another time is another process, as a pid
  // handed out again after its child was collected would be.
  Child other = *child;
  other.start += 1;
  EXPECT_EQ(util::signal_living_child(other, SIGTERM), false);
  const auto children = util::living_children();
  EXPECT_NE(std::ranges::find(children, pid, &Child::pid), children.end())
      << "the child was signalled";

  EXPECT_EQ(util::signal_living_child(*child, SIGTERM), true);
  EXPECT_EQ(collect(pid), SIGTERM);
  started_.clear();
  // Collected: its pid is free for anyone.
  EXPECT_EQ(util::signal_living_child(*child, SIGTERM), false);
}

TEST_F(ChildProcess, AnEndedChildIsNotSignalledAgain) {
  const pid_t pid = start("target");
  const auto child = listed(pid, "target");
  ASSERT_TRUE(child);
  ::kill(pid, SIGKILL);
  ASSERT_TRUE(ended(pid));
  EXPECT_EQ(util::signal_living_child(*child, SIGTERM), false);
  EXPECT_EQ(collect(pid), SIGKILL);
  started_.clear();
}

}  // namespace
