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

// How long a read of a small file (one of the program's own, or one of the
// user's such as "user-dirs.dirs") may take before it counts as unreadable:
// a local file takes microseconds, and the command or the start-up that
// reads it waits this long at most for it, with its other work still to do.
inline constexpr std::chrono::milliseconds kSmallFileLimit{2000};

// One of the program's own small files, read whole with care: a FIFO, a
// device or a link put at its place must neither block the caller nor feed
// it without end, and a drive that stopped answering must not hold it.
// Opens without blocking, following a final symbolic link (the user may keep
// the file elsewhere, say among other dotfiles), and requires a regular file
// at the end (else EINVAL, or EISDIR for a folder) and reads at most `cap`
// bytes (a larger file fails with EFBIG). A missing file, or a link to
// nothing, fails with ENOENT. Read as read_own_file_within does, within
// kSmallFileLimit.
err::Result<std::string> read_own_file(const std::string& path, std::size_t cap);

// The same under `limit`: the read runs on a thread of its own (within,
// "reading <path>"), and fails with kind TimedOut ("reading <path> took
// longer than 0.3s") once `limit` passed. One read of the path runs at a
// time: later ones wait for it, and once it is stuck (util/within.h) fail at
// once with the same kind, saying so, until it returned.
err::Result<std::string> read_own_file_within(const std::string& path, std::size_t cap,
                                              std::chrono::milliseconds limit);
// within for any such read: `what` names what it reads (an absolute path, or
// words for a file whose path the caller does not know) after "reading".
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

// How long a change of one of the program's own files may take to lock and
// read the file (the wait for the lock, then a small file's read), and to
// write it; and how long a write may take.
inline constexpr std::chrono::milliseconds kOwnFileChangeLimit =
    kOwnFileLockWait + std::chrono::seconds(2);

// One of the program's own files written whole, as write_file_atomically
// does, with its missing folders created first; within kOwnFileChangeLimit
// ("writing <path>"), so that a drive that stopped answering holds no
// caller.
err::Status write_own_file(const std::string& path, std::string_view data, mode_t mode = 0666);

// Changes one of the program's own files without losing what anyone else
// put there: under an exclusive lock on the folder that holds `path`, which
// every change by every process of this program takes, the file is read
// afresh, `change` is applied to what it holds, and the result is written as
// write_file_atomically does (missing folders are created first). So two
// changes made at once both land. A change that cannot take the lock within
// kOwnFileLockWait is refused. Under the lock, the temporary copies of the
// file that a writer killed mid-write left beside it are removed first.
//
// The folder, the lock and the read (within, "changing <path>"), then the
// write (within, "writing <path>", as write_own_file's) run on a thread of
// their own each, `change` on the caller's: either half not done within
// kOwnFileChangeLimit refuses the change with kind TimedOut. Each half runs
// for one change of the file at a time: later ones wait for it, and once it
// is stuck (util/within.h) are refused at once, until it returned. A change
// given up before its write writes nothing; one given up
// during it lands whole or not at all.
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
