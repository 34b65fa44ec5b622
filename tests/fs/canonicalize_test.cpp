// Resolving a path in one walk must answer what resolving it component by
// component (realpath) answers: the same folder, or the same error.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fs/fs.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace {

// realpath's answer: the path, or its errno.
std::pair<std::optional<std::string>, int> by_components(const std::string& path) {
  // realpath with a null buffer allocates its result, which must be released with free; the
  // deleter does that on every path out.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  // errno is read right after the failing call, before anything else can overwrite it.
  if (!resolved) return {std::nullopt, errno};
  return {std::string(resolved.get()), 0};
}

TEST(RealFsCanonicalize, AnswersAsResolvingComponentByComponent) {
  test::TempDir dir;
  dir.mkdir("target/inner/deep");
  const std::string file = dir.write("target/file", 10);
  dir.symlink(dir / "target", "link");
  dir.symlink("target/inner", "relative");
  dir.symlink(dir / "link", "chain");
  dir.symlink(dir / "loop", "loop");
  dir.symlink(dir / "gone", "dangling");
  dir.symlink("../file", "target/inner/up");
  const std::string odd = dir.mkdir(std::string("odd \xff\xfe name"));
  // A chain of 120 nested long names, so the full path exceeds PATH_MAX and has to fail with
  // ENAMETOOLONG.
  const std::string deep = dir.chain("long", "a-rather-long-folder-name-to-pass-path-max", 120);
  // Where the folder really is, in case the scratch folder is reached
  // through a link itself.
  const std::string real_dir = *by_components(dir.path()).first;
  fs::RealFs real;

  struct Case {
    std::string path;
    std::optional<std::string> resolved;  // none: an error
    int error = 0;                        // its errno
  };
  const std::vector<Case> cases{
      {dir / "target/inner", real_dir + "/target/inner"},
      {dir / "link/inner/deep", real_dir + "/target/inner/deep"},
      {dir / "chain/inner", real_dir + "/target/inner"},
      {dir / "relative/deep", real_dir + "/target/inner/deep"},
      {dir / "link", real_dir + "/target"},
      {dir / "target//inner/./deep/", real_dir + "/target/inner/deep"},
      {dir / "link/inner/..", real_dir + "/target"},
      {dir / "target/inner/up", real_dir + "/target/file"},
      {odd, real_dir + "/odd \xff\xfe name"},
      {"/", "/"},
      {dir / "missing/x", std::nullopt, ENOENT},
      {dir / "link/missing", std::nullopt, ENOENT},
      {dir / "dangling", std::nullopt, ENOENT},
      {file + "/x", std::nullopt, ENOTDIR},
      {dir / "loop/x", std::nullopt, ELOOP},
      {deep, std::nullopt, ENAMETOOLONG},
  };
  for (const auto& c : cases) {
    auto resolved = real.canonicalize(c.path);
    // Each case is checked both against its literal expectation and against realpath, so a wrong
    // literal and a diverging resolver each show up.
    const auto [expected, expected_errno] = by_components(c.path);
    if (c.resolved) {
      ASSERT_TRUE(resolved) << c.path << ": " << resolved.error().display();
      EXPECT_EQ(*resolved, *c.resolved) << c.path;
      EXPECT_EQ(*resolved, expected) << c.path;
    } else {
      ASSERT_FALSE(resolved) << c.path << " resolved to " << *resolved;
      EXPECT_EQ(resolved.error().os_code(), c.error) << c.path;
      EXPECT_EQ(expected_errno, c.error) << c.path;
    }
  }
  // The OS error also maps to the NotFound kind, not only to its errno.
  EXPECT_TRUE(real.canonicalize(dir / "missing").error().is_kind(err::Kind::NotFound));
}

TEST(RealFsCanonicalize, AFolderWithoutSearchPermissionIsAnError) {
  test::TempDir dir;
  const std::string locked = dir.mkdir("locked");
  dir.mkdir("locked/inner");
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(locked.c_str(), 0);
  // Reports the errno it met as its exit status.
  const int status = test::exit_status_unprivileged([&] {
    auto resolved = fs::RealFs().canonicalize(locked + "/inner");
    // 201 stands for an error that carries no OS code, so it cannot be mistaken for EACCES.
    return resolved ? 0 : resolved.error().os_code().value_or(201);
  });
  ::chmod(locked.c_str(), 0755);
  EXPECT_EQ(status, EACCES);
}

}  // namespace
