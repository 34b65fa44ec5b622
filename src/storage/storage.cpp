/*
 * Derives used and unaccounted space from a volume's figures, and measures those figures on a
 * detached thread that fills a shared once-cell. Probe::start answers at once; figures() and
 * volume_used_bytes() read the cell without waiting, so an empty cell reads as pending.
 * make_report and to_json turn the figures into the results screen's JSON.
 */
#include "storage/storage.h"

#include "fs/fs.h"
#include "util/thread.h"
#include "volumes/volumes.h"

namespace storage {
std::uint64_t used_bytes(const Metadata& m) {
  // Floored at 0: capacity 100 with free 120 gives 0 rather than a wrapped value.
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
  // A cell not yet set reads as none, like a finished probe that found no figures.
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
  // Used space the scan did not account for: used 80 and scanned 50 give 30; a scan above the used
  // space gives 0.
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
