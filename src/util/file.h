// Small POSIX file helpers shared by the modules that read and write their
// own files: an owning descriptor and whole-file reads and writes that retry
// on EINTR.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>

#include "err/error.h"

namespace util {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  // Closes now and reports the error close() gives (data may be lost then).
  err::Status close();

 private:
  int fd_ = -1;
};

err::Result<std::string> read_all(int fd);
// The same, failing with EFBIG once more than `limit` bytes came.
err::Result<std::string> read_all(int fd, std::size_t limit);
err::Status write_all(int fd, std::string_view data);

// The whole file; `extra_flags` are added to O_RDONLY | O_CLOEXEC.
err::Result<std::string> read_file(const std::string& path, int extra_flags = 0);

// One of the program's own small files, read whole with care: a FIFO, a
// device or a link put at its place must neither block the caller nor feed
// it without end. Opens without blocking and without following a final
// symbolic link (ELOOP), requires a regular file (else EINVAL, or EISDIR
// for a folder) and reads at most `cap` bytes (a larger file fails with
// EFBIG). A missing file fails with ENOENT.
err::Result<std::string> read_own_file(const std::string& path, std::size_t cap);

// Writes beside `path`, flushes, then renames over it, so a reader never
// sees half a file, even after a power cut. The new file is created with
// `mode` (before the umask); 0600 for files only their owner may read.
err::Status write_file_atomically(const std::string& path, std::string_view data,
                                  mode_t mode = 0666);

}  // namespace util
