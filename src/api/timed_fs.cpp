#include "api/timed_fs.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "timed_read/timed_read.h"
#include "util/thread.h"

namespace api {
namespace {

// "<what> took longer than 20s", worded as the listings' own time-outs.
std::string took_longer(std::string_view what, std::chrono::milliseconds limit) {
  const std::string listing = timed_read::timed_out_message(limit);
  const auto tail = listing.find(" took longer than ");
  return std::string(what) + (tail == std::string::npos ? listing : listing.substr(tail));
}

// Runs `call` on a thread of its own and waits at most `limit` for it. A
// call not answered in time is left to finish on its own and counted with
// the stuck folder-readers; from their cap on, calls run directly.
template <typename T>
err::Result<T> bounded(std::string_view what, std::chrono::milliseconds limit,
                       std::function<err::Result<T>()> call) {
  if (timed_read::STUCK.load(std::memory_order_relaxed) >= timed_read::kMaxStuck) return call();
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<err::Result<T>> answer;
    std::exception_ptr panic;
    bool abandoned = false;
  };
  auto shared = std::make_shared<Shared>();
  auto started = util::start_detached("fs-call", 0, [shared, call] {
    std::optional<err::Result<T>> answer;
    std::exception_ptr panic;
    try {
      answer.emplace(call());
    } catch (...) {
      panic = std::current_exception();
    }
    std::lock_guard lock(shared->mutex);
    shared->answer = std::move(answer);
    shared->panic = panic;
    if (shared->abandoned) timed_read::STUCK.fetch_sub(1, std::memory_order_acq_rel);
    shared->done.notify_all();
  });
  if (!started) return call();

  std::unique_lock lock(shared->mutex);
  if (!shared->done.wait_for(lock, limit, [&] { return shared->answer || shared->panic; })) {
    shared->abandoned = true;
    timed_read::STUCK.fetch_add(1, std::memory_order_acq_rel);
    return std::unexpected(err::Error::io(err::Kind::TimedOut, took_longer(what, limit)));
  }
  if (shared->panic) std::rethrow_exception(shared->panic);
  return std::move(*shared->answer);
}

const std::atomic<bool> kNeverCancelled{false};

}  // namespace

TimedFs::TimedFs(std::shared_ptr<const fs::FileSystem> inner, std::chrono::milliseconds limit)
    : inner_(std::move(inner)), limit_(limit) {}

err::Result<fs::Metadata> TimedFs::metadata(const std::string& path) const {
  if (timed_read::STUCK.load(std::memory_order_relaxed) >= timed_read::kMaxStuck)
    return inner_->metadata(path);
  return timed_read::metadata(inner_, path, limit_, kNeverCancelled);
}

err::Result<std::vector<fs::DirEntry>> TimedFs::read_dir(const std::string& path) const {
  if (timed_read::STUCK.load(std::memory_order_relaxed) >= timed_read::kMaxStuck)
    return inner_->read_dir(path);
  return timed_read::read_dir(inner_, path, limit_, kNeverCancelled);
}

err::Result<fs::Metadata> TimedFs::symlink_metadata(const std::string& path) const {
  return bounded<fs::Metadata>("reading the item's status", limit_,
                               [inner = inner_, path] { return inner->symlink_metadata(path); });
}

err::Result<std::string> TimedFs::canonicalize(const std::string& path) const {
  return bounded<std::string>("resolving the folder", limit_,
                              [inner = inner_, path] { return inner->canonicalize(path); });
}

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
std::vector<std::string> TimedFs::volume_paths() const { return inner_->volume_paths(); }

}  // namespace api
