// The usage events: ten names, each but "app_started" with one strict
// property record, read from the page's JSON and written for delivery.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "analytics/exception.h"
#include "analytics/kinds.h"
#include "analytics/record.h"
#include "err/error.h"

namespace analytics::event {

// Why a scan failed; "start_failed" and "results_unreadable" come only from
// the front end.
enum class ScanFailureReason {
  // The order of these seven values matches, one for one, the seven strings in
  // Names<ScanFailureReason> below; adding, removing or moving a value means doing the same there.
  not_found,
  permission_denied,
  io_error,
  crashed,
  start_failed,
  results_unreadable,
  other,
};

// What classify returns. The defaulted equality compares both the reason and the OS code, so two
// results with the same reason but different codes are unequal.
struct Classified {
  ScanFailureReason reason;
  // Empty when the error carries no OS code; it has the same type as
  // ScanFinishedProperties::os_error_code.
  std::optional<std::int32_t> os_code;

  friend bool operator==(const Classified&, const Classified&) = default;
};

// The reason and errno of a failed scan's error. Never fails.
Classified classify(const err::Error& error);

// A scan of a whole tree, or of part of it again.
enum class ScanKind { initial, rescan };

// Where a slow scan's longest-waiting listing is, roughly.
enum class StuckIn { cloud_folder, protected_folder, network_volume, removable, other };

// Every enum from here to CleanupStatus has a Names specialisation below whose strings follow the
// enum's declaration order.
enum class Screen { start, scanning, results, settings };
enum class ScanStatus { success, failed };
// Why a scan ended before it finished.
enum class ScanCancelReason { new_scan, app_closed };
// A subset of Screen: an action_clicked record can name only the start or results screen, never
// scanning or settings.
enum class ActionScreen { start, results };
// Nineteen values, matched in order by the nineteen strings of Names<Action>. The start_scan and
// new_scan entries are clicks and are distinct from ScanKind and ScanCancelReason.
enum class Action {
  select_volume,
  choose_folder,
  start_scan,
  new_scan,
  rescan,
  open_item_menu,
  zoom_in,
  navigate_back,
  breadcrumb,
  mark_for_deletion,
  unmark,
  exclude,
  restore_excluded,
  show_in_file_manager,
  copy_path,
  review_cleanup,
  confirm_cleanup,
  cancel_cleanup,
  clear_marks,
};
enum class ActionSource { chart, list, context_menu };
enum class ItemKind { folder, file, files };
// The same three words as ScanStatus's two plus "partial", but a separate type, so a cleanup
// status cannot be stored in a scan record.
enum class CleanupStatus { success, partial, failed };

// The event names, in the order of Event::Properties' alternatives.
enum class EventName {
  // Event::name() casts the variant's index to this enum, so position is meaning. For example,
  // ScanFinishedProperties is alternative 4 of Event::Properties and scan_finished is value 4.
  // Inserting a name here without inserting its record at the same place in the variant mislabels
  // every later event.
  app_started,
  screen_viewed,
  action_clicked,
  scan_started,
  scan_finished,
  scan_cancelled,
  scan_still_running,
  app_closed,
  cleanup_finished,
  exception,
};

}  // namespace analytics::event

namespace analytics::record {

// Each specialisation fixes the array size to the enum's count. Too many strings fails to compile,
// but too few leaves the missing trailing names as empty string_views without any error, so the
// two lists must be edited together.
template <>
struct Names<event::ScanFailureReason> {
  static constexpr std::array<std::string_view, 7> names{
      "not_found",    "permission_denied",  "io_error", "crashed",
      "start_failed", "results_unreadable", "other"};
};
template <>
struct Names<event::ScanKind> {
  static constexpr std::array<std::string_view, 2> names{"initial", "rescan"};
};
template <>
struct Names<event::StuckIn> {
  static constexpr std::array<std::string_view, 5> names{
      "cloud_folder", "protected_folder", "network_volume", "removable", "other"};
};
template <>
struct Names<event::Screen> {
  static constexpr std::array<std::string_view, 4> names{"start", "scanning", "results",
                                                         "settings"};
};
template <>
struct Names<event::ScanStatus> {
  static constexpr std::array<std::string_view, 2> names{"success", "failed"};
};
template <>
struct Names<event::ScanCancelReason> {
  static constexpr std::array<std::string_view, 2> names{"new_scan", "app_closed"};
};
template <>
struct Names<event::ActionScreen> {
  static constexpr std::array<std::string_view, 2> names{"start", "results"};
};
template <>
struct Names<event::Action> {
  // Nineteen strings for Action's nineteen values. A string wrongly placed here would name the
  // neighbouring action, and nothing checks the pairing but order.
  static constexpr std::array<std::string_view, 19> names{
      "select_volume",     "choose_folder",  "start_scan",      "new_scan",
      "rescan",            "open_item_menu", "zoom_in",         "navigate_back",
      "breadcrumb",        "mark_for_deletion", "unmark",       "exclude",
      "restore_excluded",  "show_in_file_manager", "copy_path", "review_cleanup",
      "confirm_cleanup",   "cancel_cleanup", "clear_marks"};
};
template <>
struct Names<event::ActionSource> {
  static constexpr std::array<std::string_view, 3> names{"chart", "list", "context_menu"};
};
template <>
struct Names<event::ItemKind> {
  static constexpr std::array<std::string_view, 3> names{"folder", "file", "files"};
};
template <>
struct Names<event::CleanupStatus> {
  static constexpr std::array<std::string_view, 3> names{"success", "partial", "failed"};
};
template <>
struct Names<event::EventName> {
  // Ten strings in the same order as EventName and as Event::Properties' alternatives. These are
  // the names written into each event.
  static constexpr std::array<std::string_view, 10> names{
      "app_started",    "screen_viewed",      "action_clicked", "scan_started",
      "scan_finished",  "scan_cancelled",     "scan_still_running", "app_closed",
      "cleanup_finished", "exception"};
};

}  // namespace analytics::record

namespace analytics::event {

// nlohmann's hooks for the enums that travel outside the event records
// (the tree_get reply, the telemetry record).
template <typename Json>
void to_json(Json& j, ScanFailureReason v) {
  // These hooks sit in the enums' own namespace, so nlohmann finds them by argument-dependent
  // lookup when one of these three enums is assigned to or read from a json value. The Json
  // template parameter lets any basic_json specialisation use them.
  record::enum_to_json(j, v);
}
template <typename Json>
void from_json(const Json& j, ScanFailureReason& v) {
  record::enum_from_json(j, v);
}
template <typename Json>
void to_json(Json& j, ScanKind v) {
  record::enum_to_json(j, v);
}
template <typename Json>
void from_json(const Json& j, ScanKind& v) {
  record::enum_from_json(j, v);
}
template <typename Json>
void to_json(Json& j, StuckIn v) {
  record::enum_to_json(j, v);
}
template <typename Json>
void from_json(const Json& j, StuckIn& v) {
  record::enum_from_json(j, v);
}

// ---------------------------------------------------------------------------
// Property records; `fields()` lists each in declaration order.

// "screen_viewed"
struct ScreenProperties {
  // The defaults only give a default-constructed record a value; they are no statement about what
  // the page sends.
  Screen screen = Screen::start;

  // Each entry pairs a JSON key with a member pointer. The key strings are the wire names, so
  // renaming a member needs no change here, but renaming a key changes what is read and written.
  static constexpr auto fields() {
    return std::tuple{record::required("screen", &ScreenProperties::screen)};
  }
  friend bool operator==(const ScreenProperties&, const ScreenProperties&) = default;
};

// "scan_started"
struct ScanProperties {
  ScanKind kind = ScanKind::initial;

  static constexpr auto fields() {
    return std::tuple{record::required("kind", &ScanProperties::kind)};
  }
  friend bool operator==(const ScanProperties&, const ScanProperties&) = default;
};

// "app_closed"
struct AppClosedProperties {
  bool scan_in_progress = false;
  // Counted in milliseconds in a 64-bit unsigned field, so a negative duration cannot be held.
  std::uint64_t session_duration_ms = 0;

  static constexpr auto fields() {
    return std::tuple{
        record::required("scan_in_progress", &AppClosedProperties::scan_in_progress),
        record::required("session_duration_ms", &AppClosedProperties::session_duration_ms)};
  }
  friend bool operator==(const AppClosedProperties&, const AppClosedProperties&) = default;
};

// "action_clicked"
struct ActionProperties {
  ActionScreen screen = ActionScreen::start;
  Action action = Action::select_volume;
  // Only screen and action are required; the three optionals below may each be absent
  // independently.
  std::optional<ActionSource> source;
  std::optional<ItemKind> item_kind;
  std::optional<TargetKind> target_kind;

  static constexpr auto fields() {
    return std::tuple{record::required("screen", &ActionProperties::screen),
                      record::required("action", &ActionProperties::action),
                      record::optional("source", &ActionProperties::source),
                      record::optional("item_kind", &ActionProperties::item_kind),
                      record::optional("target_kind", &ActionProperties::target_kind)};
  }
  friend bool operator==(const ActionProperties&, const ActionProperties&) = default;
};

// "cleanup_finished"
struct CleanupProperties {
  // The three counts are independent fields, and nothing in this record ties status to whether
  // failed_count is zero.
  CleanupStatus status = CleanupStatus::success;
  std::uint64_t moved_count = 0;
  std::uint64_t failed_count = 0;
  std::uint64_t moved_bytes = 0;

  static constexpr auto fields() {
    return std::tuple{record::required("status", &CleanupProperties::status),
                      record::required("moved_count", &CleanupProperties::moved_count),
                      record::required("failed_count", &CleanupProperties::failed_count),
                      record::required("moved_bytes", &CleanupProperties::moved_bytes)};
  }
  friend bool operator==(const CleanupProperties&, const CleanupProperties&) = default;
};

// "scan_finished": the page's own five fields around the twenty figures it
// copies from the scan's measurements (the two key sets stay equal).
struct ScanFinishedProperties {
  // The first three fields are required; all twenty-two after kind are optional.
  ScanStatus status = ScanStatus::success;
  std::uint64_t duration_ms = 0;
  ScanKind kind = ScanKind::initial;
  std::optional<std::uint64_t> scan_duration_ms;
  std::optional<std::uint64_t> scanned_bytes;
  std::optional<std::uint64_t> volume_capacity_bytes;
  std::optional<TargetKind> target_kind;
  std::optional<DriveKind> drive_kind;
  std::optional<bool> removable;  // written as null when absent
  // Together with os_error_code, this has the same types as Classified's reason and os_code.
  std::optional<ScanFailureReason> failure_reason;
  std::optional<std::int32_t> os_error_code;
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

  // removable alone is declared with optional_as_null; the other twenty-one optionals use
  // record::optional. The entries follow the member declaration order exactly.
  static constexpr auto fields() {
    using P = ScanFinishedProperties;
    return std::tuple{
        record::required("status", &P::status),
        record::required("duration_ms", &P::duration_ms),
        record::required("kind", &P::kind),
        record::optional("scan_duration_ms", &P::scan_duration_ms),
        record::optional("scanned_bytes", &P::scanned_bytes),
        record::optional("volume_capacity_bytes", &P::volume_capacity_bytes),
        record::optional("target_kind", &P::target_kind),
        record::optional("drive_kind", &P::drive_kind),
        record::optional_as_null("removable", &P::removable),
        record::optional("failure_reason", &P::failure_reason),
        record::optional("os_error_code", &P::os_error_code),
        record::optional("volume_used_bytes", &P::volume_used_bytes),
        record::optional("unreadable_count", &P::unreadable_count),
        record::optional("tail_ms", &P::tail_ms),
        record::optional("timed_out_folders", &P::timed_out_folders),
        record::optional("cloud_skipped_folders", &P::cloud_skipped_folders),
        record::optional("file_system", &P::file_system),
        record::optional("folder_count", &P::folder_count),
        record::optional("file_count", &P::file_count),
        record::optional("hard_link_count", &P::hard_link_count),
        record::optional("standard_listing_count", &P::standard_listing_count),
        record::optional("listing_ms", &P::listing_ms),
        record::optional("slowest_listing_ms", &P::slowest_listing_ms),
        record::optional("largest_folder_entries", &P::largest_folder_entries),
        record::optional("scan_threads", &P::scan_threads)};
  }
  // Compares all twenty-five members, optionals included, so an absent value and a present zero
  // differ.
  friend bool operator==(const ScanFinishedProperties&, const ScanFinishedProperties&) = default;
};

// "scan_cancelled"; absent fields are left out.
struct ScanCancelledProperties {
  // Required, unlike every other field in this record.
  ScanCancelReason reason = ScanCancelReason::app_closed;
  // Optional here, while scan_started and scan_finished require their kind.
  std::optional<ScanKind> kind;
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::uint64_t> scanned_bytes;
  std::optional<std::uint64_t> volume_used_bytes;

  static constexpr auto fields() {
    using P = ScanCancelledProperties;
    return std::tuple{record::required("reason", &P::reason),
                      record::optional("kind", &P::kind),
                      record::optional("duration_ms", &P::duration_ms),
                      record::optional("scanned_bytes", &P::scanned_bytes),
                      record::optional("volume_used_bytes", &P::volume_used_bytes)};
  }
  friend bool operator==(const ScanCancelledProperties&, const ScanCancelledProperties&) = default;
};

// "scan_still_running": one report of a scan passing 1, 5 or 15 minutes.
struct ScanStillRunningProperties {
  // A whole number of minutes, unlike the millisecond fields of the other scan records.
  std::uint64_t elapsed_min = 0;
  std::uint64_t scanned_bytes = 0;
  std::optional<std::uint64_t> volume_used_bytes;  // written as null when absent
  // Required here, with unknown as its default, while scan_finished keeps drive_kind and
  // target_kind optional.
  DriveKind drive_kind = DriveKind::unknown;
  TargetKind target_kind = TargetKind::unknown;
  ScanKind kind = ScanKind::initial;
  // stuck_in and stuck_secs are separate optionals, and the record does not make one depend on the
  // other.
  std::optional<StuckIn> stuck_in;
  std::optional<std::uint64_t> stuck_secs;
  std::optional<std::uint64_t> timed_out_folders;
  std::optional<std::uint64_t> cloud_skipped_folders;

  static constexpr auto fields() {
    using P = ScanStillRunningProperties;
    // volume_used_bytes is the only optional_as_null entry in this record, matching its member's
    // comment; the other optionals use record::optional.
    return std::tuple{record::required("elapsed_min", &P::elapsed_min),
                      record::required("scanned_bytes", &P::scanned_bytes),
                      record::optional_as_null("volume_used_bytes", &P::volume_used_bytes),
                      record::required("drive_kind", &P::drive_kind),
                      record::required("target_kind", &P::target_kind),
                      record::required("kind", &P::kind),
                      record::optional("stuck_in", &P::stuck_in),
                      record::optional("stuck_secs", &P::stuck_secs),
                      record::optional("timed_out_folders", &P::timed_out_folders),
                      record::optional("cloud_skipped_folders", &P::cloud_skipped_folders)};
  }
  friend bool operator==(const ScanStillRunningProperties&,
                         const ScanStillRunningProperties&) = default;
};

// ---------------------------------------------------------------------------
// The envelope.

// "app_started" carries nothing.
struct AppStarted {
  // With no members, the defaulted equality is always true, so any two app_started events compare
  // equal.
  friend bool operator==(const AppStarted&, const AppStarted&) = default;
};


// One usage event, written as {"name", "properties"}; "app_started" is
// written with its name only.
struct Event {
  using Properties =
      std::variant<AppStarted, ScreenProperties, ActionProperties, ScanProperties,
                   ScanFinishedProperties, ScanCancelledProperties, ScanStillRunningProperties,
                   AppClosedProperties, CleanupProperties, exception::ExceptionProperties>;
  // The only member. Which alternative it holds is the event's identity, as name() derives it from
  // the index.
  Properties properties;

  // For example, an Event holding CleanupProperties has index 8, which gives
  // EventName::cleanup_finished.
  EventName name() const { return static_cast<EventName>(properties.index()); }

  // Factories exist for five of the ten events. The other records are wrapped by
  // brace-initialising an Event from them, which converts the record into the variant.
  static Event app_started() { return {AppStarted{}}; }
  static Event screen_viewed(ScreenProperties p) { return {p}; }
  static Event scan_cancelled(ScanCancelledProperties p) { return {p}; }
  static Event app_closed(AppClosedProperties p) { return {p}; }
  static Event scan_still_running(ScanStillRunningProperties p) { return {p}; }
  // The exception record holds strings and a frame list, so it is moved in rather than copied like
  // the other records.
  static Event exception(exception::ExceptionProperties p) { return {std::move(p)}; }

  // Events holding different alternatives are unequal; events holding the same one compare that
  // record's defaulted equality.
  friend bool operator==(const Event&, const Event&) = default;
};

// The page's event: {"name", "properties"} or [name, properties]; refused
// whole on any fault.
record::Read<Event> read_event(const record::Json& value);
record::Json write_event(const Event& event);

// The json hook for Event, found by argument-dependent lookup. Unlike the enum hooks above, it
// takes the concrete nlohmann::json and has no from_json partner, so reading an event goes through
// read_event.
void to_json(nlohmann::json& j, const Event& event);

}  // namespace analytics::event
