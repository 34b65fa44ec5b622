#include "util/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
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

// Keeps the file at `target` under a free ".bad" name when the program
// cannot use it whole. A hard link keeps it without copying (an unreadable
// file cannot be copied) and leaves `target` in place until the rename.
err::Status keep_if_damaged(const std::string& target, const OwnFormat& format) {
  std::string why;
  auto text = read_own_file(target, format.cap);
  if (text) {
    if (format.understood(*text)) return {};
    why = "its content is not understood";
  } else {
    switch (text.error().os_code().value_or(0)) {
      case ENOENT:  // nothing there
      case EINVAL:  // a FIFO, a device: nothing the user wrote
      case EISDIR:  // a folder, which the rename refuses anyway
      case ELOOP:   // a loop of links, which holds nothing
        return {};
      default: why = "it could not be read: " + text.error().display();
    }
  }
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

}  // namespace

err::Status write_file_atomically(const std::string& path, std::string_view data, mode_t mode) {
  return replace(write_target(path), data, mode, nullptr);
}

err::Status write_own_file(const std::string& path, std::string_view data, const OwnFormat& format,
                           mode_t mode) {
  const std::string target = write_target(path);
  return replace(target, data, mode, [&] { return keep_if_damaged(target, format); });
}

}  // namespace util
