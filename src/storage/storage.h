// Storage figures of a scanned volume, measured on a thread of their own, and
// the network test.
#pragma once

#include <sys/vfs.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/metadata.h"
#include "util/once_cell.h"
#include "volumes/volume.h"

namespace fs {
class FileSystem;
}

namespace storage {

// true: network file system; false: local; none: unknown (FUSE, which may be
// either, or statfs failed).
std::optional<bool> is_network(const std::string& path);
// The same decision from a statfs f_type.
std::optional<bool> is_network_magic(std::uint64_t fs_magic);

// statfs as the network test sees it; replaceable so tests can make one
// that hangs.
using StatfsFn = std::function<int(const char* path, struct statfs* out)>;

// is_network on a helper thread, given up (none) after `limit`: statfs on a
// dead network mount never returns. While one test of a path is still stuck,
// later ones for the same path answer none at once instead of leaving one
// more thread behind.
std::optional<bool> bounded_is_network(const std::string& path, std::chrono::milliseconds limit);
std::optional<bool> bounded_is_network_with(const std::string& path, const StatfsFn& statfs,
                                            std::chrono::milliseconds limit);

// Figures of the volume whose mount point is exactly `path` (compared
// component by component); none for any other path, a volume without sizes,
// a capacity of 0 or free bytes above the capacity.
std::optional<Metadata> for_mount_point(const std::string& path);
std::optional<Metadata> for_mount_point_in(const std::vector<volumes::Volume>& sorted_volumes,
                                           const std::string& path);

// capacity - free, 0 when free exceeds the capacity.
std::uint64_t used_bytes(const Metadata& m);

// One measurement of a volume's figures: a shared once-cell that the
// "quillmere-storage" thread fills with the figures or with none. Readers
// never wait: an empty cell means the measurement is still running. Copies
// share the cell.
class Probe {
 public:
  using Cell = util::OnceCell<std::optional<Metadata>>;

  // Starts measuring `path` with `file_system`'s storage operation and
  // answers at once. Nobody joins the thread; when it cannot be started the
  // cell is set to none straight away.
  static Probe start(std::string path, std::shared_ptr<const fs::FileSystem> file_system);

  explicit Probe(std::shared_ptr<Cell> cell) : cell_(std::move(cell)) {}

  bool finished() const { return cell_->is_set(); }
  // The figures once the probe finished with some; none while pending too.
  std::optional<Metadata> figures() const;
  // used_bytes of the figures, when there are figures.
  std::optional<std::uint64_t> volume_used_bytes() const;

  const std::shared_ptr<Cell>& cell() const { return cell_; }

 private:
  std::shared_ptr<Cell> cell_;
};

// The storage figures the results screen shows, all floored at 0.
struct Report {
  std::uint64_t capacity_bytes = 0;
  std::uint64_t free_bytes = 0;
  std::uint64_t used_bytes = 0;
  std::uint64_t scanned_bytes = 0;
  std::uint64_t unaccounted_bytes = 0;
  std::string volume_name;

  friend bool operator==(const Report&, const Report&) = default;
};

// `scanned_bytes` is the scan root's total size.
Report make_report(const Metadata& figures, std::uint64_t scanned_bytes);

void to_json(nlohmann::ordered_json& j, const Report& r);

}  // namespace storage
