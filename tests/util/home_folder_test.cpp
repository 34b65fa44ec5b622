// The home folder: an absolute HOME, then the password database, then an
// absolute USERPROFILE (the rows with an entry are in util_test's
// BaseFolders.OnlyAbsoluteValuesCount).
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "util/data_home.h"
#include "support/scoped_env.h"

namespace {

// A user without a password-database entry: the lookup runs in a child
// that switches to such a user id, which only root may do.
TEST(HomeFolder, FallsBackToUserprofileWithoutAnEntry) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching user ids needs root";
  constexpr uid_t kNoEntry = 54321;
  ASSERT_EQ(::getpwuid(kNoEntry), nullptr);
  struct Case {
    const char* home;
    const char* profile;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"/h", "/p", "/h"},
      {"", "/p", "/p"},  // only an absolute value counts
      {"h", "/p", "/p"},
      {"h", "p", std::nullopt},
      {"", nullptr, std::nullopt},
      {nullptr, "/p", "/p"},
      {nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      if (::setresuid(kNoEntry, kNoEntry, kNoEntry) != 0) ::_exit(10);
      c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
      c.profile ? ::setenv("USERPROFILE", c.profile, 1) : ::unsetenv("USERPROFILE");
      auto home = util::home_folder();
      std::string answer = home ? "some:" + *home : "none";
      if (::write(pipe_fds[1], answer.data(), answer.size()) < 0) ::_exit(11);
      ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string got;
    char buf[256];
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) got.append(buf, n);
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(got, c.expected ? "some:" + *c.expected : "none");
  }
}

}  // namespace
