// Helper side of the administrator re-measure: runs as root through pkexec.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "util/file.h"
#include "disk/tree_builder.h"
#include "elevated/elevated.h"
#include "fs/fs.h"

namespace elevated {
namespace {

using Fd = util::UniqueFd;

// The paths file comes from the user's side; the helper runs as root and
// reads no more than this.
constexpr std::size_t kMaxPathsFileBytes = 16u << 20;

std::optional<std::uint32_t> parse_u32(std::string_view s) {
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// pkexec names the user who authenticated in PKEXEC_UID. When it is set,
// the exchange folder belongs to that user, so every file in it is opened
// without following links, inside a folder that is verified to be that
// user's private folder.
err::Result<std::optional<uid_t>> exchange_owner() {
  const char* v = std::getenv("PKEXEC_UID");
  if (!v) return std::optional<uid_t>{};
  auto uid = parse_u32(v);
  if (!uid || *uid == static_cast<std::uint32_t>(-1)) return err::fail("invalid PKEXEC_UID");
  return std::optional<uid_t>{static_cast<uid_t>(*uid)};
}

err::Result<Fd> open_exchange_folder(const std::string& file, uid_t owner) {
  std::string dir = std::filesystem::path(file).parent_path().string();
  if (dir.empty()) dir = ".";
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid())
    return err::fail(err::Error::from_errno(errno).context("the exchange folder is not a real folder"));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return err::fail_errno(errno);
  if (st.st_uid != owner)
    return err::fail("the exchange folder does not belong to user " + std::to_string(owner));
  if ((st.st_mode & 07777) != 0700) return err::fail("the exchange folder is not private (mode 0700)");
  return fd;
}

std::string base_name(const std::string& file) {
  return std::filesystem::path(file).filename().string();
}

// Opened without blocking (a FIFO would hold the open until someone opens
// its other end), then accepted only as a regular file, then made blocking
// again for the reads and writes.
err::Result<Fd> open_regular(int dir, const std::string& name, int flags, mode_t mode = 0) {
  Fd fd(::openat(dir, name.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode));
  if (!fd.valid()) return err::fail_errno(errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return err::fail_errno(errno);
  if (!S_ISREG(st.st_mode)) return err::fail("not a regular file");
  int status = ::fcntl(fd.get(), F_GETFL);
  if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0)
    return err::fail_errno(errno);
  return fd;
}

err::Result<Fd> open_for_reading(const std::string& file, std::optional<uid_t> owner) {
  if (!owner) return open_regular(AT_FDCWD, file, O_RDONLY);
  auto dir = open_exchange_folder(file, *owner);
  if (!dir) return std::unexpected(std::move(dir.error()));
  return open_regular(dir->get(), base_name(file), O_RDONLY | O_NOFOLLOW);
}

err::Result<Fd> open_for_writing(const std::string& file, std::optional<uid_t> owner) {
  if (!owner) {
    // The type is checked before anything is cut short.
    auto fd = open_regular(AT_FDCWD, file, O_WRONLY | O_CREAT, 0644);
    if (fd && ::ftruncate(fd->get(), 0) != 0) return err::fail_errno(errno);
    return fd;
  }
  auto dir = open_exchange_folder(file, *owner);
  if (!dir) return std::unexpected(std::move(dir.error()));
  // A new file only: whatever the user left under this name (a link to a
  // system file included) is refused.
  auto opened = open_regular(dir->get(), base_name(file), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                             0644);
  if (!opened) return opened;
  Fd fd = std::move(*opened);
  // Readable whatever the umask, and handed to the user who deletes it.
  if (::fchmod(fd.get(), 0644) != 0) return err::fail_errno(errno);
  if (::fchown(fd.get(), *owner, static_cast<gid_t>(-1)) != 0) return err::fail_errno(errno);
  return fd;
}

}  // namespace

MeasuredList measure_each_once(const std::vector<std::string>& paths,
                               const std::function<Measured(const std::string&)>& measure) {
  MeasuredList list;
  std::unordered_map<std::string, std::size_t> seen;
  list.order.reserve(paths.size());
  for (const auto& path : paths) {
    auto [it, fresh] = seen.try_emplace(path, list.measured.size());
    list.order.push_back(it->second);
    if (fresh) list.measured.push_back(measure(path));
  }
  return list;
}

err::Status exit_when_gone(std::uint32_t pid) {
  try {
    std::thread([pid] {
      // Larger than any process id the kernel hands out.
      if (static_cast<std::int32_t>(pid) < 0) std::_Exit(1);
      for (;;) {
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) std::_Exit(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }
    }).detach();
  } catch (const std::system_error& e) {
    return err::fail(err::Error::from_errno(e.code().value())
                         .context("can't watch the application's process"));
  }
  return {};
}

err::Status run_helper(const std::vector<std::string>& args) {
  if (args.size() != 2 && args.size() != 3)
    return err::fail("usage: --measure-as-admin <paths file> <output file> [<app pid>]");
  const std::string& paths_file = args[0];
  const std::string& output_file = args[1];

  if (args.size() == 3) {
    auto pid = parse_u32(args[2]);
    if (!pid) return err::fail("invalid app process id");
    if (auto w = exit_when_gone(*pid); !w) return w;
  }

  auto owner = exchange_owner();
  if (!owner) return std::unexpected(std::move(owner.error()));

  auto text = [&]() -> err::Result<std::string> {
    auto fd = open_for_reading(paths_file, *owner);
    if (!fd) return std::unexpected(std::move(fd.error()));
    return util::read_all(fd->get(), kMaxPathsFileBytes);
  }();
  if (!text) return std::unexpected(std::move(text.error()).context("error reading paths"));
  auto paths = parse_paths(*text);
  if (!paths) return std::unexpected(std::move(paths.error()));

  MeasuredList list = measure_each_once(*paths, [](const std::string& path) {
    auto tree = disk::TreeBuilder::blocking_admin_tree(path, std::make_shared<fs::RealFs>());
    if (!tree) return Measured{path, std::nullopt, std::nullopt};
    std::uint64_t size = tree->total_size();
    return Measured{path, size, std::move(*tree)};
  });

  auto written = [&]() -> err::Status {
    auto fd = open_for_writing(output_file, *owner);
    if (!fd) return std::unexpected(std::move(fd.error()));
    return util::write_all(fd->get(), results_to_json(list.measured, list.order));
  }();
  if (!written) return std::unexpected(std::move(written.error()).context("error writing results"));
  return {};
}

}  // namespace elevated
