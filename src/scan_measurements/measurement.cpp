/*
 * Gathers scan telemetry around one scan. Measurement::start runs a detached probe of the target's
 * volume and disk, at most one at a time through the shared `running` flag, and stores the result
 * in the drive-facts cell. watch starts a detached ProgressWatcher that samples scanned bytes into
 * the shared progress log each interval and reports a still-running event at 1, 5 and 15 minutes.
 * finish merges the drive facts, the scan's figures and the tail computed from the samples into
 * one result. The watcher holds the log only weakly, so it stops once the log is gone or the
 * source stops building.
 */
#include <algorithm>
#include <thread>

#include "fs/fs.h"
#include "scan_measurements/scan_measurements.h"
#include "util/json_fields.h"
#include "util/path_components.h"
#include "util/thread.h"
#include "util/utf8.h"

namespace scan_measurements {
namespace {

using analytics::event::StuckIn;

using util::json_fields::or_null;

// Floors at zero instead of wrapping: 5 − 7 gives 0.
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// The deepest mount containing `path`, the last one winning ties.
template <typename Item, typename MountOf>
const Item* deepest_mount(const std::vector<Item>& items, const std::string& path,
                          MountOf mount_of) {
  // Stays null when no item's mount contains the path.
  const Item* best = nullptr;
  std::size_t best_depth = 0;
  for (const Item& item : items) {
    const std::string& mount = mount_of(item);
    if (!util::path_starts_with(path, mount)) continue;
    std::size_t depth = util::path_components(mount).size();
    // Using `>=` rather than `>` makes a later item of equal depth replace an earlier one.
    if (!best || depth >= best_depth) {
      best = &item;
      best_depth = depth;
    }
  }
  return best;
}

// Exact, case-sensitive membership in a short list of names.
bool in(std::string_view value, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), value) != names.end();
}

}  // namespace

// Keys come out in this fixed order, and empty optionals are written as null.
void to_json(nlohmann::ordered_json& j, const ScanMeasurements& m) {
  j = nlohmann::ordered_json::object();
  j["scan_duration_ms"] = m.scan_duration_ms;
  j["scanned_bytes"] = or_null(m.scanned_bytes);
  j["volume_capacity_bytes"] = or_null(m.volume_capacity_bytes);
  j["target_kind"] = m.target_kind;
  j["drive_kind"] = m.drive_kind;
  j["removable"] = or_null(m.removable);
  j["volume_used_bytes"] = or_null(m.volume_used_bytes);
  j["unreadable_count"] = or_null(m.unreadable_count);
  j["tail_ms"] = or_null(m.tail_ms);
  j["timed_out_folders"] = or_null(m.timed_out_folders);
  j["cloud_skipped_folders"] = or_null(m.cloud_skipped_folders);
  j["file_system"] = or_null(m.file_system);
  j["folder_count"] = or_null(m.folder_count);
  j["file_count"] = or_null(m.file_count);
  j["hard_link_count"] = or_null(m.hard_link_count);
  j["standard_listing_count"] = or_null(m.standard_listing_count);
  j["listing_ms"] = or_null(m.listing_ms);
  j["slowest_listing_ms"] = or_null(m.slowest_listing_ms);
  j["largest_folder_entries"] = or_null(m.largest_folder_entries);
  j["scan_threads"] = or_null(m.scan_threads);
}

// The volume list sets the first guess. A disk found for the path then overrides the target kind
// and the capacity and adds the drive facts.
ScanMeasurements probe(const std::string& path, const std::vector<volumes::Volume>& volumes,
                       const DiskQuery& query) {
  ScanMeasurements facts;

  const volumes::Volume* volume =
      deepest_mount(volumes, path, [](const volumes::Volume& v) -> const std::string& { return v.path; });
  if (volume) {
    facts.target_kind = util::same_path(path, volume->path) ? TargetKind::volume : TargetKind::folder;
    facts.volume_capacity_bytes = volume->total_bytes;
  } else {
    facts.target_kind = TargetKind::folder;
  }

  // With no disk function, the disk list is empty, so only the volume facts are used.
  std::vector<Disk> disks = query.disks ? query.disks() : std::vector<Disk>{};
  const Disk* disk =
      deepest_mount(disks, path, [](const Disk& d) -> const std::string& { return d.mount_point; });
  if (disk) {
    facts.drive_kind = disk->type == DiskType::solid_state ? DriveKind::ssd
                       : disk->type == DiskType::rotating  ? DriveKind::hdd
                                                           : DriveKind::unknown;
    facts.removable = disk->removable;
    facts.file_system = from_name(util::utf8_lossy(disk->file_system));
    std::optional<std::uint64_t> total = query.capacity ? query.capacity(*disk) : std::nullopt;
    // Once a disk is found, its queried total replaces the volume's total. A missing or zero total
    // leaves the capacity empty, even when the volume had one.
    facts.volume_capacity_bytes = total && *total != 0 ? total : std::nullopt;
    facts.target_kind =
        util::same_path(path, disk->mount_point) ? TargetKind::volume : TargetKind::folder;
  }
  return facts;
}

StuckIn stuck_in(const std::string& path, bool on_network, bool removable) {
  std::vector<std::string_view> parts = util::path_components(path);
  // A path under /System/Volumes/Data is treated as the same path under "/":
  // "/System/Volumes/Data/Users/a/Desktop" is checked as "/Users/a/Desktop".
  static const std::vector<std::string_view> kDataVolume{"/", "System", "Volumes", "Data"};
  if (parts.size() >= kDataVolume.size() &&
      std::equal(kDataVolume.begin(), kDataVolume.end(), parts.begin()))
    parts.erase(parts.begin() + 1, parts.begin() + kDataVolume.size());

  // The order of checks decides the answer: cloud folders come first, then network, then
  // removable, then protected folders. A cloud folder on a network volume therefore counts as
  // cloud_folder.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] == "Library" && (parts[i + 1] == "Mobile Documents" || parts[i + 1] == "CloudStorage"))
      return StuckIn::cloud_folder;
  }
  if (on_network) return StuckIn::network_volume;
  if (removable) return StuckIn::removable;

  // parts[2] is the user's folder name. `r` holds the components below it that are valid UTF-8, so
  // "/Users/a/Library/Mail" gives r = {"Library", "Mail"}.
  if (parts.size() > 2 && parts[0] == "/" && parts[1] == "Users") {
    std::vector<std::string_view> r;
    for (std::size_t i = 3; i < parts.size(); ++i)
      if (util::is_valid_utf8(parts[i])) r.push_back(parts[i]);
    if (!r.empty() && in(r[0], {"Desktop", "Documents", "Downloads"})) return StuckIn::protected_folder;
    if (r.size() >= 2 && r[0] == "Pictures" && r[1].ends_with(".photoslibrary"))
      return StuckIn::protected_folder;
    if (r.size() >= 2 && r[0] == "Library" &&
        in(r[1], {"Mail", "Safari", "Cookies", "HomeKit", "Messages", "Metadata", "Calendars",
                  "Reminders", "Suggestions", "IdentityServices"}))
      return StuckIn::protected_folder;
    if (r.size() >= 3 && r[0] == "Library") {
      if (r[1] == "Containers" && r[2].starts_with("com.apple.")) return StuckIn::protected_folder;
      if (r[1] == "Group Containers" && r[2].starts_with("group.com.apple."))
        return StuckIn::protected_folder;
      if (r[1] == "Application Support" &&
          in(r[2], {"FaceTime", "Knowledge", "AddressBook", "CallHistoryDB", "com.apple.TCC"}))
        return StuckIn::protected_folder;
    }
  }
  // The system-wide TCC folder is protected for every user, not only under /Users.
  static const std::vector<std::string_view> kTcc{"/", "Library", "Application Support",
                                                  "com.apple.TCC"};
  if (parts.size() >= kTcc.size() && std::equal(kTcc.begin(), kTcc.end(), parts.begin()))
    return StuckIn::protected_folder;
  return StuckIn::other;
}

// Thresholds are 1, 5 and 15 minutes: 400000 ms gives level 2, and anything from 900000 ms up
// gives 3.
std::uint64_t slow_scan_level(std::uint64_t elapsed_ms) {
  if (elapsed_ms < 60'000) return 0;
  if (elapsed_ms < 300'000) return 1;
  if (elapsed_ms < 900'000) return 2;
  return 3;
}

// Gives the minutes each level stands for: 1 → 1, 2 → 5, 3 → 15. Any other value also gives 15.
std::uint64_t elapsed_min_of_level(std::uint64_t level) {
  switch (level) {
    case 1:
      return 1;
    case 2:
      return 5;
    default:
      return 15;
  }
}

// A sample is kept only when the byte count changed, so each sample marks the first tick that saw
// that count. Each level is reported at most once, rising. With reported_level at 0, ticks at
// 70000 ms and 80000 ms give 1, then nothing. A jump from level 0 straight to level 2 reports only
// 5.
std::optional<std::uint64_t> record_tick(ProgressLog& log, std::uint64_t elapsed_ms,
                                         std::uint64_t scanned_bytes) {
  if (log.samples.empty() || log.samples.back().second != scanned_bytes)
    log.samples.emplace_back(elapsed_ms, scanned_bytes);
  std::uint64_t level = slow_scan_level(elapsed_ms);
  if (level == 0 || level <= log.reported_level) return std::nullopt;
  log.reported_level = level;
  return elapsed_min_of_level(level);
}

// Returns how long the scan took after reaching 99% of its final bytes (integer division). For
// example, 10000 bytes gives a threshold of 9900. If the first sample at or above 9900 is at 42000
// ms of a 45000 ms scan, the result is 3000. When no sample reaches the threshold, the result is
// 0.
std::optional<std::uint64_t> tail_ms(
    const std::vector<std::pair<std::uint64_t, std::uint64_t>>& samples,
    std::optional<std::uint64_t> scanned_bytes, std::uint64_t scan_duration_ms) {
  if (!scanned_bytes || *scanned_bytes == 0 || samples.empty()) return std::nullopt;
  std::uint64_t threshold = *scanned_bytes - *scanned_bytes / 100;
  for (const auto& [elapsed, bytes] : samples)
    if (bytes >= threshold) return saturating_sub(scan_duration_ms, elapsed);
  return 0;
}

ProgressWatcher::ProgressWatcher(std::weak_ptr<SharedProgressLog> log,
                                 std::shared_ptr<const ScanSource> source,
                                 std::shared_ptr<const DriveFacts> drive_facts,
                                 std::string target_path, storage::Probe storage,
                                 analytics::event::ScanKind kind, StillRunningListener listener,
                                 bool on_network)
    : log_(std::move(log)),
      source_(std::move(source)),
      drive_facts_(std::move(drive_facts)),
      target_path_(std::move(target_path)),
      storage_(std::move(storage)),
      kind_(kind),
      listener_(std::move(listener)),
      on_network_(on_network) {}

// Returning false ends run's loop: either the log is gone or the source has stopped building. The
// listener is called after the lock is released, so it can take its time without blocking finish
// or samples.
bool ProgressWatcher::tick(std::uint64_t elapsed_ms) {
  std::shared_ptr<SharedProgressLog> log = log_.lock();
  if (!log) return false;
  if (!source_->building()) return false;
  std::uint64_t bytes = source_->scanned_bytes();
  std::optional<std::uint64_t> report_min;
  {
    std::lock_guard lock(log->mutex);
    report_min = record_tick(log->log, elapsed_ms, bytes);
  }
  if (report_min && listener_) listener_(report(*report_min, bytes));
  return true;
}

// Drive facts may not be probed yet. The drive and target kinds then keep their defaults, and
// removable counts as false for stuck_in.
analytics::event::ScanStillRunningProperties ProgressWatcher::report(
    std::uint64_t elapsed_min, std::uint64_t scanned_bytes) const {
  analytics::event::ScanStillRunningProperties p;
  p.elapsed_min = elapsed_min;
  p.scanned_bytes = scanned_bytes;
  p.volume_used_bytes = storage_.volume_used_bytes();
  bool removable = false;
  if (const ScanMeasurements* facts = drive_facts_->get()) {
    p.drive_kind = facts->drive_kind;
    p.target_kind = facts->target_kind;
    removable = facts->removable.value_or(false);
  }
  p.kind = kind_;
  if (auto waiting = source_->oldest_read()) {
    p.stuck_in = stuck_in(waiting->path, on_network_, removable);
    // Truncated to whole seconds: 2.9 s of waiting gives 2.
    p.stuck_secs = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(waiting->waited).count());
  }
  p.timed_out_folders = source_->timed_out_folders();
  p.cloud_skipped_folders = source_->cloud_skipped_folders();
  return p;
}

// Sleeps before each tick, so the first tick comes one interval after the start. Elapsed time
// counts from `started`, which was taken before the network test.
void ProgressWatcher::run(std::chrono::steady_clock::time_point started) {
  for (;;) {
    std::this_thread::sleep_for(kInterval);
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    if (!tick(static_cast<std::uint64_t>(elapsed.count()))) return;
  }
}

Measurement::Measurement(std::string path)
    : target_path_(std::move(path)),
      drive_facts_(std::make_shared<DriveFacts>()),
      progress_log_(std::make_shared<SharedProgressLog>()) {}

// If another probe holds `running`, the Measurement comes back with an empty facts cell. finish
// then leaves the drive fields at their defaults.
Measurement Measurement::start(const DriveProbesPtr& probes, std::string path,
                               std::shared_ptr<const fs::FileSystem> file_system, DiskQuery query) {
  Measurement m(std::move(path));
  bool expected = false;
  if (!probes->running.compare_exchange_strong(expected, true)) return m;

  bool started =
      util::spawn_detached("quillmere-drive-metadata",
                           [probes, path = m.target_path_, file_system = std::move(file_system),
                            cell = m.drive_facts_, query = std::move(query)] {
                             // Cleared however the probe ends, a thrown exception included.
                             struct ClearRunning {
                               // The guard clears `running` even if probe throws, so later
                               // measurements can probe again.
                               DriveProbes& probes;
                               ~ClearRunning() { probes.running.store(false); }
                             } clear{*probes};
                             cell->set(probe(path, file_system->volumes(), query));
                           });
  // No thread ran, so no guard can clear the flag; it is cleared here instead.
  if (!started) probes->running.store(false);
  return m;
}

// Returns a copy taken under the lock, because the watcher thread may still be appending.
std::vector<std::pair<std::uint64_t, std::uint64_t>> Measurement::samples() const {
  std::lock_guard lock(progress_log_->mutex);
  return progress_log_->log.samples;
}

void Measurement::watch(std::shared_ptr<const ScanSource> source, storage::Probe storage,
                        analytics::event::ScanKind kind, StillRunningListener listener) const {
  // The start time is taken before the thread is spawned, so elapsed times include the network
  // test.
  auto started = std::chrono::steady_clock::now();
  std::weak_ptr<SharedProgressLog> log = progress_log_;
  util::spawn_detached("quillmere-scan-progress", [log, source = std::move(source),
                                                   facts = drive_facts_, path = target_path_,
                                                   storage = std::move(storage), kind,
                                                   listener = std::move(listener), started] {
    // Bounded: on a dead network mount the test itself would never return.
    bool on_network = storage::bounded_is_network(path, ProgressWatcher::kNetworkTestLimit).value_or(false);
    ProgressWatcher(log, source, facts, path, storage, kind, listener, on_network).run(started);
  });
}

// Only the first call counts: later calls return the stored result and ignore their figures.
ScanMeasurements Measurement::finish(const Figures& f) {
  if (finished_) return result_;
  if (const ScanMeasurements* facts = drive_facts_->get()) {
    result_.volume_capacity_bytes = facts->volume_capacity_bytes;
    result_.target_kind = facts->target_kind;
    result_.drive_kind = facts->drive_kind;
    result_.removable = facts->removable;
    result_.file_system = facts->file_system;
  }
  result_.scan_duration_ms = f.scan_duration_ms;
  result_.scanned_bytes = f.scanned_bytes;
  result_.volume_used_bytes = f.volume_used_bytes;
  result_.unreadable_count = f.unreadable_count;
  result_.timed_out_folders = f.stats.timed_out_folders;
  result_.cloud_skipped_folders = f.stats.cloud_skipped_folders;
  result_.folder_count = f.stats.folder_count;
  result_.file_count = f.stats.file_count;
  result_.hard_link_count = f.stats.hard_link_count;
  result_.standard_listing_count = f.stats.standard_listings;
  // Microseconds are truncated to milliseconds: 1999 µs gives 1 ms.
  result_.listing_ms = f.stats.listing_us / 1000;
  result_.slowest_listing_ms = f.stats.slowest_listing_us / 1000;
  result_.largest_folder_entries = f.stats.largest_folder_entries;
  result_.scan_threads = f.scan_threads;
  {
    // The lock is needed because the watcher thread may still be recording samples.
    std::lock_guard lock(progress_log_->mutex);
    result_.tail_ms = tail_ms(progress_log_->log.samples, f.scanned_bytes, f.scan_duration_ms);
  }
  finished_ = true;
  return result_;
}

}  // namespace scan_measurements
