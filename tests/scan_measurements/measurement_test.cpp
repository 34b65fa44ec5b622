/*
 * Tests the pieces of the scan measurement. They cover the slow-scan levels and the
 * ProgressWatcher that reports them, the byte samples in the tick log, stuck_in's classification
 * of a waiting folder, tail_ms computed from the samples, the drive probe thread that DriveProbes
 * limits to one at a time, and Measurement::finish, which builds the ScanMeasurements record only
 * once. FakeSource gives a ScanSource whose state the test sets directly. WatcherRig drives a
 * ProgressWatcher with explicit millisecond ticks and collects what its listener receives. The
 * threaded tests hold the probe at a Gate inside volumes() and poll with eventually, so that each
 * ordering of probe and finish is reached on purpose.
 */
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "scan_measurements/scan_measurements.h"
#include "support/eventually.h"
#include "support/fake_fs.h"
#include "util/panic.h"

namespace {

using namespace scan_measurements;
using analytics::event::ScanKind;
using analytics::event::ScanStillRunningProperties;
using analytics::event::StuckIn;
using namespace std::chrono_literals;

using test::eventually;

// The counters are atomics and waiting is guarded by mutex because the watcher thread in the
// WatcherThread tests reads them while the test thread writes them.
class FakeSource : public ScanSource {
 public:
  std::atomic<bool> is_building{true};
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::uint64_t> timed_out{0};
  std::atomic<std::uint64_t> cloud_skipped{0};
  // Mutable so that oldest_read, a const override, can lock it.
  mutable std::mutex mutex;
  std::optional<WaitingListing> waiting;

  bool building() const override { return is_building; }
  std::uint64_t scanned_bytes() const override { return bytes; }
  std::uint64_t timed_out_folders() const override { return timed_out; }
  std::uint64_t cloud_skipped_folders() const override { return cloud_skipped; }
  std::optional<WaitingListing> oldest_read() const override {
    std::lock_guard lock(mutex);
    return waiting;
  }
};

// Builds a Probe whose cell is already set, so the watcher sees the figures on its first tick.
storage::Probe settled_probe(std::optional<storage::Metadata> figures) {
  auto cell = std::make_shared<storage::Probe::Cell>();
  cell->set(figures);
  return storage::Probe(cell);
}

// Builds a Probe whose cell is never set; reports made with it carry no volume_used_bytes.
storage::Probe pending_probe() { return storage::Probe(std::make_shared<storage::Probe::Cell>()); }

// A watcher driven tick by tick on a fake clock.
struct WatcherRig {
  // Held through a shared_ptr so that a test can drop its copy with reset and check that the
  // watcher then stops.
  std::shared_ptr<SharedProgressLog> log = std::make_shared<SharedProgressLog>();
  std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
  std::shared_ptr<DriveFacts> facts = std::make_shared<DriveFacts>();
  std::vector<ScanStillRunningProperties> reports;

  // Each call builds a watcher on the rig's log, source and facts, always for an initial scan.
  // With with_listener set to false the listener stays empty and no reports are collected.
  ProgressWatcher make(storage::Probe storage = pending_probe(), bool on_network = false,
                       bool with_listener = true, std::string path = "/home/a") {
    StillRunningListener listener;
    if (with_listener) listener = [this](const ScanStillRunningProperties& p) { reports.push_back(p); };
    return ProgressWatcher(log, source, facts, std::move(path), std::move(storage),
                           ScanKind::initial, listener, on_network);
  }
  // The elapsed_min of each report, in order, which tells which levels were reported.
  std::vector<std::uint64_t> minutes() const {
    std::vector<std::uint64_t> out;
    for (const auto& r : reports) out.push_back(r.elapsed_min);
    return out;
  }
};

// The levels begin at 1, 5 and 15 minutes: 59 999 ms is still level 0, 60 000 ms is level 1 and
// 900 000 ms is level 3, and a full day stays at level 3.
TEST(SlowScan, LevelsByElapsedTime) {
  struct Case {
    std::uint64_t ms, level;
  };
  const Case cases[] = {{0, 0},       {59'999, 0},  {60'000, 1},  {299'999, 1},
                        {300'000, 2}, {899'999, 2}, {900'000, 3}, {86'400'000, 3}};
  for (const auto& c : cases) EXPECT_EQ(slow_scan_level(c.ms), c.level) << c.ms;
  EXPECT_EQ(elapsed_min_of_level(1), 1u);
  EXPECT_EQ(elapsed_min_of_level(2), 5u);
  EXPECT_EQ(elapsed_min_of_level(3), 15u);
}

TEST(SlowScan, SixteenMinutesReportOncePerLevel) {
  WatcherRig rig;
  auto watcher = rig.make();
  // One tick every 250 ms for 16 minutes, each adding one byte, so that 60 000 / 250 = 240 bytes
  // have been added by the first level-1 tick.
  for (std::uint64_t t = 250; t <= 16 * 60'000; t += 250) {
    rig.source->bytes += 1;
    ASSERT_TRUE(watcher.tick(t));
  }
  EXPECT_EQ(rig.minutes(), (std::vector<std::uint64_t>{1, 5, 15}));
  EXPECT_EQ(rig.reports[0].scanned_bytes, 240u);  // the bytes at the 60 s tick
  // The highest level reported is kept in the shared log, where the measurement can read it.
  EXPECT_EQ(rig.log->log.reported_level, 3u);
}

TEST(SlowScan, OnlyTheLevelReachedAtATickIsReported) {
  WatcherRig rig;
  auto watcher = rig.make();
  ASSERT_TRUE(watcher.tick(250));
  // Jumping from 250 ms to 20 minutes reports only level 3 (15 min), not the skipped levels 1 and
  // 5. The next tick, still at level 3, reports nothing more.
  ASSERT_TRUE(watcher.tick(1'200'000));
  ASSERT_TRUE(watcher.tick(1'200'250));
  EXPECT_EQ(rig.minutes(), std::vector<std::uint64_t>{15});

  // Without a listener the level is still recorded, nothing is sent.
  WatcherRig quiet;
  auto silent = quiet.make(pending_probe(), false, /*with_listener=*/false);
  // At 61 s level 1 is reached, and the level is recorded even though there is no listener.
  ASSERT_TRUE(silent.tick(61'000));
  EXPECT_EQ(quiet.log->log.reported_level, 1u);
}

TEST(SlowScan, SamplesOnlyWhenBytesMoved) {
  ProgressLog log;
  // A sample is kept when the byte count differs from the last one kept, and the first tick is
  // always kept. In this trace (250,0) is kept, (500,0) and (1000,10) are dropped, and (750,10)
  // and (1250,30) are kept.
  record_tick(log, 250, 0);
  record_tick(log, 500, 0);
  record_tick(log, 750, 10);
  record_tick(log, 1000, 10);
  record_tick(log, 1250, 30);
  using S = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  EXPECT_EQ(log.samples, (S{{250, 0}, {750, 10}, {1250, 30}}));
}

TEST(SlowScan, ReportCarriesDriveFactsStorageAndStuckListing) {
  WatcherRig rig;
  rig.source->timed_out = 2;
  rig.source->cloud_skipped = 1;
  rig.source->bytes = 5000;
  // Before the drive probe and the storage probe finished.
  auto early = rig.make(pending_probe());
  // With both probes pending and no waiting listing, the report has no volume figure, unknown
  // kinds and no stuck fields. The folder counts still come straight from the source.
  ASSERT_TRUE(early.tick(60'000));
  ASSERT_EQ(rig.reports.size(), 1u);
  const auto& r = rig.reports[0];
  EXPECT_EQ(r.elapsed_min, 1u);
  EXPECT_EQ(r.scanned_bytes, 5000u);
  EXPECT_EQ(r.volume_used_bytes, std::nullopt);
  EXPECT_EQ(r.drive_kind, DriveKind::unknown);
  EXPECT_EQ(r.target_kind, TargetKind::unknown);
  EXPECT_EQ(r.kind, ScanKind::initial);
  EXPECT_EQ(r.stuck_in, std::nullopt);
  EXPECT_EQ(r.stuck_secs, std::nullopt);
  EXPECT_EQ(r.timed_out_folders, 2u);
  EXPECT_EQ(r.cloud_skipped_folders, 1u);

  // After both: a removable disk, figures, and a listing waiting 12.9 s.
  WatcherRig later;
  ScanMeasurements facts;
  facts.drive_kind = DriveKind::ssd;
  facts.target_kind = TargetKind::folder;
  facts.removable = true;
  later.facts->set(facts);
  {
    std::lock_guard lock(later.source->mutex);
    later.source->waiting = WaitingListing{"/media/stick/photos", 12'900ms};
  }
  // Metadata here gives a capacity of 1000 and 1200 free. The used bytes are capacity minus free,
  // so 1000 - 1200 floors at 0, and in the network case below 1000 - 400 gives 600.
  auto w = later.make(settled_probe(storage::Metadata{"stick", 1000, 1200}));
  ASSERT_TRUE(w.tick(300'000));
  ASSERT_EQ(later.reports.size(), 1u);
  const auto& l = later.reports[0];
  EXPECT_EQ(l.elapsed_min, 5u);
  EXPECT_EQ(l.volume_used_bytes, 0u);  // free above capacity floors at 0
  EXPECT_EQ(l.drive_kind, DriveKind::ssd);
  EXPECT_EQ(l.target_kind, TargetKind::folder);
  EXPECT_EQ(l.stuck_in, StuckIn::removable);
  // stuck_secs is the waiting time in whole seconds, truncated: 12 900 ms gives 12.
  EXPECT_EQ(l.stuck_secs, 12u);

  // On a network share the network decides first.
  WatcherRig net;
  {
    std::lock_guard lock(net.source->mutex);
    net.source->waiting = WaitingListing{"/mnt/share/x", 3s};
  }
  auto n = net.make(settled_probe(storage::Metadata{"share", 1000, 400}), /*on_network=*/true);
  ASSERT_TRUE(n.tick(900'000));
  EXPECT_EQ(net.reports.at(0).stuck_in, StuckIn::network_volume);
  EXPECT_EQ(net.reports.at(0).volume_used_bytes, 600u);
}

TEST(SlowScan, WatcherEndsWhenScanStopsOrMeasurementIsDropped) {
  WatcherRig rig;
  auto watcher = rig.make();
  ASSERT_TRUE(watcher.tick(250));
  rig.source->is_building = false;
  // tick returns false once building() reads false, and that ends the watcher.
  EXPECT_FALSE(watcher.tick(500));

  WatcherRig dropped;
  auto w = dropped.make();
  dropped.log.reset();
  // When the shared log is gone, tick returns false before reporting, even though 61 s would have
  // reached level 1.
  EXPECT_FALSE(w.tick(61'000));
  EXPECT_TRUE(dropped.reports.empty());
}

// Cloud folders win over the network and removable flags. Protected folders are matched by exact,
// case-sensitive components under a user's folder, with or without the /System/Volumes/Data
// prefix. Look-alike prefixes such as Database, and relative paths, do not match.
TEST(StuckIn, Table) {
  struct Case {
    std::string path;
    bool network, removable;
    StuckIn expected;
  };
  const Case cases[] = {
      {"/System/Volumes/Data/Users/a/Library/Mail/V10", false, false, StuckIn::protected_folder},
      {"/Users/a/Library/Mobile Documents/x", true, true, StuckIn::cloud_folder},
      {"/home/a/Library/CloudStorage/Drive", false, false, StuckIn::cloud_folder},
      {"/home/a/x", true, false, StuckIn::network_volume},
      {"/home/a/x", false, true, StuckIn::removable},
      {"/home/a/x", false, false, StuckIn::other},
      {"/Users/a/Desktop", false, false, StuckIn::protected_folder},
      {"/Users/a/Downloads/big", false, false, StuckIn::protected_folder},
      {"/Users/a", false, false, StuckIn::other},
      {"/Users/a/desktop", false, false, StuckIn::other},  // case-sensitive
      {"/Users/a/Pictures/Photos Library.photoslibrary/db", false, false, StuckIn::protected_folder},
      {"/Users/a/Pictures/Trips", false, false, StuckIn::other},
      {"/Users/a/Library/Safari", false, false, StuckIn::protected_folder},
      {"/Users/a/Library/Caches", false, false, StuckIn::other},
      {"/Users/a/Library/Containers/com.apple.mail/Data", false, false, StuckIn::protected_folder},
      {"/Users/a/Library/Containers/org.example.app", false, false, StuckIn::other},
      {"/Users/a/Library/Group Containers/group.com.apple.notes", false, false,
       StuckIn::protected_folder},
      {"/Users/a/Library/Application Support/Knowledge", false, false, StuckIn::protected_folder},
      {"/Users/a/Library/Application Support/Other", false, false, StuckIn::other},
      // Components that are not text are left out of the user's path.
      {"/Users/a/\xFF/Desktop", false, false, StuckIn::protected_folder},
      {"/Library/Application Support/com.apple.TCC/TCC.db", false, false,
       StuckIn::protected_folder},
      {"/System/Volumes/Data/Library/Application Support/com.apple.TCC", false, false,
       StuckIn::protected_folder},
      {"/System/Volumes/Database/Users/a/Desktop", false, false, StuckIn::other},
      {"Users/a/Desktop", false, false, StuckIn::other},  // relative
  };
  for (const auto& c : cases)
    EXPECT_EQ(stuck_in(c.path, c.network, c.removable), c.expected) << c.path;
}

// The cases give a threshold of scanned bytes less a hundredth, rounded down: 1000 gives 990 and
// 99 gives 99. tail_ms is the duration minus the time of the first sample at or above that
// threshold.
TEST(TailMs, Cases) {
  using S = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  struct Case {
    S samples;
    std::optional<std::uint64_t> scanned;
    std::uint64_t duration;
    std::optional<std::uint64_t> tail;
  };
  // Worked cases: 10 000 - 4000 = 6000, and with 989 below the threshold the sample at 9000 gives
  // 1000. A sample after the duration, or a threshold never reached, gives 0. No samples, or a
  // scanned count that is zero or unknown, gives no value.
  const Case cases[] = {
      {{{4000, 990}, {9000, 1000}}, 1000, 10'000, 6000},   // threshold 990
      {{{4000, 989}, {9000, 1000}}, 1000, 10'000, 1000},
      {{}, 1000, 10'000, std::nullopt},                     // shorter than one tick
      {{{250, 5}}, 0, 10'000, std::nullopt},
      {{{250, 5}}, std::nullopt, 10'000, std::nullopt},
      {{{12'000, 1000}}, 1000, 10'000, 0},                  // sample after the duration
      {{{250, 10}, {500, 20}}, 1000, 10'000, 0},            // never reached the threshold
      {{{250, 99}}, 99, 700, 450},                          // threshold 99 - 0 = 99
  };
  for (const auto& c : cases) EXPECT_EQ(tail_ms(c.samples, c.scanned, c.duration), c.tail);
}

// Lets the probe thread of a test start only when the test says so.
class BlockingVolumesFs : public test::FakeFs {
 public:
  // Shared so that the test can release it while the probe thread is blocked in volumes().
  std::shared_ptr<test::Gate> gate = std::make_shared<test::Gate>();
  // The probe thread calls this, so the probe cannot answer until the test releases the gate.
  std::vector<volumes::Volume> volumes() const override {
    gate->wait();
    return test::FakeFs::volumes();
  }
};

// One ext4 solid-state disk mounted at "/" with the last flag false and a capacity of 1000. A scan
// of "/" is then a volume, and a scan of "/home/a" is a folder on it.
DiskQuery one_ssd_at_root() {
  DiskQuery q;
  q.disks = [] { return std::vector<Disk>{{"/dev/x", "/", "ext4", DiskType::solid_state, false}}; };
  q.capacity = [](const Disk&) -> std::optional<std::uint64_t> { return 1000; };
  return q;
}

TEST(DriveProbeThread, AtMostOneAtATime) {
  auto probes = std::make_shared<DriveProbes>();
  auto blocked_fs = std::make_shared<BlockingVolumesFs>();
  auto first = Measurement::start(probes, "/home/a", blocked_fs, one_ssd_at_root());
  // Waiting until one caller is blocked in volumes() makes sure the first probe is running before
  // the second measurement starts.
  ASSERT_TRUE(blocked_fs->gate->wait_until_waiting(1, 60s));
  EXPECT_TRUE(probes->running.load());

  // Started while the first probe runs: never gets drive facts.
  auto second =
      Measurement::start(probes, "/home/a", std::make_shared<test::FakeFs>(), one_ssd_at_root());
  blocked_fs->gate->release();
  ASSERT_TRUE(eventually([&] { return first.drive_facts() != nullptr; }));
  EXPECT_EQ(first.drive_facts()->drive_kind, DriveKind::ssd);
  EXPECT_EQ(first.drive_facts()->target_kind, TargetKind::folder);
  // The running flag was up when the second measurement started, so it never probes, and its
  // finished record has the drive kind unknown.
  EXPECT_EQ(second.drive_facts(), nullptr);
  EXPECT_EQ(second.finish({}).drive_kind, DriveKind::unknown);

  // Once the flag is down again, the next measurement probes.
  auto third = Measurement::start(probes, "/", std::make_shared<test::FakeFs>(), one_ssd_at_root());
  ASSERT_TRUE(eventually([&] { return third.drive_facts() != nullptr; }));
  EXPECT_EQ(third.drive_facts()->target_kind, TargetKind::volume);
  EXPECT_EQ(third.drive_facts()->volume_capacity_bytes, 1000u);
}

TEST(DriveProbeThread, ExceptionStillClearsTheFlag) {
  auto probes = std::make_shared<DriveProbes>();
  // The flag is cleared while the exception unwinds; the thread then logs
  // and reports the panic. The test waits for that report too, so that the
  // process does not end (and tear down the logger) under the thread.
  auto reported = std::make_shared<std::atomic<bool>>(false);
  // The hook records that the panic report was made, so the test can wait for the thread to finish
  // before the process ends.
  util::set_panic_hook([reported](const util::PanicInfo&) { reported->store(true); });
  DiskQuery throwing;
  throwing.disks = []() -> std::vector<Disk> { throw std::runtime_error("query failed"); };
  auto m = Measurement::start(probes, "/", std::make_shared<test::FakeFs>(), throwing);
  // Checked right after start: the disk query throws, so no drive facts are ever set.
  EXPECT_EQ(m.drive_facts(), nullptr);
  EXPECT_TRUE(eventually([&] { return reported->load(); }));
  util::take_panic_hook();
}

// The stats map into the record as the JSON in Finish shows: 12 345 678 becomes listing_ms 12345
// and 2999 becomes slowest_listing_ms 2, that is whole milliseconds truncated from a value a
// thousand times larger.
Figures sample_figures() {
  Figures f;
  f.scan_duration_ms = 10'000;
  f.scanned_bytes = 1000;
  f.volume_used_bytes = 600;
  f.unreadable_count = 4;
  f.stats = {1, 2, 30, 400, 5, 12'345'678, 2'999, 777, 50};
  f.scan_threads = 8;
  return f;
}

TEST(Finish, ComputedOnceFromFiguresFactsAndSamples) {
  auto probes = std::make_shared<DriveProbes>();
  auto fake = std::make_shared<test::FakeFs>();
  // The record's capacity of 1000 comes from the DiskQuery, not from this volume's 2000. tail_ms
  // is null because nothing was sampled, and "ext4" becomes file_system "ext".
  fake->set_volumes({{"/", "/", 2000, 500}});
  auto m = Measurement::start(probes, "/", fake, one_ssd_at_root());
  ASSERT_TRUE(eventually([&] { return m.drive_facts() != nullptr; }));

  EXPECT_FALSE(m.finished());
  auto r = m.finish(sample_figures());
  EXPECT_TRUE(m.finished());
  nlohmann::ordered_json j = r;
  EXPECT_EQ(j.dump(),
            R"({"scan_duration_ms":10000,"scanned_bytes":1000,"volume_capacity_bytes":1000,)"
            R"("target_kind":"volume","drive_kind":"ssd","removable":false,)"
            R"("volume_used_bytes":600,"unreadable_count":4,"tail_ms":null,)"
            R"("timed_out_folders":1,"cloud_skipped_folders":2,"file_system":"ext",)"
            R"("folder_count":30,"file_count":400,"hard_link_count":5,)"
            R"("standard_listing_count":50,"listing_ms":12345,"slowest_listing_ms":2,)"
            R"("largest_folder_entries":777,"scan_threads":8})");

  // Later calls answer the same record whatever they are given.
  Figures changed = sample_figures();
  changed.volume_used_bytes = 1;
  changed.scanned_bytes = std::nullopt;
  // finish is computed once: later calls ignore their arguments and return the stored record.
  EXPECT_EQ(m.finish(changed), r);
}

TEST(Finish, WithoutDriveFactsAndWithFailedScan) {
  // As if another probe were running: this one never starts the disk query.
  auto busy = std::make_shared<DriveProbes>();
  busy->running = true;
  // With the flag already up no probe starts, so every drive field stays unknown or null. The
  // missing scanned and used bytes pass through as null.
  auto m = Measurement::start(busy, "/x", std::make_shared<test::FakeFs>(), one_ssd_at_root());

  Figures f = sample_figures();
  f.scanned_bytes = std::nullopt;
  f.volume_used_bytes = std::nullopt;
  nlohmann::ordered_json j = m.finish(f);
  EXPECT_EQ(j["target_kind"], "unknown");
  EXPECT_EQ(j["drive_kind"], "unknown");
  EXPECT_TRUE(j["removable"].is_null());
  EXPECT_TRUE(j["file_system"].is_null());
  EXPECT_TRUE(j["volume_capacity_bytes"].is_null());
  EXPECT_TRUE(j["scanned_bytes"].is_null());
  EXPECT_TRUE(j["volume_used_bytes"].is_null());
  EXPECT_TRUE(j["tail_ms"].is_null());
  EXPECT_EQ(j["standard_listing_count"], 50) << "the scan's own count, with or without facts";

  // A fresh record writes every field, null where absent.
  nlohmann::ordered_json empty = ScanMeasurements{};
  // ordered_json keeps declaration order, and all 20 fields are present even on a default record.
  EXPECT_EQ(empty.size(), 20u);
  EXPECT_EQ(empty["scan_duration_ms"], 0);
  EXPECT_EQ(empty["target_kind"], "unknown");
}

// A scan's record is made once, when its first completed state is read. The
// drive's kinds are in it exactly when the drive probe answered before that,
// and "unknown" when it had not, whichever thread gets there first. The
// probe is held at a gate so that both orders are met, round after round.
TEST(Finish, KindsKnownExactlyWhenTheDriveProbeAnsweredFirst) {
  auto probes = std::make_shared<DriveProbes>();
  for (int round = 0; round < 25; ++round) {
    for (bool probe_first : {true, false}) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", probe first: " << probe_first);
      // Each round waits for the previous probe's flag to go down. Otherwise the new measurement
      // would skip probing, as in AtMostOneAtATime, and never reach the gate.
      ASSERT_TRUE(eventually([&] { return !probes->running.load(); }));
      auto held = std::make_shared<BlockingVolumesFs>();
      auto m = Measurement::start(probes, "/home/a", held, one_ssd_at_root());
      ASSERT_TRUE(held->gate->wait_until_waiting(1, 60s));
      if (probe_first) {
        held->gate->release();
        ASSERT_TRUE(eventually([&] { return m.drive_facts() != nullptr; }));
      }
      const ScanMeasurements record = m.finish(sample_figures());
      // In the finish-first order this lets the held probe answer after the record was made, and
      // it clears the flag for the next round.
      held->gate->release();
      ASSERT_TRUE(eventually([&] { return m.drive_facts() != nullptr; }));
      EXPECT_EQ(record.target_kind, probe_first ? TargetKind::folder : TargetKind::unknown);
      EXPECT_EQ(record.drive_kind, probe_first ? DriveKind::ssd : DriveKind::unknown);
      // removable is an optional: false when the probe answered first, and absent otherwise.
      EXPECT_EQ(record.removable, probe_first ? std::optional(false) : std::nullopt);
      // A probe answering late changes nothing: the record was made.
      const ScanMeasurements again = m.finish(sample_figures());
      EXPECT_EQ(again.target_kind, record.target_kind);
      EXPECT_EQ(again.drive_kind, record.drive_kind);
    }
  }
}

// The real watcher thread: samples while the scan builds, tail_ms from
// them, and it lets go of the scan when the scan ends.
TEST(WatcherThread, SamplesThenReleasesTheScan) {
  // As if another probe were running: this one never starts the disk query.
  auto busy = std::make_shared<DriveProbes>();
  busy->running = true;
  // This start passes no DiskQuery, and the running flag keeps it from probing.
  auto m = Measurement::start(busy, "/scan", std::make_shared<test::FakeFs>());

  auto source = std::make_shared<FakeSource>();
  source->bytes = 500;
  std::weak_ptr<FakeSource> weak = source;
  m.watch(source, pending_probe(), ScanKind::rescan, nullptr);
  // The first sample is taken at the first tick with 500 bytes. A second one appears only after
  // the byte count moves to 1000.
  ASSERT_TRUE(eventually([&] { return m.samples().size() == 1; }));
  source->bytes = 1000;
  ASSERT_TRUE(eventually([&] { return m.samples().size() == 2; }));
  source->is_building = false;
  source.reset();
  // Once building() reads false the watcher stops and releases the source, so the test's weak
  // pointer expires.
  ASSERT_TRUE(eventually([&] { return weak.expired(); })) << "the watcher kept the scan alive";

  auto samples = m.samples();
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[1].second, 1000u);
  Figures f;
  f.scanned_bytes = 1000;
  f.scan_duration_ms = samples[1].first + 1234;
  // 500 bytes is below the threshold of 990, so the sample with 1000 bytes is the first to reach
  // it, and the tail is the 1234 ms added after it.
  EXPECT_EQ(m.finish(f).tail_ms, 1234u);
}

TEST(WatcherThread, DroppingTheMeasurementEndsIt) {
  // As if another probe were running: this one never starts the disk query.
  auto busy = std::make_shared<DriveProbes>();
  busy->running = true;
  auto m = std::make_unique<Measurement>(
      Measurement::start(busy, "/scan", std::make_shared<test::FakeFs>()));
  auto source = std::make_shared<FakeSource>();
  std::weak_ptr<FakeSource> weak = source;
  m->watch(source, pending_probe(), ScanKind::initial, nullptr);
  // The watcher still holds the source after the test drops its own reference, and building()
  // stays true, so sampling goes on.
  source.reset();
  ASSERT_TRUE(eventually([&] { return m->samples().size() == 1; }));
  // Destroying the Measurement ends its watcher thread, which releases the last reference to the
  // source.
  m.reset();
  ASSERT_TRUE(eventually([&] { return weak.expired(); }));
}

}  // namespace
