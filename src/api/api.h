// The one object through which the rest of the program reaches the scan
// engine: the current scan, the file system, the storage figures of the
// scanned volume, the scan's telemetry and the listeners of the shell.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/engine.h"
#include "ai/metadata.h"
#include "ai/records.h"
#include "api/timed_fs.h"
#include "util/data_home.h"
#include "util/login_name.h"
#include "analytics/event.h"
#include "disk/snapshot.h"
#include "disk/swappable.h"
#include "disk/tree_builder.h"
#include "fs/fs.h"
#include "item_actions/item_actions.h"
#include "scan_measurements/scan_measurements.h"
#include "timed_read/timed_read.h"
#include "storage/storage.h"
#include "suggestion_preferences/preferences.h"
#include "trash/trash.h"

namespace api {

using err::TextStatus;

// The reply of tree_get; every field is written, in this order.
struct TreeStateJson {
  bool completed = false;  // the scan finished or failed
  std::optional<std::string> error;  // the failed scan's whole error chain
  std::optional<analytics::event::ScanFailureReason> error_reason;
  std::optional<std::int32_t> error_os_code;
  disk::TreeSnapshot tree;
  std::optional<scan_measurements::ScanMeasurements> scan_measurements;  // once completed
  std::optional<scan_measurements::DriveKind> drive_kind;  // once the drive probe finished
  std::optional<storage::Report> storage;  // no scan error and storage figures known
  bool storage_pending = false;            // the storage probe still runs
};
void to_json(nlohmann::ordered_json& j, const TreeStateJson& state);
// The same JSON text as to_json's document dumped compactly, written
// straight: the tree is most of a reply, and a document of it costs more
// than the snapshot itself.
void append_json(std::string& out, const TreeStateJson& state);

// One item of the tree_unreadable reply.
struct UnreadableFolderJson {
  std::string path;  // invalid UTF-8 replaced by U+FFFD
  bool privacy_protected = false;

  friend bool operator==(const UnreadableFolderJson&, const UnreadableFolderJson&) = default;
};
void to_json(nlohmann::ordered_json& j, const UnreadableFolderJson& item);

// What scan_progress answers while a scan runs.
struct ScanProgress {
  std::uint64_t scanned_bytes = 0;
  std::optional<std::uint64_t> volume_used_bytes;

  friend bool operator==(const ScanProgress&, const ScanProgress&) = default;
};

using ScanListener = std::function<void()>;
// Finds the user's home folder; none when it cannot be named.
using HomeFinder = std::function<std::optional<std::string>()>;
// Finds the user's login name; none when it cannot be named.
using LoginFinder = std::function<std::optional<std::string>()>;
using StillRunningListener = scan_measurements::StillRunningListener;

inline constexpr std::size_t kUnreadableLimit = 500;

// The item a command that takes a path from the page acts on: the item's
// own bytes when the scan shows one item under `text`, the text as given
// when it shows none (the command's own rules answer for it), or the
// refusal's code (disk::alike_code) when it shows more than one.
std::expected<std::string, std::string> shown_item(const disk::TreeBuilder& builder,
                                                   const std::string& text);

class Api {
 public:
  // The slot of the scan listener. Every builder's progress callback holds
  // this same slot, so a listener installed later reaches earlier builders.
  struct ScanListenerSlot {
    std::mutex mutex;
    ScanListener listener;  // empty: none
  };

  // A facade on the real file system, with the real administrator helper.
  static std::shared_ptr<Api> create();
  // Tests hand in a fake file system (or a real one that starts a fake
  // pkexec) and their own AI service; the program always uses create().
  explicit Api(std::shared_ptr<const fs::FileSystem> file_system,
               ai::provider::Settings ai_service = {});
  Api(const Api&) = delete;
  Api& operator=(const Api&) = delete;

  // Starts a scan of the folder the page names `text` unless the current
  // scan is already of it (and has not failed). `picked`: the bytes of the
  // folder dialog's answer when the page passes that answer on; otherwise
  // the text names the one folder on the disk that reads so, and a text
  // that reads like two folders is refused (disk::alike_code).
  TextStatus tree_initialize(const std::string& text,
                             const std::optional<std::string>& picked = std::nullopt);
  // The scan's state; none before the first scan.
  std::optional<TreeStateJson> tree_get();
  // Rescans one folder of the current tree, or the whole tree.
  TextStatus tree_rescan_subtree(const std::optional<std::string>& path);
  // Unreadable folders at and below `path` (default: the scan root), at most
  // kUnreadableLimit; empty for a path outside the tree.
  std::vector<UnreadableFolderJson> tree_unreadable(const std::optional<std::string>& path) const;
  // Present only while a scan is building.
  std::optional<ScanProgress> scan_progress() const;
  // Starts a new storage probe of the scan root; nothing before a scan.
  void refresh_storage();
  // Re-measures the scan root with administrator rights, then renews the
  // telemetry and the storage figures.
  TextStatus measure_admin_only();
  // Starts the progress watcher of `measurement` with the current
  // still-running listener.
  void watch(const scan_measurements::Measurement& measurement,
             const std::shared_ptr<disk::TreeBuilder>& builder, const storage::Probe& storage_cell,
             analytics::event::ScanKind kind);

  // What can be done with one item of the current scan, or
  // "preview_unavailable" when it is not one as scanned.
  std::expected<::item_actions::Actions, std::string> item_actions(const std::string& path) const;
  // The page's "open" and "show in file manager" (item_actions::open_path),
  // an item of the scan taken as the page writes it; disk::alike_code's code
  // when it reads like another.
  TextStatus open_path(const std::string& text) const;
  // Opens the application that manages the item.
  TextStatus open_managed(const std::string& path) const;
  // Opens the managing application named exactly `app`.
  TextStatus open_remover(const std::string& app) const;
  // None when `path` may be moved to the trash, otherwise why not; before
  // any scan, not_in_scan. During a scan it answers from the partial tree.
  std::optional<trash::Refusal> trash_check(const std::string& path) const;
  // Moves the items to the trash (one batch at a time), takes them out of
  // the tree and measures the storage figures again. Refused as a whole
  // only before any scan, while a scan builds, or while another batch runs.
  std::expected<trash::Outcome, std::string> trash_items(const std::vector<std::string>& paths);
  // The user's home trash and its size in the tree, when the scan holds it.
  std::optional<std::pair<std::string, std::uint64_t>> trash_summary() const;

  // The AI assistant's reply to `request`: refused with an "ai_" code when
  // there is no finished scan, the path is hidden or there is no home
  // folder; otherwise the flow the request asks for, over one snapshot of
  // the scan taken for this call. Blocks on the disk (and the AI service).
  std::expected<ai::ResultSet, std::string> ai_insights(const ai::Request& request);
  // `result` with the action fields of every row filled in from the disk as
  // it is now; rows whose item is no longer as scanned keep theirs.
  ai::ResultSet with_item_actions(ai::ResultSet result) const;
  // Hides `path` from suggestions (only an item of the current scan, as
  // scanned) or shows it again (any path); the new list of hidden paths.
  std::expected<std::vector<std::string>, std::string> set_suggestion_excluded(
      const std::string& path, bool excluded);
  // The drive under the current scan as an AI request describes it, with
  // `path` asked whether it lies on a network share.
  ai::metadata::Environment ai_environment(const std::string& path);

  // The user's home folder as the AI and trash commands see it.
  std::optional<std::string> home() const { return find_home(); }

  void set_scan_listener(ScanListener listener);
  void set_still_running_listener(StillRunningListener listener);

  // The file system with each read of a path limited to the listings' time
  // limit: what the commands on single items use.
  TimedFs timed_file_system() const;

  // The current scan, loaded without a lock; null before the first scan.
  std::shared_ptr<disk::TreeBuilder> current_builder() const;

  // Fields, released in this order at exit.
  ai::Engine engine;
  suggestion_preferences::Preferences preferences;
  // Empty until the first scan; replaced whole by each new scan.
  disk::Swappable<std::shared_ptr<disk::TreeBuilder>> builder;
  std::shared_ptr<const fs::FileSystem> file_system;
  // The folder-readers of every scan and timed call of this facade, and its
  // drive probes: one count each for the program, none shared with another
  // facade.
  timed_read::ReadersPtr readers = std::make_shared<timed_read::Readers>();
  scan_measurements::DriveProbesPtr drive_probes =
      std::make_shared<scan_measurements::DriveProbes>();
  struct {
    mutable std::mutex mutex;
    std::optional<storage::Probe> probe;
  } storage;
  // Its mutex is the scan lock: held for the whole of tree_rescan_subtree
  // and tree_get, and by tree_initialize once the new path was checked. Taken before the storage and the
  // still-running-listener mutexes, never after.
  struct {
    std::mutex mutex;
    std::optional<scan_measurements::Measurement> value;
  } measurement;
  std::shared_ptr<ScanListenerSlot> scan_listener;
  struct {
    std::mutex mutex;
    StillRunningListener listener;  // empty: none
  } still_running_listener;
  // Try-locked by moving items to the trash.
  std::mutex trashing;
  // The folders a single trash check protects (homes, standard folders,
  // trash folders), as resolved by a recent check: the item menu asks about
  // many items in a row, and resolving them takes most of a check's time.
  // A batch that moves items always reads them afresh.
  struct {
    std::mutex mutex;
    std::optional<trash::Context> folders;
    std::chrono::steady_clock::time_point read_at;
  } mutable trash_folders;
  // Held by a trash batch for its whole run and by a rescan while it starts
  // (taken before the scan lock): a batch takes moved items out of the
  // tree, which a running scan of the same builder refuses, so no rescan
  // may begin in the middle of a batch.
  std::mutex trash_gate;
  // The time limit of each listing of a scan, and of the check of the path
  // to scan. Tests shorten it before the first scan.
  std::uint64_t listing_timeout_ms = disk::TreeBuilder::kListingTimeoutMs;
  // Tests point it at a folder of their own before the first call.
  HomeFinder find_home = util::home_folder;
  // The login name that AI requests hide; tests name a user of their own.
  LoginFinder find_login = util::login_name;

 private:
  void replace_storage(storage::Probe probe);
  // The folders a trash check protects, reused from a check of the last
  // second.
  trash::Context trash_context(const TimedFs& timed) const;
  // The same read now, with the program's own data folder once it is known.
  trash::Context fresh_trash_context(const TimedFs& timed) const;
};

// The folders a trash check protects, read now through `timed`: every home
// the run knows of (util::known_homes) with `own_home`, their users' standard
// folders, and the program's data folder `own_folder` (none: not known yet)
// together with a folder of its name in every known data folder, which the
// runs of the user each belongs to go on using.
trash::Context read_trash_context(const TimedFs& timed, const std::optional<std::string>& own_home,
                                  const std::optional<std::filesystem::path>& own_folder);

// The command's entry: refused in a store-sandboxed build, otherwise the
// facade's re-measure.
TextStatus measure_admin_only(const std::shared_ptr<Api>& api);

}  // namespace api
