// The telemetry of one scan: what drive and file system the scanned folder
// sits on, how the scan progressed, reports of unusually long scans, and the
// record of how the scan went once it ended.
//
// The scan engine is reached only through two small seams defined here, so
// this module does not depend on it:
//   - ScanSource: live reads of the running builder, for the progress watcher;
//   - Figures (with BuilderStats): the builder's counters read once the scan
//     has ended, for Measurement::finish.
// The facade fills both from disk::TreeBuilder (see their comments).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "analytics/event.h"
#include "scan_measurements/kinds.h"
#include "storage/storage.h"
#include "util/once_cell.h"
#include "volumes/volume.h"

namespace fs {
class FileSystem;
}

namespace scan_measurements {

// The record of one finished scan. Every field is written, null when absent.
struct ScanMeasurements {
  std::uint64_t scan_duration_ms = 0;
  std::optional<std::uint64_t> scanned_bytes;
  std::optional<std::uint64_t> volume_capacity_bytes;
  TargetKind target_kind = TargetKind::unknown;
  DriveKind drive_kind = DriveKind::unknown;
  std::optional<bool> removable;
  std::optional<std::uint64_t> volume_used_bytes;
  std::optional<std::uint64_t> unreadable_count;
  std::optional<std::uint64_t> tail_ms;
  std::optional<std::uint64_t> timed_out_folders;
  std::optional<std::uint64_t> cloud_skipped_folders;
  std::optional<FileSystemKind> file_system;
  std::optional<std::uint64_t> folder_count;
  std::optional<std::uint64_t> file_count;
  std::optional<std::uint64_t> hard_link_count;
  std::optional<std::uint64_t> standard_listing_count;
  std::optional<std::uint64_t> listing_ms;
  std::optional<std::uint64_t> slowest_listing_ms;
  std::optional<std::uint64_t> largest_folder_entries;
  std::optional<std::uint64_t> scan_threads;

  friend bool operator==(const ScanMeasurements&, const ScanMeasurements&) = default;
};

void to_json(nlohmann::ordered_json& j, const ScanMeasurements& m);

// ---------------------------------------------------------------------------
// Seams to the scan engine.

// The longest-waiting folder listing (timed_read::oldest_read).
struct WaitingListing {
  std::string path;
  std::chrono::steady_clock::duration waited{};
};

// Live view of one running scan, read by the progress watcher four times a
// second. The watcher keeps its ScanSource (and so, through an adapter, the
// builder) alive until it ends. Every method must be cheap and never block:
//   building()              builder's state is Building
//   scanned_bytes()         builder.scanned_bytes
//   timed_out_folders()     builder.stats.timed_out_folders
//   cloud_skipped_folders() builder.stats.cloud_skipped_folders
//   oldest_read()           timed_read::oldest_read()
class ScanSource {
 public:
  virtual ~ScanSource() = default;
  virtual bool building() const = 0;
  virtual std::uint64_t scanned_bytes() const = 0;
  virtual std::uint64_t timed_out_folders() const = 0;
  virtual std::uint64_t cloud_skipped_folders() const = 0;
  virtual std::optional<WaitingListing> oldest_read() const = 0;
};

// The eight counters of builder.stats, as the builder keeps them (the two
// times in microseconds).
struct BuilderStats {
  std::uint64_t timed_out_folders = 0;
  std::uint64_t cloud_skipped_folders = 0;
  std::uint64_t folder_count = 0;
  std::uint64_t file_count = 0;
  std::uint64_t hard_link_count = 0;
  std::uint64_t listing_us = 0;
  std::uint64_t slowest_listing_us = 0;
  std::uint64_t largest_folder_entries = 0;
  std::uint64_t standard_listings = 0;
};

// What finish is given once the scan has ended (read under the scan lock).
struct Figures {
  std::uint64_t scan_duration_ms = 0;              // builder.scan_duration_ms
  std::optional<std::uint64_t> scanned_bytes;      // snapshot total of target_path(); none when
                                                   // the scan failed or the path left the tree
  std::optional<std::uint64_t> volume_used_bytes;  // storage::Probe::volume_used_bytes()
  std::uint64_t unreadable_count = 0;              // snapshot root's "unreadable_count"
  BuilderStats stats;                              // builder.stats
  std::uint64_t scan_threads = 0;                  // threads of the work-stealing pool
};

using StillRunningListener =
    std::function<void(const analytics::event::ScanStillRunningProperties&)>;

// ---------------------------------------------------------------------------
// The platform's query of mounted disks.

// What the block layer says of a disk.
enum class DiskType { solid_state, rotating, unknown };

struct Disk {
  std::string device;       // as in the mount table
  std::string mount_point;  // escapes decoded, raw bytes
  std::string file_system;  // the mount table's type, raw bytes
  DiskType type = DiskType::unknown;
  bool removable = false;
};

// Mounts of block devices and network shares from /proc/self/mounts, each
// with the kind and removable flag of its disk from /sys/class/block (a
// partition resolves to its whole disk).
std::vector<Disk> mounted_disks();
// The same from a mount-table text and a folder laid out like
// /sys/class/block.
std::vector<Disk> mounted_disks_from(std::string_view mount_table, const std::string& sys_block);

// How the drive probe asks the platform; tests replace both.
struct DiskQuery {
  std::function<std::vector<Disk>()> disks = mounted_disks;
  // Total bytes of the chosen disk's mount only (statvfs; bounded for
  // network shares).
  std::function<std::optional<std::uint64_t>(const Disk&)> capacity = disk_capacity;

  static std::optional<std::uint64_t> disk_capacity(const Disk& disk);
};

// ---------------------------------------------------------------------------
// Pure parts, used by the threads below and tested on their own.

// The drive facts of `path`: the deepest volume and the deepest disk whose
// mount point contains it (the last one winning ties).
ScanMeasurements probe(const std::string& path, const std::vector<volumes::Volume>& volumes,
                       const DiskQuery& query = {});

// Where a listing is stuck, for the slow-scan report.
analytics::event::StuckIn stuck_in(const std::string& path, bool on_network, bool removable);

struct ProgressLog {
  // (milliseconds since the watcher started, scanned bytes then)
  std::vector<std::pair<std::uint64_t, std::uint64_t>> samples;
  // 0 none reported, 1 one minute, 2 five minutes, 3 fifteen minutes.
  std::uint64_t reported_level = 0;
};

struct SharedProgressLog {
  std::mutex mutex;
  ProgressLog log;
};

// The slow-scan level reached after `elapsed_ms`: 0 below one minute, then
// 1, 2 and 3 from one, five and fifteen minutes on.
std::uint64_t slow_scan_level(std::uint64_t elapsed_ms);
// 1, 5 or 15 for levels 1, 2, 3.
std::uint64_t elapsed_min_of_level(std::uint64_t level);

// One watcher tick on the log: a sample when the byte count moved, and the
// minutes to report when a higher level than any reported was reached.
std::optional<std::uint64_t> record_tick(ProgressLog& log, std::uint64_t elapsed_ms,
                                         std::uint64_t scanned_bytes);

// How long the scan spent on its last 1 % of bytes; none without scanned
// bytes or samples.
std::optional<std::uint64_t> tail_ms(
    const std::vector<std::pair<std::uint64_t, std::uint64_t>>& samples,
    std::optional<std::uint64_t> scanned_bytes, std::uint64_t scan_duration_ms);

// ---------------------------------------------------------------------------
// The drive probe and the progress watcher.

using DriveFacts = util::OnceCell<ScanMeasurements>;

// The drive probes of one owner (the program, or one test): at most one
// "quillmere-drive-metadata" thread works at a time. Shared with that
// thread, which clears `running` however it ends.
struct DriveProbes {
  std::atomic<bool> running{false};
};
using DriveProbesPtr = std::shared_ptr<DriveProbes>;

// The watcher of one scan; Measurement::watch runs it on its own thread.
class ProgressWatcher {
 public:
  static constexpr std::chrono::milliseconds kInterval{250};
  // How long the watcher's network test of the scanned path may take.
  static constexpr std::chrono::milliseconds kNetworkTestLimit{2000};

  ProgressWatcher(std::weak_ptr<SharedProgressLog> log, std::shared_ptr<const ScanSource> source,
                  std::shared_ptr<const DriveFacts> drive_facts, std::string target_path,
                  storage::Probe storage, analytics::event::ScanKind kind,
                  StillRunningListener listener, bool on_network);

  // One wake at `elapsed_ms` since the start; false when the watcher ends
  // (measurement dropped, or the scan is no longer building).
  bool tick(std::uint64_t elapsed_ms);

  // Ticks every kInterval until tick answers false.
  void run(std::chrono::steady_clock::time_point started);

 private:
  analytics::event::ScanStillRunningProperties report(std::uint64_t elapsed_min,
                                                      std::uint64_t scanned_bytes) const;

  std::weak_ptr<SharedProgressLog> log_;
  std::shared_ptr<const ScanSource> source_;
  std::shared_ptr<const DriveFacts> drive_facts_;
  std::string target_path_;
  storage::Probe storage_;
  analytics::event::ScanKind kind_;
  StillRunningListener listener_;
  bool on_network_;
};

// The telemetry of one scan, rescan or administrator re-measure.
class Measurement {
 public:
  // Starts the drive probe for `path` unless another one of `probes` is
  // running, in which case this measurement never gets drive facts.
  static Measurement start(const DriveProbesPtr& probes, std::string path,
                           std::shared_ptr<const fs::FileSystem> file_system, DiskQuery query = {});

  const std::string& target_path() const { return target_path_; }
  // The drive facts once the probe finished; never waits.
  const ScanMeasurements* drive_facts() const { return drive_facts_->get(); }
  bool finished() const { return finished_; }
  // The samples so far (under the log's lock).
  std::vector<std::pair<std::uint64_t, std::uint64_t>> samples() const;

  // Starts the progress watcher of a scan; dropping this measurement ends it
  // at its next tick.
  void watch(std::shared_ptr<const ScanSource> source, storage::Probe storage,
             analytics::event::ScanKind kind, StillRunningListener listener) const;

  // The record of the ended scan, computed on the first call and answered
  // unchanged by every later one.
  ScanMeasurements finish(const Figures& figures);

 private:
  explicit Measurement(std::string path);

  std::string target_path_;
  std::shared_ptr<DriveFacts> drive_facts_;
  std::shared_ptr<SharedProgressLog> progress_log_;
  ScanMeasurements result_;
  bool finished_ = false;
};

}  // namespace scan_measurements
