/*
 * Replaces an installed file atomically and clears leftovers from interrupted replacements.
 * replace_file writes the package to a temporary file named ".NAME.update-" plus six mkostemp
 * letters in the target's real folder. It holds an flock on that file until the rename, then
 * renames it over the target. remove_stale_files looks for names of that exact pattern. It removes
 * a file only if it can take the same lock and the name still refers to the file it locked, so a
 * replacement still in progress is left alone.
 */
#include "updates/install.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "util/file.h"

namespace updates {
namespace {

constexpr std::string_view kNewSuffix = ".update-";
// mkostemp's own letters, six of them.
constexpr std::string_view kTempLetters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t kTempLength = 6;

// ".NAME.update-" for the file `name`; the new file adds six letters.
std::string new_file_prefix(const std::string& name) {
  // Example: target "tool" gives ".tool.update-", and mkostemp turns the trailing XXXXXX into a
  // name such as ".tool.update-Ab3xY9".
  return "." + name + std::string(kNewSuffix);
}

bool is_new_file_name(std::string_view entry, std::string_view prefix) {
  if (!entry.starts_with(prefix) || entry.size() != prefix.size() + kTempLength) return false;
  // Only letters mkostemp can produce are accepted after the prefix, so other files that merely
  // share the prefix are not matched.
  return entry.substr(prefix.size()).find_first_not_of(kTempLetters) == std::string_view::npos;
}

}  // namespace

err::Status replace_file(const std::string& target, const VerifiedPackage& package) {
  namespace stdfs = std::filesystem;
  std::error_code ec;
  // Resolving links first means the linked-to file is replaced, not the link, and the new file is
  // created beside that file so the rename stays within one folder.
  const stdfs::path real = stdfs::canonical(target, ec);
  if (ec) return err::fail(err::Error::from_errno(ec.value()).context(fmt::format("finding {}", target)));
  struct stat st {};
  if (::stat(real.c_str(), &st) != 0) {
    return err::fail(err::Error::from_errno(errno).context(fmt::format("reading {}", real.string())));
  }
  if (!S_ISREG(st.st_mode)) return err::fail(fmt::format("{} is not a regular file", real.string()));

  const stdfs::path folder = real.parent_path();
  std::string name = (folder / (new_file_prefix(real.filename().string()) + "XXXXXX")).string();
  // mkostemp rewrites the X's in `name` in place, so `name` afterwards holds the created file's
  // path for unlink and rename.
  util::UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd.valid()) {
    return err::fail(err::Error::from_errno(errno).context(
        fmt::format("creating a new file in {}", folder.string())));
  }
  // Locked until renamed (the lock lives on in this copy after `fd`
  // closes), so a start-up clearing what crashed runs leaves this one
  // alone. Where the file system has no locks, the clearing cannot lock
  // either and removes nothing.
  util::UniqueFd lock(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
  // A failed lock is ignored and the replacement goes on without it.
  if (lock.valid()) (void)::flock(lock.get(), LOCK_EX | LOCK_NB);
  // Each step runs only if every earlier one succeeded, and the first failure is the one reported;
  // a failing close counts, since close can report a write error.
  err::Status done = util::write_all(fd.get(), package.bytes());
  if (done && ::fsync(fd.get()) != 0) done = err::fail_errno(errno);
  if (done && ::fchmod(fd.get(), 0755) != 0) done = err::fail_errno(errno);
  if (err::Status closed = fd.close(); done && !closed) done = std::move(closed);
  if (!done) {
    ::unlink(name.c_str());
    return err::fail(std::move(done.error()).context(fmt::format("writing {}", name)));
  }
  // On POSIX, rename replaces the target in a single step; errno is saved before unlink can
  // overwrite it.
  if (::rename(name.c_str(), real.c_str()) != 0) {
    const int code = errno;
    ::unlink(name.c_str());
    return err::fail(err::Error::from_errno(code).context(
        fmt::format("replacing {}", real.string())));
  }
  // The rename itself reaches the disk with the folder.
  if (util::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.valid()) {
    (void)::fsync(dir.get());
  }
  return {};
}

err::Result<std::size_t> remove_stale_files(const std::string& target) {
  namespace stdfs = std::filesystem;
  std::error_code ec;
  const stdfs::path real = stdfs::canonical(target, ec);
  if (ec) return err::fail(err::Error::from_errno(ec.value()).context(fmt::format("finding {}", target)));
  const stdfs::path folder = real.parent_path();
  const std::string prefix = new_file_prefix(real.filename().string());

  // Later lookups go through this descriptor, so every name is resolved in this one folder even if
  // its path changes.
  util::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) {
    return err::fail(err::Error::from_errno(errno).context(fmt::format("opening {}", folder.string())));
  }
  // The listing gets its own descriptor: closedir closes the one it holds.
  DIR* listing = ::fdopendir(::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0));
  if (listing == nullptr) {
    return err::fail(err::Error::from_errno(errno).context(fmt::format("listing {}", folder.string())));
  }
  util::UniqueDir closer(listing);
  std::vector<std::string> names;
  // Matching names are collected before anything is removed, so the listing is not read while
  // entries are being unlinked.
  while (const dirent* entry = ::readdir(listing)) {
    if (is_new_file_name(entry->d_name, prefix)) names.emplace_back(entry->d_name);
  }

  std::size_t removed = 0;
  for (const std::string& name : names) {
    struct stat seen {};
    // AT_SYMLINK_NOFOLLOW examines the entry itself, so a link is never judged by its target.
    if (::fstatat(dir.get(), name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(seen.st_mode) || seen.st_uid != ::getuid()) continue;
    // O_NOFOLLOW refuses a link swapped in since the check; O_NONBLOCK stops an open of a FIFO
    // from hanging.
    util::UniqueFd file(::openat(dir.get(), name.c_str(),
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) continue;
    struct stat opened {};
    // The opened file must be the one just examined, by device and inode.
    if (::fstat(file.get(), &opened) != 0 || opened.st_dev != seen.st_dev ||
        opened.st_ino != seen.st_ino) {
      continue;
    }
    // A replacement still writing holds the lock: not stale.
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
    // Checked again after locking, so a name that now refers to another file is not unlinked.
    struct stat named {};
    if (::fstatat(dir.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_dev != seen.st_dev || named.st_ino != seen.st_ino) {
      continue;
    }
    if (::unlinkat(dir.get(), name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

}  // namespace updates
