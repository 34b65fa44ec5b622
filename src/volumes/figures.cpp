// Facts of a mounted volume from statfs: whether it lies on another machine,
// and its capacity and free space as the storage probe reports them.
#include <sys/vfs.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "util/path_components.h"
#include "util/thread.h"
#include "volumes/volumes.h"

namespace volumes {

namespace {

constexpr std::uint64_t kNfsMagic = 0x6969;
constexpr std::uint64_t kSmbMagic = 0x517b;
constexpr std::uint64_t kCifsMagic = 0xff534d42;
constexpr std::uint64_t kSmb2Magic = 0xfe534d42;
constexpr std::uint64_t kFuseMagic = 0x65735546;

}  // namespace

std::optional<bool> is_network_magic(std::uint64_t fs_magic) {
  switch (fs_magic) {
    case kNfsMagic:
    case kSmbMagic:
    case kCifsMagic:
    case kSmb2Magic:
      return true;
    case kFuseMagic:
      return std::nullopt;
    default:
      return false;
  }
}

namespace {

std::optional<bool> is_network_with(const std::string& path, const StatfsFn& statfs) {
  if (path.find('\0') != std::string::npos) return std::nullopt;
  struct statfs st {};
  if (statfs(path.c_str(), &st) != 0) return std::nullopt;
  // f_type is signed on some ABIs; the magic numbers are 32-bit patterns.
  return is_network_magic(static_cast<std::uint32_t>(st.f_type));
}

// A network test running on its helper thread; the helper may outlive the
// caller, so everything it touches is shared.
struct PendingTest {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<std::optional<bool>> answer;
};

imp::StuckPaths& stuck_tests() {
  static auto* paths = new imp::StuckPaths;  // helpers may outlive static destruction
  return *paths;
}

}  // namespace

std::optional<bool> is_network(const std::string& path) { return is_network_with(path, ::statfs); }

std::optional<bool> bounded_is_network(const std::string& path, std::chrono::milliseconds limit) {
  return bounded_is_network_with(path, ::statfs, limit);
}

std::optional<bool> bounded_is_network_with(const std::string& path, const StatfsFn& statfs,
                                            std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  imp::StuckPaths& stuck = stuck_tests();
  if (!stuck.try_claim(path)) return std::nullopt;
  auto pending = std::make_shared<PendingTest>();
  bool started = util::spawn_detached("quillmere-statfs", [path, statfs, pending, &stuck] {
    std::optional<bool> answer = is_network_with(path, statfs);
    stuck.release(path);
    std::lock_guard lock(pending->mutex);
    pending->answer = answer;
    pending->done.notify_all();
  });
  if (!started) {
    stuck.release(path);
    return std::nullopt;
  }
  std::unique_lock lock(pending->mutex);
  if (!pending->done.wait_until(lock, deadline, [&] { return pending->answer.has_value(); }))
    return std::nullopt;
  return *pending->answer;
}

std::optional<Figures> for_mount_point_in(const std::vector<Volume>& sorted_volumes,
                                           const std::string& path) {
  auto it = std::find_if(sorted_volumes.begin(), sorted_volumes.end(),
                         [&](const Volume& v) { return util::same_path(v.path, path); });
  if (it == sorted_volumes.end()) return std::nullopt;
  if (!it->total_bytes || !it->free_bytes) return std::nullopt;
  if (*it->total_bytes == 0 || *it->free_bytes > *it->total_bytes) return std::nullopt;
  return Figures{it->name, *it->total_bytes, *it->free_bytes};
}

std::optional<Figures> for_mount_point(const std::string& path) {
  return for_mount_point_in(list(), path);
}

}  // namespace volumes
