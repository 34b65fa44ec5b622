// The real file system, except that the administrator re-measure starts the
// given pkexec (with the program's executable as the helper), and that
// listing one of the `refused` folders fails as it does for a user without
// the right to read it.
#pragma once

#include <cerrno>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "elevated/elevated.h"
#include "fs/fs.h"

namespace test {

class AdminLaunchFs final : public fs::FileSystem {
 public:
  explicit AdminLaunchFs(elevated::Launch launch, std::set<std::string> refused = {})
      : launch_(std::move(launch)), refused_(std::move(refused)) {}

  err::Result<std::vector<fs::DirEntry>> read_dir(const std::string& p) const override {
    if (refused_.count(p)) return err::fail_errno(EACCES);
    return real_.read_dir(p);
  }
  err::Result<std::vector<elevated::Measured>> measure_as_admin(
      const std::vector<std::string>& paths) const override {
    return elevated::measure_as_admin(paths, launch_);
  }

  std::optional<bool> is_network(const std::string& p) const override { return real_.is_network(p); }
  err::Result<fs::SampledDir> sample_dir(const std::string& p, std::size_t n) const override {
    return real_.sample_dir(p, n);
  }
  std::optional<std::uint64_t> last_opened(const std::string& p) const override {
    return real_.last_opened(p);
  }
  err::Result<fs::Metadata> metadata(const std::string& p) const override { return real_.metadata(p); }
  fs::TextStatus open(const std::string& p) const override { return real_.open(p); }
  std::vector<volumes::Volume> volumes() const override { return real_.volumes(); }
  std::optional<volumes::Figures> storage(const std::string& p) const override {
    return real_.storage(p);
  }
  err::Result<fs::Metadata> symlink_metadata(const std::string& p) const override {
    return real_.symlink_metadata(p);
  }
  err::Result<std::string> canonicalize(const std::string& p) const override {
    return real_.canonicalize(p);
  }
  fs::TextStatus trash(const std::string& p) const override { return real_.trash(p); }
  fs::TrashStatus trash_checked(const std::string& p, const fs::TrashExpect& e) const override {
    return real_.trash_checked(p, e);
  }
  std::vector<std::string> volume_paths() const override { return real_.volume_paths(); }
  std::vector<std::string> mount_points() const override { return real_.mount_points(); }

 private:
  fs::RealFs real_;
  elevated::Launch launch_;
  std::set<std::string> refused_;
};

}  // namespace test
