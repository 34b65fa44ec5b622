// The real file system behind an interface a test can change one operation
// of: every operation is passed on to a RealFs unless the test overrides it.
#pragma once

#include <string>
#include <vector>

#include "fs/fs.h"

namespace test {

// Each method forwards unchanged to real_; a test subclass overrides just the virtual it wants to
// fake, and the rest keep the real behaviour.
class RealFsWrapper : public fs::FileSystem {
 public:
  std::optional<bool> is_network(const std::string& p) const override { return real_.is_network(p); }
  err::Result<fs::SampledDir> sample_dir(const std::string& p, std::size_t n) const override {
    return real_.sample_dir(p, n);
  }
  std::optional<std::uint64_t> last_opened(const std::string& p) const override {
    return real_.last_opened(p);
  }
  err::Result<fs::Metadata> metadata(const std::string& p) const override { return real_.metadata(p); }
  err::Result<std::vector<fs::DirEntry>> read_dir(const std::string& p) const override {
    return real_.read_dir(p);
  }
  // open and trash report through fs::TextStatus rather than err::Result, and that status is
  // passed back as it is.
  fs::TextStatus open(const std::string& p) const override { return real_.open(p); }
  // measure_as_admin takes the whole list in one call, so an override sees every path of that call
  // together.
  err::Result<std::vector<fs::Measured>> measure_as_admin(
      const std::vector<std::string>& paths) const override {
    return real_.measure_as_admin(paths);
  }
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
  // The expectation `e` goes through untouched; whatever it checks is left to RealFs.
  fs::TrashStatus trash_checked(const std::string& p, const fs::TrashExpect& e) const override {
    return real_.trash_checked(p, e);
  }
  std::vector<std::string> volume_paths() const override { return real_.volume_paths(); }
  std::vector<std::string> mount_points() const override { return real_.mount_points(); }

 protected:
  // Protected so that an override can still reach the real operation, for instance to fail one
  // path and pass the others through.
  fs::RealFs real_;
};

}  // namespace test
