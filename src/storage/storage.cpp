#include "storage/storage.h"

#include <sys/vfs.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "fs/fs.h"
#include "util/path_components.h"
#include "util/thread.h"
#include "volumes/volumes.h"

namespace storage {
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

volumes::imp::StuckPaths& stuck_tests() {
  static auto* paths = new volumes::imp::StuckPaths;  // helpers may outlive static destruction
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
  volumes::imp::StuckPaths& stuck = stuck_tests();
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

std::optional<Metadata> for_mount_point_in(const std::vector<volumes::Volume>& sorted_volumes,
                                           const std::string& path) {
  auto it = std::find_if(sorted_volumes.begin(), sorted_volumes.end(),
                         [&](const volumes::Volume& v) { return util::same_path(v.path, path); });
  if (it == sorted_volumes.end()) return std::nullopt;
  if (!it->total_bytes || !it->free_bytes) return std::nullopt;
  if (*it->total_bytes == 0 || *it->free_bytes > *it->total_bytes) return std::nullopt;
  return Metadata{it->name, *it->total_bytes, *it->free_bytes};
}

std::optional<Metadata> for_mount_point(const std::string& path) {
  return for_mount_point_in(volumes::list(), path);
}

std::uint64_t used_bytes(const Metadata& m) {
  return m.capacity_bytes > m.free_bytes ? m.capacity_bytes - m.free_bytes : 0;
}

Probe Probe::start(std::string path, std::shared_ptr<const fs::FileSystem> file_system) {
  auto cell = std::make_shared<Cell>();
  bool started = util::spawn_detached(
      "quillmere-storage", [path = std::move(path), cell, file_system = std::move(file_system)] {
        // Should the file system throw, the cell still ends up set, so the
        // figures are not reported pending for ever.
        struct SetNoneOnExit {
          Cell& cell;
          ~SetNoneOnExit() { cell.set(std::nullopt); }
        } guard{*cell};
        cell->set(file_system->storage(path));
      });
  if (!started) cell->set(std::nullopt);
  return Probe(std::move(cell));
}

std::optional<Metadata> Probe::figures() const {
  const std::optional<Metadata>* answer = cell_->get();
  return answer ? *answer : std::nullopt;
}

std::optional<std::uint64_t> Probe::volume_used_bytes() const {
  auto f = figures();
  if (!f) return std::nullopt;
  return used_bytes(*f);
}

Report make_report(const Metadata& figures, std::uint64_t scanned_bytes) {
  Report r;
  r.capacity_bytes = figures.capacity_bytes;
  r.free_bytes = figures.free_bytes;
  r.used_bytes = used_bytes(figures);
  r.scanned_bytes = scanned_bytes;
  r.unaccounted_bytes = r.used_bytes > scanned_bytes ? r.used_bytes - scanned_bytes : 0;
  r.volume_name = figures.volume_name;
  return r;
}

void to_json(nlohmann::ordered_json& j, const Report& r) {
  j = nlohmann::ordered_json::object();
  j["capacity_bytes"] = r.capacity_bytes;
  j["free_bytes"] = r.free_bytes;
  j["used_bytes"] = r.used_bytes;
  j["scanned_bytes"] = r.scanned_bytes;
  j["unaccounted_bytes"] = r.unaccounted_bytes;
  j["volume_name"] = r.volume_name;
}

}  // namespace storage
