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

#include "util/file.h"
#include "disk/tree_builder.h"
#include "elevated/elevated.h"
#include "fs/fs.h"

namespace elevated {
namespace {

using Fd = util::UniqueFd;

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

err::Result<Fd> open_for_reading(const std::string& file, std::optional<uid_t> owner) {
  if (!owner) {
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return err::fail_errno(errno);
    return fd;
  }
  auto dir = open_exchange_folder(file, *owner);
  if (!dir) return std::unexpected(std::move(dir.error()));
  Fd fd(::openat(dir->get(), base_name(file).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return err::fail_errno(errno);
  return fd;
}

err::Result<Fd> open_for_writing(const std::string& file, std::optional<uid_t> owner) {
  if (!owner) {
    Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid()) return err::fail_errno(errno);
    return fd;
  }
  auto dir = open_exchange_folder(file, *owner);
  if (!dir) return std::unexpected(std::move(dir.error()));
  // A new file only: whatever the user left under this name (a link to a
  // system file included) is refused.
  Fd fd(::openat(dir->get(), base_name(file).c_str(),
                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valid()) return err::fail_errno(errno);
  // Readable whatever the umask, and handed to the user who deletes it.
  if (::fchmod(fd.get(), 0644) != 0) return err::fail_errno(errno);
  if (::fchown(fd.get(), *owner, static_cast<gid_t>(-1)) != 0) return err::fail_errno(errno);
  return fd;
}

}  // namespace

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
    return util::read_all(fd->get());
  }();
  if (!text) return std::unexpected(std::move(text.error()).context("error reading paths"));
  auto paths = parse_paths(*text);
  if (!paths) return std::unexpected(std::move(paths.error()));

  std::vector<Measured> results;
  results.reserve(paths->size());
  for (const auto& path : *paths) {
    auto tree = disk::TreeBuilder::blocking_admin_tree(path, std::make_shared<fs::RealFs>());
    if (tree) {
      std::uint64_t size = tree->total_size();
      results.push_back(Measured{path, size, std::move(*tree)});
    } else {
      results.push_back(Measured{path, std::nullopt, std::nullopt});
    }
  }

  auto written = [&]() -> err::Status {
    auto fd = open_for_writing(output_file, *owner);
    if (!fd) return std::unexpected(std::move(fd.error()));
    return util::write_all(fd->get(), results_to_json(results));
  }();
  if (!written) return std::unexpected(std::move(written.error()).context("error writing results"));
  return {};
}

}  // namespace elevated
