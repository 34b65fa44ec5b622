// The AI assistant's entry points on the facade: which requests are served,
// what each flow is given, and how the rows of every reply are finished.
#include "api/api.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "ai/review.h"
#include "ai/select.h"
#include "util/utf8.h"

namespace api {
namespace {

using Kind = disk::TreeBuilderState::Kind;
using Reply = std::expected<ai::ResultSet, std::string>;

constexpr std::string_view kNotInScan = "ai_not_in_scan";
constexpr std::string_view kUnavailable = "ai_unavailable";

std::unexpected<std::string> refuse(std::string_view code) {
  return std::unexpected(std::string(code));
}

// What one request walks: the scan it loaded and one snapshot of its tree.
struct Walk {
  const disk::TreeBuilder& builder;
  const disk::TreeSnapshot& snapshot;
  const std::string& home;
  const std::string& login;
  const fs::FileSystem& file_system;
  const ai::Markable& markable;
  const ai::review::Suggestible& suggestible;
  // The asked item's own bytes (shown_item), when one is asked for.
  const std::optional<std::string>& focus;
  // The bytes of an item the snapshot writes as text.
  const ai::RealPath& real;
};

// Whether the user hid a path from suggestions.
std::function<bool(const std::string&)> excluded_by(const Api& api) {
  return [&api](const std::string& path) { return api.preferences.excludes(path); };
}

// One item explained: only an item that is on the disk as scanned, reached
// without a link.
Reply explain(Api& api, const Walk& walk, const ai::Request& request) {
  if (!api.item_actions(*request.path)) return refuse(kNotInScan);
  auto selected = ai::select(walk.snapshot, request.path, walk.home, walk.file_system,
                             walk.markable, walk.real);
  if (!selected) return std::unexpected(std::move(selected.error()));
  if (selected->empty()) return refuse(kNotInScan);
  ai::Item item = std::move(selected->front());
  const ai::metadata::Environment environment = api.ai_environment(*walk.focus);
  auto metadata = ai::metadata::inspect(item, *walk.focus, walk.snapshot, walk.home, walk.login,
                                        walk.file_system, environment, excluded_by(api));
  if (!metadata) return std::unexpected(std::move(metadata.error()));
  return api.engine.explain(std::move(item), std::move(*metadata), request);
}

// The whole scan reviewed; the drive is described once, as the home
// folder's, for every candidate.
Reply review(Api& api, const Walk& walk, const ai::Request& request) {
  auto selected = ai::select(walk.snapshot, std::nullopt, walk.home, walk.file_system,
                             walk.markable, walk.real);
  if (!selected) return std::unexpected(std::move(selected.error()));
  auto candidates = ai::review::candidates(walk.snapshot, walk.home, walk.login, walk.file_system,
                                           std::move(*selected), walk.suggestible);
  const ai::metadata::Environment environment = api.ai_environment(walk.home);
  for (auto& candidate : candidates) {
    candidate.brief.environment = environment;
    candidate.detail.environment = environment;
  }
  return api.engine.review(std::move(candidates), request, excluded_by(api));
}

// Only answers already cached, for the asked item or the scan's candidates.
Reply cached(Api& api, const Walk& walk, const ai::Request& request) {
  auto selected = ai::select(walk.snapshot, request.path, walk.home, walk.file_system,
                             walk.markable, walk.real);
  if (!selected) return std::unexpected(std::move(selected.error()));
  return api.engine.resolve(std::move(*selected), request);
}

// Hidden paths never reach the page, whichever flow answered.
ai::ResultSet finish(const Api& api, ai::ResultSet result) {
  std::erase_if(result.items, [&](const ai::Item& row) { return api.preferences.excludes(row.path); });
  return api.with_item_actions(std::move(result));
}

// Whether `text` is empty once white space is trimmed from both ends.
bool blank(std::string_view text) {
  const char* at = text.data();
  const char* end = at + text.size();
  while (at < end) {
    gunichar c = g_utf8_get_char_validated(at, end - at);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return false;
    if (!g_unichar_isspace(c)) return false;
    at = g_utf8_next_char(at);
  }
  return true;
}

// Rules whose items are removed from inside an application, never by
// moving files to the trash behind its back.
bool removed_in_app(std::string_view rule) {
  static constexpr std::array<std::string_view, 5> kRules{
      "archives", "simulator", "dockerDisk", "simulatorDevice", "androidEmulatorData"};
  return std::ranges::find(kRules, rule) != kRules.end();
}

const item_actions::ManagedApp* app_named(std::string_view name) {
  auto it = std::ranges::find(item_actions::MANAGED_APPS, name, &item_actions::ManagedApp::name);
  return it == item_actions::MANAGED_APPS.end() ? nullptr : &*it;
}

// The application through which the row's item is removed, if any.
const item_actions::ManagedApp* remover_app(const ai::Item& row) {
  if (row.managed_by == "Steam") return app_named("Steam");
  if (!row.rule) return nullptr;
  const std::string& rule = *row.rule;
  if (rule == "archives" || rule == "simulator" || rule == "simulatorDevice")
    return app_named("Xcode");
  if (rule == "dockerDisk") return app_named("Docker Desktop");
  if (rule == "androidEmulatorData") return app_named("Android Studio");
  return nullptr;
}

}  // namespace

std::expected<ai::ResultSet, std::string> Api::ai_insights(const ai::Request& request) {
  // Held to the end: a new scan may replace it meanwhile.
  const std::shared_ptr<disk::TreeBuilder> held = current_builder();
  if (!held) return refuse(kNotInScan);
  if (held->state()->kind != Kind::Complete) return refuse("ai_scan_in_progress");
  if (request.path && preferences.excludes(*request.path)) return refuse("ai_hidden");
  const std::optional<std::string> home_folder = home();
  if (!home_folder) return refuse(kUnavailable);
  // Every read of the asked item goes by its own bytes; an item that reads
  // like another is refused with the commands' code, in the assistant's words.
  std::optional<std::string> focus;
  if (request.path) {
    auto shown = shown_item(*held, *request.path);
    if (!shown) return refuse("ai_" + shown.error());
    focus = std::move(*shown);
  }

  const disk::TreeSnapshot snapshot =
      held->tree().to_snapshot_measured(std::nullopt, std::nullopt).snapshot;
  const TimedFs timed = timed_file_system();
  // Read once for the whole walk, which tests many paths.
  const trash::Context protected_folders = trash_context(timed);
  const ai::Markable markable = [&](const std::string& path) {
    return !preferences.excludes(path) &&
           trash::check(timed, *held, path, protected_folders).has_value();
  };
  // A review also lists what an application manages, such as an installed
  // game: the trash refuses it, but the row offers that application instead.
  const ai::review::Suggestible suggestible = [&](const std::string& path) {
    if (preferences.excludes(path)) return false;
    const trash::Checked checked = trash::check(timed, *held, path, protected_folders);
    if (checked || checked.error().code == trash::Refusal::Code::ManagedApp) return true;
    return item_actions::manager(timed, path).has_value();
  };
  const std::string login = find_login().value_or("");
  // A text without U+FFFD is its own bytes: only the others are looked up.
  const ai::RealPath real = [&](const std::string& text) {
    if (!util::has_replacement(text)) return text;
    return shown_item(*held, text).value_or(text);
  };
  const Walk walk{*held, snapshot, *home_folder, login, timed, markable, suggestible, focus, real};

  Reply result = request.path && request.consent ? explain(*this, walk, request)
                 : request.review_ai             ? review(*this, walk, request)
                                                 : cached(*this, walk, request);
  if (!result) return result;
  return finish(*this, std::move(*result));
}

ai::metadata::Environment Api::ai_environment(const std::string& path) {
  ai::metadata::Environment environment;
  {
    // Only for these two reads: a running tree_get holds the lock throughout.
    std::lock_guard scan_lock(measurement.mutex);
    const auto* facts = measurement.value ? measurement.value->drive_facts() : nullptr;
    if (facts) {
      environment.drive.kind = facts->drive_kind;
      environment.drive.removable = facts->removable;
    }
  }
  environment.drive.network = file_system->is_network(path);
  // A share's own drive is unknown: the facts describe the local one.
  if (environment.drive.network == true) {
    environment.drive.kind = scan_measurements::DriveKind::unknown;
    environment.drive.removable = std::nullopt;
  }
  return environment;
}

ai::ResultSet Api::with_item_actions(ai::ResultSet result) const {
  const auto current = current_builder();
  for (ai::Item& row : result.items) {
    if (auto actions = item_actions(row.path)) {
      // Read by the item's own bytes, which the row's text may not spell.
      const std::string real =
          current ? shown_item(*current, row.path).value_or(row.path) : row.path;
      row.last_opened = file_system->last_opened(real);
      row.can_preview = actions->can_preview;
      row.managed_by = actions->managed_by;
      if (row.managed_by) row.can_mark = false;
    }
    if ((row.answer && !blank(row.answer->remove_in)) || (row.rule && removed_in_app(*row.rule)))
      row.can_mark = false;
    row.remover = std::nullopt;
    if (const item_actions::ManagedApp* app = remover_app(row)) {
      row.remover = item_actions::remover(*file_system, *app, row.managed_by);
      // The guide is about simulator runtimes, which archives are not.
      if (row.rule == "archives") row.remover->guide = std::nullopt;
    }
  }
  return result;
}

std::expected<std::vector<std::string>, std::string> Api::set_suggestion_excluded(
    const std::string& path, bool excluded) {
  // Showing a path again needs no scan: it may have gone from the disk.
  // An item that reads like another is refused as every command refuses it.
  if (excluded) {
    if (const auto current = current_builder()) {
      if (auto shown = shown_item(*current, path); !shown)
        return std::unexpected(std::move(shown.error()));
    }
    if (!item_actions(path))
      return std::unexpected(std::string(suggestion_preferences::kExclusionFailed));
  }
  return preferences.set(path, excluded);
}

}  // namespace api
