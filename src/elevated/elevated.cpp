// Application side of the administrator re-measure.
#include "util/file.h"
#include "elevated/elevated.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "util/uuid.h"

// Passed to posix_spawn so that pkexec starts with this process's environment.
extern char** environ;

namespace elevated {
namespace {

namespace stdfs = std::filesystem;

// readlink writes no closing NUL and returns the byte count, which is then used to cut the buffer
// to length.
err::Result<std::string> own_executable() {
  std::string buf(PATH_MAX, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return err::fail_errno(errno);
  // A count that fills the whole buffer may be a cut-short target. With PATH_MAX 4096, n == 4096
  // fails with ENAMETOOLONG.
  if (static_cast<std::size_t>(n) >= buf.size()) return err::fail_errno(ENAMETOOLONG);
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

// Removes the private folder and everything in it on every way out.
class Cleanup {
 public:
  explicit Cleanup(std::string dir) : dir_(std::move(dir)) {}
  Cleanup(const Cleanup&) = delete;
  Cleanup& operator=(const Cleanup&) = delete;
  ~Cleanup() {
    std::error_code ec;
    stdfs::remove_all(dir_, ec);
  }

 private:
  std::string dir_;
};

// The folder is named with a random UUID. mkdir fails on a name that already exists, so an
// existing folder is never reused.
err::Result<std::string> make_private_dir() {
  std::error_code ec;
  stdfs::path tmp = stdfs::temp_directory_path(ec);
  if (ec) return err::fail(ec.message());
  auto id = util::uuid_v4();
  if (!id) return std::unexpected(std::move(id.error()));
  std::string dir = (tmp / ("quillmere-admin-" + *id)).string();
  if (::mkdir(dir.c_str(), 0700) != 0) return err::fail_errno(errno);
  // The helper insists on exactly 0700, whatever the umask took away.
  if (::chmod(dir.c_str(), 0700) != 0) {
    // errno is saved before rmdir can overwrite it. The half-made folder is removed so that a
    // failure leaves nothing behind.
    int e = errno;
    ::rmdir(dir.c_str());
    return err::fail_errno(e);
  }
  return dir;
}

// O_EXCL with O_NOFOLLOW refuses any file or link already at the path. The explicit close reports
// a late write error instead of dropping it.
err::Status write_new_file(const std::string& path, std::string_view data) {
  util::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return err::fail_errno(errno);
  if (auto written = util::write_all(fd.get(), data); !written) return written;
  return fd.close();
}

err::Result<int> run_and_wait(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns its error number rather than setting errno. For pkexec and five arguments,
  // argv holds seven pointers, including the closing null.
  int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return err::fail_errno(rc);
  int status = 0;
  // The wait is retried after a signal interrupts it. The raw wait status is returned for the
  // caller to decode.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return err::fail_errno(errno);
  }
  return status;
}

// "exit status: 1", "signal: 9 (SIGKILL)", "signal: 11 (SIGSEGV) (core dumped)".
std::string describe_status(int status) {
  if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    std::string out = "signal: " + std::to_string(sig);
    // sigabbrev_np gives the name without its SIG prefix, or null for an unknown number; in that
    // case only the number is shown.
    if (const char* abbrev = ::sigabbrev_np(sig)) out += std::string(" (SIG") + abbrev + ")";
    if (WCOREDUMP(status)) out += " (core dumped)";
    return out;
  }
  return "wait status: " + std::to_string(status);
}

}  // namespace

err::Result<std::vector<Measured>> measure_as_admin(const std::vector<std::string>& paths) {
  return measure_as_admin(paths, Launch{});
}

err::Result<std::vector<Measured>> measure_as_admin(const std::vector<std::string>& paths,
                                                    const Launch& launch) {
  std::string exe;
  if (launch.executable) {
    exe = *launch.executable;
  } else {
    auto own = own_executable();
    if (!own) return std::unexpected(std::move(own.error()).context("can't find the app's own executable"));
    exe = std::move(*own);
  }

  // The Cleanup guard is built only after the folder exists, so it never removes a folder that
  // this call did not make.
  auto dir = make_private_dir();
  if (!dir) return std::unexpected(std::move(dir.error()).context("error creating administrator scan directory"));
  Cleanup cleanup(*dir);
  const std::string paths_file = *dir + "/paths.json";
  const std::string results_file = *dir + "/results.json";

  // The lambda is called at once, so every early return still reaches the unlinks below.
  auto outcome = [&]() -> err::Result<std::vector<Measured>> {
    if (auto w = write_new_file(paths_file, paths_to_json(paths)); !w)
      return std::unexpected(std::move(w.error()).context("error writing paths"));

    // The application's pid lets the helper end itself once this process is gone.
    auto status = run_and_wait(launch.pkexec, {exe, "--measure-as-admin", paths_file, results_file,
                                               std::to_string(::getpid())});
    if (!status) return std::unexpected(std::move(status.error()).context("error running pkexec"));

    if (WIFEXITED(*status)) {
      int code = WEXITSTATUS(*status);
      if (code == 0) {
        // The results are read only on exit code 0. A missing or malformed file becomes an error.
        auto text = util::read_file(results_file);
        if (!text)
          return std::unexpected(std::move(text.error()).context("the administrator scan gave no results"));
        return parse_results(*text);
      }
      // pkexec's answer when the dialog was dismissed or authentication failed.
      if (code == 126 || code == 127) return err::fail("cancelled");
    }
    // Any other exit code, or a death by signal, ends up here, e.g. "the administrator scan failed
    // (signal: 9 (SIGKILL))".
    return err::fail("the administrator scan failed (" + describe_status(*status) + ")");
  }();

  ::unlink(paths_file.c_str());
  ::unlink(results_file.c_str());
  return outcome;
}

}  // namespace elevated
