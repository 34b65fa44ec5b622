// One scan's tree, its state machine and the thread that fills it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "disk/snapshot.h"
#include "disk/admin_tree.h"
#include "disk/node.h"
#include "disk/swappable.h"
#include "err/error.h"
#include "fs/fs.h"
#include "timed_read/timed_read.h"

namespace disk {

// The state of a builder; held in a swappable slot, replaced whole. Each
// Building value is a fresh object: a scan thread ends only the very Building
// value its own trigger installed.
struct TreeBuilderState {
  enum class Kind { Uninit, Building, Complete, Error };

  Kind kind = Kind::Uninit;
  std::optional<err::Error> error;  // set for Kind::Error only

  static std::shared_ptr<const TreeBuilderState> make(Kind kind);
  static std::shared_ptr<const TreeBuilderState> failed(err::Error error);

  bool is_building() const { return kind == Kind::Building; }
  // "Uninit", "Building", "Complete" or "Error(" + the error + ")".
  std::string debug() const;
};
using StatePtr = std::shared_ptr<const TreeBuilderState>;

// The error stored when a scan thread panicked (an exception escaped a
// listing or a worker). Classified by its panicked tag, not by its text.
err::Error scan_panicked();

// The tree of one builder: the root slot. The root slot always holds a node
// whose name is the full root path.
class Tree {
 public:
  explicit Tree(NodePtr root) : root_(std::move(root)) {}

  const Slot& root() const { return root_; }
  NodePtr load() const { return root_.load(); }

  // A snapshot of the whole tree as it is now, lock-free; with `path`, also
  // that path's total in the full tree. Defined in snapshot.cpp.
  MeasuredSnapshot to_snapshot_measured(
      const std::optional<SnapshotLimits>& limits = std::nullopt,
      const std::optional<std::string>& path = std::nullopt) const;

 private:
  Slot root_;
  // Nodes seen by the last snapshot: sizes the next one's working copy.
  mutable std::atomic<std::size_t> snapshot_nodes_hint_{0};
};

// The scan's statistics; reset to 0 at the start of every scan or rescan.
struct Stats {
  std::atomic<std::uint64_t> timed_out_folders{0};
  std::atomic<std::uint64_t> cloud_skipped_folders{0};
  std::atomic<std::uint64_t> folder_count{0};
  std::atomic<std::uint64_t> file_count{0};  // hard-link repeats excluded
  std::atomic<std::uint64_t> hard_link_count{0};
  std::atomic<std::uint64_t> listing_us{0};
  std::atomic<std::uint64_t> slowest_listing_us{0};
  std::atomic<std::uint64_t> largest_folder_entries{0};
  // Listings that had to wait for the device, and listings a spare
  // folder-reader had made before a worker asked (set at the end).
  std::atomic<std::uint64_t> blocked_listings{0};
  std::atomic<std::uint64_t> listed_ahead{0};
  // Folders listed through the file system's standard listing (set at the
  // end).
  std::atomic<std::uint64_t> standard_listings{0};
  // The most folders kept open at once for their subfolders, by the
  // workers and by spare folder-readers (set at the end).
  std::atomic<std::uint64_t> kept_folders_peak{0};
  std::atomic<std::uint64_t> held_ahead_peak{0};

  void reset();
};

// Why a path as the page wrote it names no single item of the tree.
enum class Unresolved {
  NotInScan,         // no item of the tree is shown under that path
  SameName,          // two or more items of one folder are shown under it
  SameNameOnTheWay,  // a folder on the way reads like another folder
};

// The page's code for a path that names more than one item: "same_name"
// when the item's own folder holds its look-alike, "same_name_folder" when a
// folder on the way reads like another; none when nothing reads alike. The
// one place where reading alike becomes a refusal: every command answers it.
std::optional<std::string_view> alike_code(Unresolved why);

// A path as the page wrote it (names that are not UTF-8 read U+FFFD),
// resolved on the disk rather than in a scan: the bytes of the one item so
// shown, or why there is none. A path without U+FFFD comes back as given.
std::expected<std::string, Unresolved> resolve_on_disk(const fs::FileSystem& file_system,
                                                       std::string_view shown);

// Builds and owns one scan's tree and runs every scan and rescan of it on a
// thread of its own. Held through a shared pointer (see new_with_fs).
class TreeBuilder {
 public:
  // Starts a detached thread running `body`. Replaceable for tests.
  using ThreadStarter = std::function<err::Status(std::function<void()> body)>;

  static constexpr std::uint64_t kListingTimeoutMs = 20'000;
  static constexpr int kReadAheadPerWorker = 4;

  // A builder in state Uninit whose root node is named `root_path`. Starts
  // nothing. `on_progress` is called once at the end of every scan thread.
  static std::shared_ptr<TreeBuilder> new_with_fs(std::string root_path,
                                                   std::function<void()> on_progress,
                                                   std::shared_ptr<const fs::FileSystem> file_system);

  // Starts a scan of the whole tree (no path) or a rescan of one folder in it
  // on a new thread and returns at once. Fails only when that thread cannot
  // be started: the state is then Error (if this call had set Building) and
  // on_progress has been called.
  static err::Status trigger_rebuild(const std::shared_ptr<TreeBuilder>& self,
                                     std::optional<std::string> path);

  // Scans the whole tree of `root_path` and waits for the end; fails with
  // "tree is not in completed state: ..." unless it ends Complete.
  static err::Result<std::shared_ptr<TreeBuilder>> blocking_builder(
      std::string root_path, std::shared_ptr<const fs::FileSystem> file_system,
      int read_ahead_per_worker = kReadAheadPerWorker);

  // Whether a rescan of `path` (or a full scan) may start now.
  err::Status check_can_rebuild(const std::optional<std::string>& path) const;

  // What the tree knows of `path`; none for a small file or a path outside.
  std::optional<ScannedItem> scanned_item(std::string_view path) const;
  // The same, and the inode numbers of the folders passed on the way, from
  // the root down to the path's parent, as their listings reported them (0
  // for the root, which no listing of this tree reported): the folders a
  // path lies inside, known without a look at the disk.
  std::optional<ScannedItem> scanned_item(std::string_view path,
                                          std::vector<std::uint64_t>& folders_above) const;

  // The page knows each name only as the snapshot writes it, bytes that are
  // not UTF-8 turned into U+FFFD, so two names can read alike and a name so
  // written names nothing on the disk. This is the real path of the one item
  // the tree shows under `shown`, each component compared with the name as
  // written; a path whose names all match byte for byte comes back as given.
  // Every command that takes an item's path from the page goes through it,
  // and answers its refusals through alike_code.
  std::expected<std::string, Unresolved> resolve_shown(std::string_view shown) const;

  // Takes the node of `path` out of the tree; true when there was one.
  // Refused (false) while a scan of this builder runs.
  bool remove(std::string_view path);
  // The same for many paths at once, each parent folder rebuilt once: how
  // many paths had a node. Refused (0) while a scan of this builder runs.
  std::size_t remove_all(std::span<const std::string> paths);

  // Unreadable folders at and below `path` (default: the root) in
  // depth-first pre-order, at most `limit`: (full path, privacy_protected).
  std::vector<std::pair<std::string, bool>> unreadable_paths(const std::optional<std::string>& path,
                                                             std::size_t limit) const;

  // Re-measures the whole root with administrator rights (the file system's
  // measure_as_admin) and grafts the result in one swap. The state is
  // Building meanwhile, Complete after success, as before after a failure.
  err::Status scan_as_admin();

  // Replaces the node of `path` with one built from `tree` (whose name must
  // be that path), reusing the nodes it matches. The caller holds the
  // builder in its own Building state. True when the path was in the tree.
  bool set_admin_tree(std::string_view path, const AdminTree& tree);

  // A complete scan of `root_path`, waited for, as a plain tree.
  static err::Result<AdminTree> blocking_admin_tree(
      std::string root_path, std::shared_ptr<const fs::FileSystem> file_system);

  const std::string& root_path() const { return root_path_; }
  StatePtr state() const { return state_.load(); }
  const Swappable<TreeBuilderState>& state_slot() const { return state_; }
  const Tree& tree() const { return tree_; }
  const std::shared_ptr<const fs::FileSystem>& file_system() const { return file_system_; }
  std::uint64_t listing_timeout_ms() const { return listing_timeout_ms_; }
  // The count this builder's folder-readers are in (its own unless set).
  const timed_read::ReadersPtr& readers() const { return readers_; }
  // Spare folder-readers a scan may keep listing ahead per worker of the
  // pool while listings wait for the device (0: never).
  int read_ahead_per_worker() const { return read_ahead_per_worker_; }

  // Set before the first trigger_rebuild.
  void set_listing_timeout_ms(std::uint64_t ms) { listing_timeout_ms_ = ms; }
  void set_thread_starter(ThreadStarter starter) { start_thread_ = std::move(starter); }
  // The program's scans share one count of folder-readers, so that a
  // file system that hangs holds at most kMaxStuck of them in all.
  void set_readers(timed_read::ReadersPtr readers) { readers_ = std::move(readers); }
  void set_read_ahead_per_worker(int readers) { read_ahead_per_worker_ = readers; }

  // Counters read by the facade and the scan telemetry.
  std::atomic<std::uint64_t> scan_duration_ms{0};  // of the last scan or rescan
  std::atomic<std::uint64_t> scanned_bytes{0};     // live progress of the current one
  Stats stats;
  // Once set, every running listing of this builder stops; never cleared.
  std::atomic<bool> cancel{false};

 private:
  TreeBuilder(std::string root_path, std::function<void()> on_progress,
              std::shared_ptr<const fs::FileSystem> file_system);

  static void scan_thread(const std::shared_ptr<TreeBuilder>& self,
                          const std::optional<std::string>& path, const StatePtr& building,
                          bool won);
  err::Status rebuild(const std::optional<std::string>& path, const StatePtr& building);
  // Scans the folder at `place` into `slot`; answers the folder's own status.
  err::Status rebuild_slot_known(const fs::PlacePtr& place, const Slot& slot);
  void call_on_progress() const;

  std::string root_path_;
  Swappable<TreeBuilderState> state_;
  Tree tree_;
  std::function<void()> on_progress_;
  std::shared_ptr<const fs::FileSystem> file_system_;
  std::uint64_t listing_timeout_ms_ = kListingTimeoutMs;
  timed_read::ReadersPtr readers_ = std::make_shared<timed_read::Readers>();
  int read_ahead_per_worker_ = kReadAheadPerWorker;
  ThreadStarter start_thread_;
  // Serialises the writers that swap the state or slots from outside a scan
  // (a trigger's check-and-swap, remove's check-then-swap), so a rescan can
  // never start between such a check and its swap.
  std::mutex writers_;
};

}  // namespace disk
