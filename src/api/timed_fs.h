// The file system as the item commands see it: every call that reads a
// path answers within a time limit, so a click on an item of a dead network
// or FUSE mount answers with a timed-out error instead of holding a task
// worker until the system gives up.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "fs/fs.h"
#include "timed_read/timed_read.h"

namespace api {

class TimedFs final : public fs::FileSystem {
 public:
  TimedFs(timed_read::ReadersPtr readers, std::shared_ptr<const fs::FileSystem> inner,
          std::chrono::milliseconds limit);

  // The same file system with its calls limited to `limit` (or `most`, when
  // shorter) from now all together, for a command that makes many (a trash
  // check): each call gets what is left of it, and fails at once when
  // nothing is.
  TimedFs for_one_answer(std::optional<std::chrono::milliseconds> most = std::nullopt) const;

  // Time-limited: the calls that read a path.
  err::Result<fs::Metadata> metadata(const std::string& path) const override;
  err::Result<std::vector<fs::DirEntry>> read_dir(const std::string& path) const override;
  err::Result<fs::Metadata> symlink_metadata(const std::string& path) const override;
  err::Result<std::string> canonicalize(const std::string& path) const override;

  // A small file of the user's, whole: util::read_own_file_within under
  // this limit, or util::kSmallFileLimit when that is shorter, so that the
  // command's answer still comes in time for the page.
  err::Result<std::string> read_small_file(const std::string& path, std::size_t cap) const;

  // Passed on as they are: moving to the trash cannot be given up half-way,
  // and the others do not wait on the path's file system.
  std::optional<bool> is_network(const std::string& path) const override;
  err::Result<fs::SampledDir> sample_dir(const std::string& path, std::size_t limit) const override;
  std::optional<std::uint64_t> last_opened(const std::string& path) const override;
  fs::TextStatus open(const std::string& path_or_address) const override;
  err::Result<std::vector<fs::Measured>> measure_as_admin(
      const std::vector<std::string>& paths) const override;
  std::vector<volumes::Volume> volumes() const override;
  std::optional<volumes::Figures> storage(const std::string& path) const override;
  std::vector<fs::Mount> mounts() const override;
  std::optional<std::uint64_t> volume_used_bytes(const std::string& path) const override;
  std::vector<std::string> firmlinks() const override;
  std::optional<std::string> app_location(const std::string& bundle_id) const override;
  fs::TextStatus trash(const std::string& path) const override;
  fs::TrashStatus trash_checked(const std::string& path,
                                const fs::TrashExpect& expect) const override;
  std::vector<std::string> volume_paths() const override;
  std::vector<std::string> mount_points() const override;

 private:
  timed_read::ReadersPtr readers_;
  std::shared_ptr<const fs::FileSystem> inner_;
  std::chrono::milliseconds limit_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;

  // This call's limit: none when the answer's time is up.
  std::optional<std::chrono::milliseconds> limit_now() const;
  static err::Error time_up(std::string_view doing, const std::string& path,
                            std::chrono::milliseconds limit);
};

}  // namespace api
