// Storage figures of a scanned volume, measured on a thread of their own, and
// the network test.
#pragma once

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
#include "volumes/volumes.h"

namespace fs {
class FileSystem;
}

namespace storage {

// The network test and the figures of a mount point are the volumes'
// (statfs and the mount table); they are named here as the probe's own.
using volumes::bounded_is_network;
using volumes::bounded_is_network_with;
using volumes::for_mount_point;
using volumes::for_mount_point_in;
using volumes::is_network;
using volumes::is_network_magic;
using volumes::StatfsFn;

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
