#include "util/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "util/log.h"
#include "util/thread.h"
#include "util/uuid.h"
#include "util/within.h"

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

namespace {

// read_own_file on the calling thread, without a limit.
err::Result<std::string> read_regular(const std::string& path, std::size_t cap) {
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

}  // namespace

err::Result<std::string> read_own_file(const std::string& path, std::size_t cap) {
  return read_own_file_within(path, cap, kSmallFileLimit);
}

err::Result<std::string> read_own_file_within(const std::string& path, std::size_t cap,
                                              std::chrono::milliseconds limit) {
  return read_within(path, limit, [path, cap] { return read_regular(path, cap); });
}

err::Result<std::string> read_within(const std::string& what, std::chrono::milliseconds limit,
                                     std::function<err::Result<std::string>()> read) {
  return within("reading " + what, limit, std::move(read));
}

bool nothing_at(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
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

// How often a change that waits for the lock looks whether it is free.
constexpr std::chrono::milliseconds kLockPoll{1};

// An exclusive lock on the folder that holds `path`, held while the
// descriptor is open. Not the file itself, which each change replaces, nor a
// lock file beside it, which a run as another user (root) would leave
// behind unopenable: the user can always open their own folder. Every own
// file of one folder shares the lock; its changes are short. Taken within
// kOwnFileLockWait or not at all, so that a process that keeps it (stopped,
// or hung on a dead drive) holds up nobody for long.
err::Result<UniqueFd> lock_folder(const std::string& path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  if (folder.empty()) folder = ".";
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return err::fail(err::Error::from_errno(errno).context("couldn't open " + folder));
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + kOwnFileLockWait;
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return fd;
    if (errno != EWOULDBLOCK && errno != EINTR)
      return err::fail(err::Error::from_errno(errno).context("couldn't lock " + folder));
    const auto now = Clock::now();
    if (now >= deadline) {
      return err::fail(err::Error(fmt::format("another change still held it after {} s",
                                              kOwnFileLockWait.count()))
                           .context("couldn't lock " + folder));
    }
    // A steady look, never longer pauses: a waiter that looked less often
    // would lose the lock to each newcomer.
    std::this_thread::sleep_for(std::min<Clock::duration>(kLockPoll, deadline - now));
  }
}

// Whether `name` is that of a temporary copy of the file named `file`, as
// replace() makes them: "<file>.tmp-" and a random UUID as uuid_v4 writes it.
bool is_temporary_of(std::string_view name, std::string_view file) {
  constexpr std::string_view kMark = ".tmp-";
  if (!name.starts_with(file) || name.substr(file.size()).substr(0, kMark.size()) != kMark)
    return false;
  const std::string_view id = name.substr(file.size() + kMark.size());
  auto parsed = Uuid::parse(id);
  return parsed && parsed->version() == 4 && parsed->to_string() == id;
}

// Removes the temporary copies of `target` that writers killed mid-write
// left beside it. Called under the lock, so no writer of `target` is at
// work: each such copy is a leftover. Only regular files of exactly that
// name go; a link or a folder that happens to be named so stays.
void remove_leftovers(const std::string& target, const OwnFormat& format) {
  const std::filesystem::path at(target);
  std::string folder = at.parent_path().string();
  if (folder.empty()) folder = ".";
  const std::string file = at.filename().string();
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return;
  UniqueDir dir(::fdopendir(fd.get()));
  if (!dir) return;
  const int dir_fd = fd.release();  // closed with `dir`
  while (const dirent* entry = ::readdir(dir.get())) {
    if (!is_temporary_of(entry->d_name, file)) continue;
    struct stat st {};
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      continue;
    if (::unlinkat(dir_fd, entry->d_name, 0) != 0 && errno != ENOENT) {
      logger(format.log_target)
          ->warn("couldn't remove {}/{}: {}", folder, entry->d_name,
                 err::Error::from_errno(errno).display());
    }
  }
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

namespace {

// Creates the folder that holds `path`, and those above it.
err::Status create_folder_of(const std::string& path) {
  const auto folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    return err::fail(
        err::Error::from_errno(ec.value()).context("couldn't create " + folder.string()));
  }
  return {};
}

// A change's first half, under the folder's lock: the file as it is now.
struct Locked {
  UniqueFd lock;
  std::optional<std::string> now;
  // What its reader does not take of it: kept beside it before the write.
  std::optional<std::string> flaw;
};

// Takes the lock and reads the file. The lock goes with the answer: a
// change given up on meanwhile lets go of it when the answer is dropped.
err::Result<Locked> lock_and_read(const std::string& path, const OwnFormat& format) {
  if (err::Status created = create_folder_of(path); !created)
    return std::unexpected(std::move(created.error()));
  auto lock = lock_folder(path);
  if (!lock) return std::unexpected(std::move(lock.error()));
  remove_leftovers(write_target(path), format);

  Locked locked{std::move(*lock), std::nullopt, std::nullopt};
  if (auto text = read_regular(path, format.cap)) {
    locked.flaw = format.flaw(*text);
    locked.now = std::move(*text);
  } else {
    switch (text.error().os_code().value_or(0)) {
      case ENOENT:
        // A link to nothing: the file may lie on a drive not mounted now.
        if (!nothing_at(path))
          return err::fail(err::Error("it is a link to nothing").context("couldn't read " + path));
        break;
      case EFBIG:
        locked.flaw =
            "it is larger than the " + std::to_string(format.cap) + " bytes its reader takes";
        break;
      case EINVAL:
        return err::fail(err::Error(not_regular(path)).context("couldn't read " + path));
      default:
        return err::fail(std::move(text.error()).context("couldn't read " + path));
    }
  }
  return locked;
}

// A change's second half: the new text written, the lock let go after.
err::Status write_locked(const std::string& path, Locked& locked, std::string_view text,
                         const OwnFormat& format, mode_t mode) {
  const std::string target = write_target(path);
  err::Status written = replace(target, text, mode, [&]() -> err::Status {
    if (!locked.flaw) return {};
    return keep_as_bad(target, *locked.flaw, format);
  });
  (void)locked.lock.close();
  if (!written) return err::fail(std::move(written.error()).context("couldn't replace " + target));
  return {};
}

}  // namespace

err::Status write_own_file(const std::string& path, std::string_view data, mode_t mode) {
  return within("writing " + path, kOwnFileChangeLimit,
                [path, text = std::string(data), mode]() -> err::Status {
                  if (err::Status created = create_folder_of(path); !created) return created;
                  return write_file_atomically(path, text, mode);
                });
}

err::Status change_own_file(const std::string& path, const OwnFormat& format,
                            const OwnChange& change, mode_t mode) {
  const std::string doing = "changing " + path;
  // Only plain data crosses to the threads: `change` runs here, so a change
  // given up on never calls into a caller that has moved on.
  const OwnFormat own = format;
  auto locked = within<std::shared_ptr<Locked>>(
      doing, kOwnFileChangeLimit, [path, own]() -> err::Result<std::shared_ptr<Locked>> {
        auto taken = lock_and_read(path, own);
        if (!taken) return std::unexpected(std::move(taken.error()));
        return std::make_shared<Locked>(std::move(*taken));
      });
  if (!locked) return std::unexpected(std::move(locked.error()));

  err::Status done;
  if (auto next = change((*locked)->now); !next) {
    done = std::unexpected(std::move(next.error()));
  } else if (*next) {
    // Under a key of its own: a change waiting for the lock holds the
    // first half's key meanwhile.
    done = within("writing " + path, kOwnFileChangeLimit,
                  [path, own, mode, held = *locked, text = std::move(**next)]() -> err::Status {
                    return write_locked(path, *held, text, own, mode);
                  });
  }
  // The lock goes with the last hold on it: here, or the write's thread
  // when the write was given up on.
  locked->reset();
  // Waiters look for the lock every kLockPoll: without this pause, a thread
  // making change after change would take it again each time before any of
  // them looked, and keep them waiting past kOwnFileLockWait.
  std::this_thread::sleep_for(2 * kLockPoll);
  return done;
}

}  // namespace util
