// Small POSIX file helpers shared by the modules that read and write their
// own files: an owning descriptor and directory stream, and whole-file reads
// and writes that retry on EINTR.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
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

// A directory stream; closing it closes the descriptor it was opened on.
struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

err::Result<std::string> read_all(int fd);
// The same, failing with EFBIG once more than `limit` bytes came.
err::Result<std::string> read_all(int fd, std::size_t limit);
err::Status write_all(int fd, std::string_view data);

// The whole file; `extra_flags` are added to O_RDONLY | O_CLOEXEC.
err::Result<std::string> read_file(const std::string& path, int extra_flags = 0);

// One of the program's own small files, read whole with care: a FIFO, a
// device or a link put at its place must neither block the caller nor feed
// it without end. Opens without blocking, following a final symbolic link
// (the user may keep the file elsewhere, say among other dotfiles), and
// requires a regular file at the end (else EINVAL, or EISDIR for a folder)
// and reads at most `cap` bytes (a larger file fails with EFBIG). A missing
// file, or a link to nothing, fails with ENOENT.
err::Result<std::string> read_own_file(const std::string& path, std::size_t cap);

// read_own_file for a file of the user's read on a command's path, which
// must answer even when the file lies on a drive that stopped answering:
// the read runs on a thread of its own, and fails with kind TimedOut
// ("reading <path> took longer than 0.3s") once `limit` passed. The
// abandoned read ends on its own when the system lets it go; until then a
// read of the same path fails at once with the same kind, so that a dead
// drive holds one thread, not one for each call.
err::Result<std::string> read_own_file_within(const std::string& path, std::size_t cap,
                                              std::chrono::milliseconds limit);
// The same for any such read: `read` runs on a thread of its own, and `what`
// names what it reads (an absolute path, or words for a file whose path the
// caller does not know) in the error and as the key of the one read that may
// hang.
err::Result<std::string> read_within(const std::string& what, std::chrono::milliseconds limit,
                                     std::function<err::Result<std::string>()> read);

// Whether nothing at all, not even a link, stands at `path`.
bool nothing_at(const std::string& path);

// Writes beside `path`, flushes, then renames over it, so a reader never
// sees half a file, even after a power cut. The new file is created with
// `mode` (before the umask); 0600 for files only their owner may read.
// A final symbolic link that leads to a regular file is written through:
// the link stays, and its target is replaced the same way in the target's
// own folder. Any other entry at `path` (a link to nothing, a FIFO) is
// replaced.
err::Status write_file_atomically(const std::string& path, std::string_view data,
                                  mode_t mode = 0666);

// What the program can tell of one of its own files before replacing it.
struct OwnFormat {
  // The logger that reports a kept file ("quillmere::updates").
  const char* log_target;
  // The most bytes its reader takes.
  std::size_t cap;
  // What of `text` its reader does not take as written, so that a change
  // would write it otherwise ("1 path spelled other than it loads"); none
  // when the reader takes all of it.
  std::optional<std::string> (*flaw)(std::string_view text);
};

// What a change makes of one of the program's own files, given the text it
// holds now (none when there is no file, or one larger than its reader
// takes): the new text, none to leave the file as it is, or an error that
// refuses the change.
using OwnChange =
    std::function<err::Result<std::optional<std::string>>(const std::optional<std::string>& now)>;

// How long a change waits for the changes made by others before it is
// refused.
inline constexpr std::chrono::seconds kOwnFileLockWait{5};

// Changes one of the program's own files without losing what anyone else
// put there: under an exclusive lock on the folder that holds `path`, which
// every change by every process of this program takes, the file is read
// afresh, `change` is applied to what it holds, and the result is written as
// write_file_atomically does (missing folders are created first). So two
// changes made at once both land. A change that cannot take the lock within
// kOwnFileLockWait is refused. Under the lock, the temporary copies of the
// file that a writer killed mid-write left beside it are removed first.
//
// A file that exists but cannot be read (no permission, a folder, a FIFO or
// a device, a loop of links, a link to nothing) refuses the change and stays
// as it is: writing would replace what nobody read. A file that is read but
// that its reader does not take whole (`flaw`), or that is larger than the
// reader takes, is first kept beside itself under a new name, "<name>.bad"
// (".bad.1" to ".bad.9" when that is taken), and a warning names the copy
// and what was found; when no copy can be made, the change is refused. A
// refusal's error names the file and the system's reason.
err::Status change_own_file(const std::string& path, const OwnFormat& format,
                            const OwnChange& change, mode_t mode = 0666);

}  // namespace util
