// The folder scanner: fills one slot of a tree with the measured contents of
// a folder, then scans its subfolders in parallel on the process-wide pool.
#pragma once

#include <atomic>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/task_arena.h>

#include "disk/node.h"
#include "disk/tree_builder.h"
#include "err/error.h"
#include "fs/fs.h"
#include "timed_read/read_ahead.h"


namespace disk {

// 64-bit FNV-1a over a (device, number) pair.
struct DevInoHash {
  std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& key) const;
};

// Open folders one scan keeps for their subfolders at most: few enough to
// stay far below the process's limit of open files.
inline constexpr std::size_t kMaxKeptFolders = 256;

// The rules and shared state of one scan or rescan, shared by reference by
// every task of it.
struct ScanScope {
  using DevIno = std::pair<std::uint64_t, std::uint64_t>;
  using Page = std::bitset<65536>;

  std::vector<std::uint64_t> allowed_devices;  // empty: no restriction
  // The mount the scan root was reached through, where the file system
  // tells it; folders reached through any other mount are not entered.
  std::optional<std::uint64_t> root_mount;
  std::vector<std::string> excluded;           // never scanned; their slot keeps its node
  std::vector<std::pair<std::string, std::uint64_t>> known_sizes;
  std::chrono::milliseconds listing_timeout{TreeBuilder::kListingTimeoutMs};
  std::shared_ptr<const fs::FileSystem> file_system;
  const std::atomic<bool>* cancel = nullptr;
  std::atomic<std::uint64_t>* scanned_bytes = nullptr;
  // Folders kept open for their subfolders to be opened from, at most
  // kMaxKeptFolders at a time. Past that, a subfolder is opened from the
  // folder its thread listed last and may enter (each thread's cursor),
  // which is usually near it: a sibling's, or one below a sibling, in a
  // tree explored depth first; else below the nearest folder held open
  // above it, by the names below that one.
  fs::HoldBudget kept{kMaxKeptFolders};
  tbb::enumerable_thread_specific<fs::OpenFolderPtr> cursors;
  // The scan's first folder, held open for the whole scan: every folder
  // below has one held above it, and the path the scan was given is opened
  // once, whatever is renamed meanwhile.
  fs::OpenFolderPtr top;
  Stats* stats = nullptr;
  // Lists found folders ahead of the workers while listings wait for the
  // device.
  std::unique_ptr<timed_read::ReadAhead> read_ahead;

  // Multiply linked files already counted: (device, inode).
  struct {
    std::mutex mutex;
    std::unordered_set<DevIno, DevInoHash> seen;
  } hard_links;
  // Files whose link count reads 0, as bitmaps of 65,536 inodes keyed by
  // (device, inode >> 16).
  struct {
    std::mutex mutex;
    std::unordered_map<DevIno, std::unique_ptr<Page>, DevInoHash> pages;
  } zero_link_pages;

  // The scope of a scan rooted at `root_path` with the builder's file system,
  // counters and cancel flag. Fails only when reading the root's status
  // timed out or was cancelled; any other failure there is met again, and
  // reported, by the root's listing.
  static err::Result<std::unique_ptr<ScanScope>> make(TreeBuilder& builder);

  // True the first time this (device, inode) of a file with this link count
  // is met in the scope; files with one link are never looked up.
  bool first_sighting(std::uint64_t dev, std::uint64_t ino, std::uint64_t nlink);
};

// Fills `slot` with the folder at `place` and, through the pool, every slot
// below it. Fails with the folder's own listing error (after storing an
// unreadable node) or with "scan cancelled" (slot untouched).
err::Status recurse(ScanScope& scope, const Slot& slot, const fs::PlacePtr& place);

// Runs `recurse` from the calling thread inside the process-wide pool,
// isolated so that a thread waiting in this scan never runs another scan's
// work.
err::Status scan_in_pool(ScanScope& scope, const Slot& slot, const fs::PlacePtr& place);

// (container, volume) of a device name such as /dev/disk3s1; none otherwise.
std::optional<std::pair<std::uint32_t, std::uint32_t>> apfs_volume(std::string_view device);

// The process-wide work-stealing pool. Its size is fixed on first use: call
// set_pool_threads before any scan to choose it (default: one per processor).
tbb::task_arena& pool();
void set_pool_threads(int threads);

// How far a scan's threads stand back (a nice value). A scan keeps every
// processor busy; the window, the page and the answers to its polls must
// still get their turn, or the chart that shows the scan stalls.
inline constexpr int kScanNiceness = 10;

// Gives the calling thread kScanNiceness, unless it already stands further
// back. Threads it starts afterwards inherit it. Failure only costs the
// courtesy, so it is not reported.
void stand_back_for_scan();
int pool_threads();

}  // namespace disk
