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
#include "support/real_fs_wrapper.h"

namespace test {

class AdminLaunchFs final : public RealFsWrapper {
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

 private:
  elevated::Launch launch_;
  std::set<std::string> refused_;
};

}  // namespace test
