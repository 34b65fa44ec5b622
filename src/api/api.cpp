#include "util/utf8.h"
#include "api/api.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "access/access.h"
#include "disk/path.h"
#include "disk/scan.h"
#include "elevated/elevated.h"
#include "timed_read/timed_read.h"
#include "util/data_home.h"
#include "util/file.h"
#include "util/json_fields.h"
#include "util/log.h"

namespace api {
namespace {

using Kind = disk::TreeBuilderState::Kind;

spdlog::logger& log() { return util::log<"quillmere::api">(); }

std::string text_of(const err::Error& error) { return error.display(); }

// The running builder as the progress watcher reads it.
class BuilderSource final : public scan_measurements::ScanSource {
 public:
  explicit BuilderSource(std::shared_ptr<disk::TreeBuilder> builder) : builder_(std::move(builder)) {}

  bool building() const override { return builder_->state()->is_building(); }
  std::uint64_t scanned_bytes() const override { return builder_->scanned_bytes.load(); }
  std::uint64_t timed_out_folders() const override {
    return builder_->stats.timed_out_folders.load();
  }
  std::uint64_t cloud_skipped_folders() const override {
    return builder_->stats.cloud_skipped_folders.load();
  }
  std::optional<scan_measurements::WaitingListing> oldest_read() const override {
    auto oldest = timed_read::oldest_read();
    if (!oldest) return std::nullopt;
    return scan_measurements::WaitingListing{oldest->path ? *oldest->path : std::string(),
                                             oldest->waited};
  }

 private:
  std::shared_ptr<disk::TreeBuilder> builder_;
};

scan_measurements::BuilderStats stats_of(const disk::TreeBuilder& b) {
  scan_measurements::BuilderStats s;
  s.timed_out_folders = b.stats.timed_out_folders.load();
  s.cloud_skipped_folders = b.stats.cloud_skipped_folders.load();
  s.folder_count = b.stats.folder_count.load();
  s.file_count = b.stats.file_count.load();
  s.hard_link_count = b.stats.hard_link_count.load();
  s.listing_us = b.stats.listing_us.load();
  s.slowest_listing_us = b.stats.slowest_listing_us.load();
  s.largest_folder_entries = b.stats.largest_folder_entries.load();
  s.standard_listings = b.stats.standard_listings.load();
  return s;
}

// The AI token is a file of the user's, read on the worker of each AI
// request: under the limit of every other small file of the user's read
// there, so that a configuration folder on a drive that stopped answering
// makes the service unavailable in time instead of holding the worker.
// `limit_ms` is read at each request, as tests shorten it after the facade
// is made.
ai::provider::Settings with_timed_token(ai::provider::Settings settings,
                                        const std::uint64_t& limit_ms) {
  if (!settings.token) return settings;
  settings.token = [inner = std::move(settings.token), &limit_ms]() -> std::optional<std::string> {
    const auto limit = std::min(std::chrono::milliseconds(limit_ms), util::kSmallFileLimit);
    auto token = util::read_within("the AI token", limit,
                                   [inner]() -> err::Result<std::string> {
                                     if (auto found = inner()) return std::move(*found);
                                     return err::fail("no AI token");
                                   });
    if (!token) return std::nullopt;
    return std::move(*token);
  };
  return settings;
}

}  // namespace

std::expected<std::string, std::string> shown_item(const disk::TreeBuilder& builder,
                                                   const std::string& text) {
  auto real = builder.resolve_shown(text);
  if (real) return std::move(*real);
  if (auto code = disk::alike_code(real.error())) return std::unexpected(std::string(*code));
  return text;
}

void to_json(nlohmann::ordered_json& j, const TreeStateJson& s) {
  using nlohmann::ordered_json;
  using util::json_fields::or_null;
  j = ordered_json::object();
  j["completed"] = s.completed;
  j["error"] = or_null(s.error);
  j["error_reason"] = or_null(s.error_reason);
  j["error_os_code"] = or_null(s.error_os_code);
  j["tree"] = s.tree;
  j["scan_measurements"] = or_null(s.scan_measurements);
  j["drive_kind"] = or_null(s.drive_kind);
  j["storage"] = or_null(s.storage);
  j["storage_pending"] = s.storage_pending;
}

namespace {

// A small field, its key text given whole, its value dumped as the reply's
// document dumps it.
void append_field(std::string& out, std::string_view key, const nlohmann::ordered_json& value) {
  out += key;
  out += value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

void append_json(std::string& out, const TreeStateJson& s) {
  using util::json_fields::or_null;
  append_field(out, "{\"completed\":", s.completed);
  append_field(out, ",\"error\":", or_null(s.error));
  append_field(out, ",\"error_reason\":", or_null(s.error_reason));
  append_field(out, ",\"error_os_code\":", or_null(s.error_os_code));
  out += ",\"tree\":";
  disk::append_json(out, s.tree);
  append_field(out, ",\"scan_measurements\":", or_null(s.scan_measurements));
  append_field(out, ",\"drive_kind\":", or_null(s.drive_kind));
  append_field(out, ",\"storage\":", or_null(s.storage));
  append_field(out, ",\"storage_pending\":", s.storage_pending);
  out += '}';
}

void to_json(nlohmann::ordered_json& j, const UnreadableFolderJson& item) {
  j = nlohmann::ordered_json::object();
  j["path"] = item.path;
  j["privacy_protected"] = item.privacy_protected;
}

std::shared_ptr<Api> Api::create() {
  // The real file system re-measures through the program's own helper mode.
  auto measure = [](const std::vector<std::string>& paths) { return elevated::measure_as_admin(paths); };
  return std::make_shared<Api>(std::make_shared<fs::RealFs>(measure));
}

Api::Api(std::shared_ptr<const fs::FileSystem> fs, ai::provider::Settings ai_service)
    : engine(with_timed_token(std::move(ai_service), listing_timeout_ms)),
      file_system(std::move(fs)),
      scan_listener(std::make_shared<ScanListenerSlot>()) {}

std::shared_ptr<disk::TreeBuilder> Api::current_builder() const {
  auto held = builder.load();
  return held ? *held : nullptr;
}

TimedFs Api::timed_file_system() const {
  return TimedFs(readers, file_system, std::chrono::milliseconds(listing_timeout_ms));
}

// Item actions read the tree lock-free through the builder of the moment.
std::expected<::item_actions::Actions, std::string> Api::item_actions(
    const std::string& path) const {
  const auto current = current_builder();
  return ::item_actions::actions(timed_file_system(), current.get(), path);
}

TextStatus Api::open_path(const std::string& text) const {
  // Other absolute paths and web addresses open as given.
  std::expected<std::string, std::string> target = text;
  if (const auto current = current_builder(); current && text.starts_with('/'))
    target = shown_item(*current, text);
  if (!target) return std::unexpected(std::move(target.error()));
  return ::item_actions::open_path(timed_file_system(), *target);
}

TextStatus Api::open_managed(const std::string& path) const {
  const auto current = current_builder();
  return ::item_actions::open_managed(timed_file_system(), current.get(), path);
}

TextStatus Api::open_remover(const std::string& app) const {
  return ::item_actions::open_remover(*file_system, app);
}

void Api::replace_storage(storage::Probe probe) {
  std::optional<storage::Probe> old;
  {
    std::lock_guard lock(storage.mutex);
    old = std::exchange(storage.probe, std::move(probe));
  }
}

TextStatus Api::tree_initialize(const std::string& text, const std::optional<std::string>& picked) {
  std::string path;
  if (picked) {
    path = *picked;
  } else {
    auto on_disk = disk::resolve_on_disk(timed_file_system(), text);
    if (!on_disk) {
      if (auto code = disk::alike_code(on_disk.error())) return std::unexpected(std::string(*code));
      return std::unexpected(std::string("path doesn't exist"));
    }
    path = std::move(*on_disk);
  }
  auto already_scanning = [&] {
    auto current = current_builder();
    if (!current || current->state()->kind == Kind::Error ||
        !disk::path::same(current->root_path(), path))
      return false;
    log().warn("tree already initialized from the same path path={}", disk::quoted(path));
    return true;
  };
  if (already_scanning()) return {};

  // A dead network or FUSE mount may never answer: the check gets the
  // listing's time limit, so the command answers. It runs before the scan
  // lock, so tree_get and rescans answer meanwhile.
  static const std::atomic<bool> kNeverCancelled{false};
  const std::chrono::milliseconds limit(listing_timeout_ms);
  auto md = !readers->saturated()
                ? timed_read::metadata(readers, file_system, path, limit, kNeverCancelled)
                : file_system->metadata(path);
  if (!md) {
    if (md.error().is_kind(err::Kind::NotFound)) return std::unexpected(std::string("path doesn't exist"));
    return std::unexpected("error checking path: " + text_of(md.error()));
  }

  std::lock_guard scan_lock(measurement.mutex);
  // The same path may have been started while the check ran.
  if (already_scanning()) return {};

  // The callback reaches the listener through the shared slot, so a listener
  // installed after this scan started still hears of its end.
  auto on_progress = [slot = scan_listener] {
    std::lock_guard lock(slot->mutex);
    if (slot->listener) slot->listener();
  };
  auto fresh = disk::TreeBuilder::new_with_fs(path, on_progress, file_system);
  fresh->set_listing_timeout_ms(listing_timeout_ms);
  fresh->set_readers(readers);
  auto measured = scan_measurements::Measurement::start(drive_probes, path, file_system);
  auto probe = storage::Probe::start(path, file_system);
  replace_storage(probe);
  if (auto started = disk::TreeBuilder::trigger_rebuild(fresh, std::nullopt); !started) {
    // The builder holds the failure as its state; tree_get reports it.
    log().error("couldn't start the scan: {}", started.error().display());
  }
  watch(measured, fresh, probe, analytics::event::ScanKind::initial);
  measurement.value = std::move(measured);

  auto previous = builder.exchange(std::make_shared<const std::shared_ptr<disk::TreeBuilder>>(fresh));
  if (previous && *previous) (*previous)->cancel.store(true);
  return {};
}

std::optional<TreeStateJson> Api::tree_get() {
  std::lock_guard scan_lock(measurement.mutex);
  auto current = current_builder();
  if (!current) return std::nullopt;

  TreeStateJson out;
  std::optional<err::Error> error;
  {
    disk::StatePtr state = current->state();
    out.completed = state->kind == Kind::Complete || state->kind == Kind::Error;
    if (state->kind == Kind::Error && state->error) error = state->error;
    else if (state->kind == Kind::Error) error = err::Error("scan failed");
  }
  if (error) {
    out.error = text_of(*error);
    auto classified = analytics::event::classify(*error);
    out.error_reason = classified.reason;
    out.error_os_code = classified.os_code;
  }

  auto& m = measurement.value;
  std::optional<std::string> to_measure;
  if (!error && out.completed && m && !m->finished()) to_measure = m->target_path();

  disk::MeasuredSnapshot measured = current->tree().to_snapshot_measured(std::nullopt, to_measure);
  out.tree = std::move(measured.snapshot);

  std::lock_guard storage_lock(storage.mutex);
  std::optional<storage::Metadata> figures;
  if (storage.probe) {
    out.storage_pending = !storage.probe->finished();
    figures = storage.probe->figures();
  }
  if (!error && figures) out.storage = storage::make_report(*figures, out.tree.total_size);

  if (m) {
    if (const auto* facts = m->drive_facts()) out.drive_kind = facts->drive_kind;
    if (out.completed) {
      scan_measurements::Figures f;
      f.scan_duration_ms = current->scan_duration_ms.load();
      f.scanned_bytes = measured.measured_size;
      f.volume_used_bytes = figures ? std::optional(storage::used_bytes(*figures)) : std::nullopt;
      f.unreadable_count = out.tree.unreadable_count;
      f.stats = stats_of(*current);
      f.scan_threads = static_cast<std::uint64_t>(disk::pool_threads());
      out.scan_measurements = m->finish(f);
    }
  }
  return out;
}

TextStatus Api::tree_rescan_subtree(const std::optional<std::string>& path) {
  // Waits for a running trash batch to finish.
  std::lock_guard batch(trash_gate);
  std::lock_guard scan_lock(measurement.mutex);
  auto current = current_builder();
  if (!current) return std::unexpected(std::string("nothing has been scanned yet"));
  std::optional<std::string> folder;
  if (path) {
    auto shown = shown_item(*current, *path);
    if (!shown) return std::unexpected(std::move(shown.error()));
    folder = std::move(*shown);
  }
  if (auto can = current->check_can_rebuild(folder); !can) return std::unexpected(text_of(can.error()));

  auto measured = scan_measurements::Measurement::start(
      drive_probes, folder ? *folder : current->root_path(), file_system);
  auto probe = storage::Probe::start(current->root_path(), file_system);
  replace_storage(probe);
  if (auto started = disk::TreeBuilder::trigger_rebuild(current, folder); !started)
    log().error("couldn't start the rescan: {}", started.error().display());
  watch(measured, current, probe, analytics::event::ScanKind::rescan);
  measurement.value = std::move(measured);
  return {};
}

std::vector<UnreadableFolderJson> Api::tree_unreadable(const std::optional<std::string>& path) const {
  std::vector<UnreadableFolderJson> out;
  auto current = current_builder();
  if (!current) return out;
  std::optional<std::string> folder;
  if (path) {
    auto shown = shown_item(*current, *path);
    // Two folders that read alike: neither is the one asked for.
    if (!shown) return out;
    folder = std::move(*shown);
  }
  auto found = current->unreadable_paths(folder, kUnreadableLimit);
  out.reserve(found.size());
  for (auto& [p, privacy] : found) out.push_back({util::utf8_lossy(p), privacy});
  return out;
}

std::optional<ScanProgress> Api::scan_progress() const {
  auto current = current_builder();
  if (!current || !current->state()->is_building()) return std::nullopt;
  ScanProgress out;
  {
    std::lock_guard lock(storage.mutex);
    if (storage.probe) out.volume_used_bytes = storage.probe->volume_used_bytes();
  }
  out.scanned_bytes = current->scanned_bytes.load();
  return out;
}

void Api::refresh_storage() {
  auto current = current_builder();
  if (!current) return;
  replace_storage(storage::Probe::start(current->root_path(), file_system));
}

TextStatus Api::measure_admin_only() {
  auto selected = current_builder();
  if (!selected) return std::unexpected(std::string("nothing has been scanned yet"));
  // A running trash batch finishes first. The gate is not held across the
  // re-measure: authentication can take as long as the user likes, and a
  // batch started meanwhile is refused by the Building state.
  { std::lock_guard batch(trash_gate); }
  // Authentication can take as long as the user likes: no lock is held.
  if (auto measured = selected->scan_as_admin(); !measured)
    return std::unexpected(text_of(measured.error()));

  std::lock_guard scan_lock(measurement.mutex);
  if (current_builder() != selected)
    return std::unexpected(std::string("the selected scan changed during administrator authentication"));
  measurement.value =
      scan_measurements::Measurement::start(drive_probes, selected->root_path(), file_system);
  replace_storage(storage::Probe::start(selected->root_path(), file_system));
  return {};
}

void Api::watch(const scan_measurements::Measurement& m,
                const std::shared_ptr<disk::TreeBuilder>& b, const storage::Probe& storage_cell,
                analytics::event::ScanKind kind) {
  std::lock_guard lock(still_running_listener.mutex);
  m.watch(std::make_shared<BuilderSource>(b), storage_cell, kind, still_running_listener.listener);
}

trash::Context read_trash_context(const TimedFs& timed, const std::optional<std::string>& own_home,
                                  const std::optional<std::filesystem::path>& own_folder) {
  // The user's own file, read on this command's worker: under the same
  // limit as every other read here.
  auto read_user_dirs = [&timed](const std::string& path) {
    return timed.read_small_file(path, util::kUserDirsCap);
  };
  util::KnownHomes known = util::known_homes();
  if (own_home) known.add_home(*own_home);
  trash::Context context =
      trash::Context::read(timed, known, util::known_special_dirs(known, read_user_dirs));
  if (own_folder) {
    std::vector<std::string> own{own_folder->string()};
    for (const auto& data : known.data_dirs)
      own.push_back((std::filesystem::path(data) / own_folder->filename()).string());
    context.add_own_folders(timed, own);
  }
  return context;
}

trash::Context Api::fresh_trash_context(const TimedFs& timed) const {
  // The facade's own home, which tests point at a folder of theirs; the
  // exclusions file lies in the program's data folder, next to its other
  // files.
  std::optional<std::filesystem::path> own_folder;
  if (auto own_file = preferences.file()) own_folder = own_file->parent_path();
  return read_trash_context(timed, home(), own_folder);
}

trash::Context Api::trash_context(const TimedFs& timed) const {
  // Reused for a second; mounts come from the watched mount table each time,
  // so a drive mounted meanwhile is seen at once.
  constexpr auto kFoldersFor = std::chrono::seconds(1);
  const auto now = std::chrono::steady_clock::now();
  std::optional<trash::Context> context;
  {
    std::lock_guard lock(trash_folders.mutex);
    if (trash_folders.folders && now - trash_folders.read_at < kFoldersFor)
      context = trash_folders.folders;
  }
  if (context) {
    context->volume_paths = timed.volume_paths();
    context->mount_points = timed.mount_points();
    return std::move(*context);
  }
  trash::Context fresh = fresh_trash_context(timed);
  std::lock_guard lock(trash_folders.mutex);
  trash_folders.folders = fresh;
  trash_folders.read_at = now;
  return fresh;
}

std::optional<trash::Refusal> Api::trash_check(const std::string& path) const {
  auto current = current_builder();
  if (!current) return trash::Refusal::of(trash::Refusal::Code::NotInScan);
  const TimedFs timed = timed_file_system();
  // The folders the check protects are the user's and the program's own,
  // read as their small files are: all together within a small file's
  // limit, so that a data folder on a drive that stopped answering costs a
  // check that limit once, not the check's limit once for each folder. The
  // item's own reads then get the check's limit, together too.
  const trash::Context context = trash_context(timed.for_one_answer(util::kSmallFileLimit));
  auto checked = trash::check(timed.for_one_answer(), *current, path, context);
  if (checked) return std::nullopt;
  return std::move(checked.error());
}

std::expected<trash::Outcome, std::string> Api::trash_items(const std::vector<std::string>& paths) {
  std::unique_lock latch(trashing, std::try_to_lock);
  if (!latch.owns_lock()) return std::unexpected(std::string("already moving files to the Trash"));
  // At most the start of a rescan to wait for; no rescan starts after this.
  std::lock_guard batch(trash_gate);
  // Kept for the whole batch, even if a new scan replaces it meanwhile.
  auto current = current_builder();
  if (!current) return std::unexpected(std::string("nothing has been scanned yet"));
  if (current->state()->is_building())
    return std::unexpected(std::string("wait until the scan finishes"));

  auto prepared = trash::prepare(paths);
  const TimedFs timed = timed_file_system();
  auto context = fresh_trash_context(timed);
  trash::Outcome outcome = trash::trash(timed, *current, prepared, context);
  // Also when nothing moved: the user expects fresh figures after a batch.
  refresh_storage();
  return outcome;
}

std::optional<std::pair<std::string, std::uint64_t>> Api::trash_summary() const {
  auto folder = trash::home_trash(home());
  if (!folder) return std::nullopt;
  auto current = current_builder();
  if (!current) return std::nullopt;
  auto item = current->scanned_item(*folder);
  if (!item) return std::nullopt;
  return std::pair(*folder, item->size);
}

void Api::set_scan_listener(ScanListener listener) {
  ScanListener old;
  std::lock_guard lock(scan_listener->mutex);
  old = std::exchange(scan_listener->listener, std::move(listener));
}

void Api::set_still_running_listener(StillRunningListener listener) {
  StillRunningListener old;
  std::lock_guard lock(still_running_listener.mutex);
  old = std::exchange(still_running_listener.listener, std::move(listener));
}

TextStatus measure_admin_only(const std::shared_ptr<Api>& api) {
  if (file_access::is_sandboxed()) return std::unexpected(std::string(file_access::kNotInStore));
  return api->measure_admin_only();
}

}  // namespace api
