#include "updates/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "util/file.h"

namespace updates {

err::Status replace_file(const std::string& target, const VerifiedPackage& package) {
  namespace stdfs = std::filesystem;
  std::error_code ec;
  const stdfs::path real = stdfs::canonical(target, ec);
  if (ec) return err::fail(err::Error::from_errno(ec.value()).context(fmt::format("finding {}", target)));
  struct stat st {};
  if (::stat(real.c_str(), &st) != 0) {
    return err::fail(err::Error::from_errno(errno).context(fmt::format("reading {}", real.string())));
  }
  if (!S_ISREG(st.st_mode)) return err::fail(fmt::format("{} is not a regular file", real.string()));

  const stdfs::path folder = real.parent_path();
  std::string name = (folder / ("." + real.filename().string() + ".update-XXXXXX")).string();
  util::UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd.valid()) {
    return err::fail(err::Error::from_errno(errno).context(
        fmt::format("creating a new file in {}", folder.string())));
  }
  err::Status done = util::write_all(fd.get(), package.bytes());
  if (done && ::fsync(fd.get()) != 0) done = err::fail_errno(errno);
  if (done && ::fchmod(fd.get(), 0755) != 0) done = err::fail_errno(errno);
  if (err::Status closed = fd.close(); done && !closed) done = std::move(closed);
  if (!done) {
    ::unlink(name.c_str());
    return err::fail(std::move(done.error()).context(fmt::format("writing {}", name)));
  }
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

}  // namespace updates
