#include "util/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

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
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) return err::fail_errno(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return err::fail_errno(errno);
  if (S_ISDIR(st.st_mode)) return err::fail_errno(EISDIR);
  if (!S_ISREG(st.st_mode)) return err::fail_errno(EINVAL);
  if (static_cast<std::uintmax_t>(st.st_size) > cap) return err::fail_errno(EFBIG);
  // The size is checked again while reading: the file may be growing.
  return read_all(fd.get(), cap);
}

err::Status write_file_atomically(const std::string& path, std::string_view data,
                                  mode_t mode) {
  auto id = uuid_v4();
  if (!id) return std::unexpected(std::move(id.error()));
  std::string tmp = path + ".tmp-" + *id;
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) return err::fail_errno(errno);
  err::Status done = write_all(fd.get(), data);
  if (done && ::fsync(fd.get()) != 0) done = err::fail_errno(errno);
  if (err::Status closed = fd.close(); done && !closed) done = std::move(closed);
  if (done && ::rename(tmp.c_str(), path.c_str()) != 0) done = err::fail_errno(errno);
  if (!done) ::unlink(tmp.c_str());
  return done;
}

}  // namespace util
