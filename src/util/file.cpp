#include "util/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include "util/log.h"
#include "util/uuid.h"

namespace util {

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

err::Status UniqueFd::close() {
  int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0) return err::fail_errno(errno);
  return {};
}

err::Result<std::string> read_all(int fd) { return read_all(fd, std::string().max_size()); }

err::Result<std::string> read_all(int fd, std::size_t limit) {
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err::fail_errno(errno);
    }
    if (n == 0) return out;
    if (static_cast<std::size_t>(n) > limit - out.size()) return err::fail_errno(EFBIG);
    out.append(buf, static_cast<std::size_t>(n));
  }
}

err::Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return err::fail_errno(errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

err::Result<std::string> read_file(const std::string& path, int extra_flags) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | extra_flags));
  if (!fd.valid()) return err::fail_errno(errno);
  return read_all(fd.get());
}

err::Result<std::string> read_own_file(const std::string& path, std::size_t cap) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return err::fail_errno(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return err::fail_errno(errno);
  if (S_ISDIR(st.st_mode)) return err::fail_errno(EISDIR);
  if (!S_ISREG(st.st_mode)) return err::fail_errno(EINVAL);
  if (static_cast<std::uintmax_t>(st.st_size) > cap) return err::fail_errno(EFBIG);
  // The size is checked again while reading: the file may be growing.
  return read_all(fd.get(), cap);
}

namespace {

// Where a write to `path` lands: the regular file that a final symbolic
// link leads to, so that the user's link stays; else `path` itself.
std::string write_target(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real || ::stat(real.get(), &st) != 0 || !S_ISREG(st.st_mode)) return path;
  return real.get();
}

// Writes a new file beside `target` and renames it over `target`, once
// `before_replacing` agreed.
err::Status replace(const std::string& target, std::string_view data, mode_t mode,
                    const std::function<err::Status()>& before_replacing) {
  auto id = uuid_v4();
  if (!id) return std::unexpected(std::move(id.error()));
  std::string tmp = target + ".tmp-" + *id;
  // A new name, created here or not at all: nothing already at it is opened.
  UniqueFd fd(
      ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
  if (!fd.valid()) return err::fail_errno(errno);
  err::Status done = write_all(fd.get(), data);
  if (done && ::fsync(fd.get()) != 0) done = err::fail_errno(errno);
  if (err::Status closed = fd.close(); done && !closed) done = std::move(closed);
  if (done && before_replacing) done = before_replacing();
  if (done && ::rename(tmp.c_str(), target.c_str()) != 0) done = err::fail_errno(errno);
  if (!done) ::unlink(tmp.c_str());
  return done;
}

constexpr int kBadNames = 10;

// Keeps the file at `target` under a free ".bad" name, since the change
// about to replace it drops `why`. A hard link keeps it without copying and
// leaves `target` in place until the rename.
err::Status keep_as_bad(const std::string& target, const std::string& why,
                        const OwnFormat& format) {
  for (int n = 0; n < kBadNames; ++n) {
    std::string bad = target + ".bad" + (n == 0 ? std::string() : "." + std::to_string(n));
    if (::link(target.c_str(), bad.c_str()) == 0) {
      logger(format.log_target)->warn("kept {} as {} before replacing it: {}", target, bad, why);
      return {};
    }
    if (errno != EEXIST) {
      return err::fail(
          err::Error::from_errno(errno).context("couldn't keep " + target + " as " + bad));
    }
  }
  return err::fail("couldn't keep " + target + ": every name from " + target + ".bad to " + target +
                   ".bad." + std::to_string(kBadNames - 1) + " is taken");
}

// An exclusive lock on "<path>.lock", held while the descriptor is open. A
// lock file of its own, since the file itself is replaced by each change.
err::Result<UniqueFd> lock_beside(const std::string& path) {
  const std::string name = path + ".lock";
  UniqueFd fd(::open(name.c_str(),
                     O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
  if (!fd.valid()) return err::fail(err::Error::from_errno(errno).context("couldn't open " + name));
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR)
      return err::fail(err::Error::from_errno(errno).context("couldn't lock " + name));
  }
  return fd;
}

// Why read_own_file refused `path` with EINVAL: what stands there instead
// of a regular file.
std::string not_regular(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISFIFO(st.st_mode)) return "a FIFO stands there, not a regular file";
    if (S_ISSOCK(st.st_mode)) return "a socket stands there, not a regular file";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
      return "a device stands there, not a regular file";
  }
  return "it is not a regular file";
}

}  // namespace

err::Status write_file_atomically(const std::string& path, std::string_view data, mode_t mode) {
  return replace(write_target(path), data, mode, nullptr);
}

err::Status change_own_file(const std::string& path, const OwnFormat& format,
                            const OwnChange& change, mode_t mode) {
  if (auto folder = std::filesystem::path(path).parent_path(); !folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      return err::fail(
          err::Error::from_errno(ec.value()).context("couldn't create " + folder.string()));
    }
  }
  auto lock = lock_beside(path);
  if (!lock) return std::unexpected(std::move(lock.error()));

  std::optional<std::string> now;
  std::optional<std::string> flaw;
  if (auto text = read_own_file(path, format.cap)) {
    flaw = format.flaw(*text);
    now = std::move(*text);
  } else {
    switch (text.error().os_code().value_or(0)) {
      case ENOENT:  // nothing there, or a link to nothing
        break;
      case EFBIG:
        flaw = "it is larger than the " + std::to_string(format.cap) + " bytes its reader takes";
        break;
      case EINVAL:
        return err::fail(err::Error(not_regular(path)).context("couldn't read " + path));
      default:
        return err::fail(std::move(text.error()).context("couldn't read " + path));
    }
  }

  auto next = change(now);
  if (!next) return std::unexpected(std::move(next.error()));
  if (!*next) return {};
  const std::string target = write_target(path);
  err::Status written = replace(target, **next, mode, [&]() -> err::Status {
    if (!flaw) return {};
    return keep_as_bad(target, *flaw, format);
  });
  if (!written) return err::fail(std::move(written.error()).context("couldn't replace " + target));
  return {};
}

}  // namespace util
