/*
 * Wraps another fs::FileSystem so that the calls that read a path go through timed_read under a
 * time limit, while the rest go straight to the inner file system. for_one_answer makes a copy
 * that carries a deadline shared by every call made through it. Each call then gets the smaller of
 * the per-call limit and the time left, and fails at once with a TimedOut error when no time is
 * left. read_dir also gives up at once when the readers report they are saturated. All the timed
 * reads pass kNeverCancelled, so they end only by answering or by running out of time.
 */
#include "api/timed_fs.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "timed_read/timed_read.h"
#include "util/file.h"
#include "util/within.h"

namespace api {
namespace {

// This flag is never set, and every timed call shares it.
const std::atomic<bool> kNeverCancelled{false};

}  // namespace

TimedFs::TimedFs(timed_read::ReadersPtr readers, std::shared_ptr<const fs::FileSystem> inner,
                 std::chrono::milliseconds limit)
    : readers_(std::move(readers)), inner_(std::move(inner)), limit_(limit) {}

TimedFs TimedFs::for_one_answer(std::optional<std::chrono::milliseconds> most) const {
  // The copy keeps the same readers and inner file system; only its deadline_ is set, and the
  // original keeps none.
  TimedFs out = *this;
  // With limit_ 2000 ms, passing most 500 puts the deadline 500 ms from now, most 5000 puts it
  // 2000 ms from now, and no most also gives 2000 ms. Calling this on a copy restarts the clock
  // from now.
  out.deadline_ = std::chrono::steady_clock::now() + std::min(limit_, most.value_or(limit_));
  return out;
}

std::optional<std::chrono::milliseconds> TimedFs::limit_now() const {
  // Without a deadline, every call gets the full limit_.
  if (!deadline_) return limit_;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      *deadline_ - std::chrono::steady_clock::now());
  // duration_cast truncates, so less than 1 ms left counts as zero and the call fails. With 1500
  // ms left and limit_ 2000, the call gets 1500 ms.
  if (left <= std::chrono::milliseconds::zero()) return std::nullopt;
  return std::min(limit_, left);
}

err::Error TimedFs::time_up(std::string_view doing, const std::string& path,
                            std::chrono::milliseconds limit) {
  return err::Error::io(err::Kind::TimedOut,
                        std::string(doing) + " " + path +
                            " gave up at once: " + util::took_longer("the answer", limit));
}

err::Result<fs::Metadata> TimedFs::metadata(const std::string& path) const {
  const auto limit = limit_now();
  // The error names limit_, not the time that was left when the call was refused.
  if (!limit) return std::unexpected(time_up("reading the folder's status", path, limit_));
  return timed_read::metadata(readers_, inner_, path, *limit, kNeverCancelled);
}

err::Result<std::vector<fs::DirEntry>> TimedFs::read_dir(const std::string& path) const {
  // Past the cap, a command gives up at once: listing directly could hold
  // its worker for good.
  if (readers_->saturated())
    return std::unexpected(err::Error::io(
        err::Kind::TimedOut, "listing " + path + " gave up at once: " +
                                 std::to_string(timed_read::kMaxStuck) +
                                 " folder-readers are stuck on drives that stopped answering"));
  const auto limit = limit_now();
  if (!limit) return std::unexpected(time_up("listing the folder", path, limit_));
  return timed_read::read_dir(readers_, inner_, path, *limit, kNeverCancelled);
}

err::Result<fs::Metadata> TimedFs::symlink_metadata(const std::string& path) const {
  const auto limit = limit_now();
  if (!limit) return std::unexpected(time_up("reading the item's status", path, limit_));
  return timed_read::symlink_metadata(readers_, inner_, path, *limit, kNeverCancelled);
}

err::Result<std::string> TimedFs::canonicalize(const std::string& path) const {
  const auto limit = limit_now();
  if (!limit) return std::unexpected(time_up("resolving the folder", path, limit_));
  return timed_read::canonicalize(readers_, inner_, path, *limit, kNeverCancelled);
}

err::Result<std::string> TimedFs::read_small_file(const std::string& path,
                                                  std::size_t cap) const {
  const auto limit = limit_now();
  if (!limit) return std::unexpected(time_up("reading", path, limit_));
  // This call bypasses both readers_ and inner_: util::read_own_file_within reads the file itself,
  // within the time left or kSmallFileLimit, whichever is shorter.
  return util::read_own_file_within(path, cap, std::min(*limit, util::kSmallFileLimit));
}

// From here on, every call is passed to inner_ with no limit and no deadline check, even once the
// answer's time is up.
std::optional<bool> TimedFs::is_network(const std::string& path) const {
  return inner_->is_network(path);
}
err::Result<fs::SampledDir> TimedFs::sample_dir(const std::string& path, std::size_t limit) const {
  return inner_->sample_dir(path, limit);
}
std::optional<std::uint64_t> TimedFs::last_opened(const std::string& path) const {
  return inner_->last_opened(path);
}
fs::TextStatus TimedFs::open(const std::string& path_or_address) const {
  return inner_->open(path_or_address);
}
err::Result<std::vector<fs::Measured>> TimedFs::measure_as_admin(
    const std::vector<std::string>& paths) const {
  return inner_->measure_as_admin(paths);
}
std::vector<volumes::Volume> TimedFs::volumes() const { return inner_->volumes(); }
std::optional<volumes::Figures> TimedFs::storage(const std::string& path) const {
  return inner_->storage(path);
}
std::vector<fs::Mount> TimedFs::mounts() const { return inner_->mounts(); }
std::optional<std::uint64_t> TimedFs::volume_used_bytes(const std::string& path) const {
  return inner_->volume_used_bytes(path);
}
std::vector<std::string> TimedFs::firmlinks() const { return inner_->firmlinks(); }
std::optional<std::string> TimedFs::app_location(const std::string& bundle_id) const {
  return inner_->app_location(bundle_id);
}
fs::TextStatus TimedFs::trash(const std::string& path) const { return inner_->trash(path); }
fs::TrashStatus TimedFs::trash_checked(const std::string& path,
                                       const fs::TrashExpect& expect) const {
  return inner_->trash_checked(path, expect);
}
std::vector<std::string> TimedFs::volume_paths() const { return inner_->volume_paths(); }
std::vector<std::string> TimedFs::mount_points() const { return inner_->mount_points(); }

}  // namespace api
