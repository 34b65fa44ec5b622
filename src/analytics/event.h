// Usage-event types shared by the scan engine and the analytics service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "analytics/kinds.h"
#include "err/error.h"

namespace analytics::event {

// Why a scan failed; the last two come only from the front end.
enum class ScanFailureReason {
  not_found,
  permission_denied,
  io_error,
  crashed,
  start_failed,
  results_unreadable,
  other,
};

std::string_view to_string(ScanFailureReason reason);
void to_json(nlohmann::json& j, ScanFailureReason reason);
void from_json(const nlohmann::json& j, ScanFailureReason& reason);
// Without these, ordered_json would fall back to writing the enum's number.
void to_json(nlohmann::ordered_json& j, ScanFailureReason reason);
void from_json(const nlohmann::ordered_json& j, ScanFailureReason& reason);

struct Classified {
  ScanFailureReason reason;
  std::optional<std::int32_t> os_code;

  friend bool operator==(const Classified&, const Classified&) = default;
};

// The reason and errno of a failed scan's error. Never fails.
Classified classify(const err::Error& error);

// A scan of a whole tree, or of one folder of it again.
enum class ScanKind { initial, rescan };

// Where a slow scan's longest-waiting listing is, roughly.
enum class StuckIn { cloud_folder, protected_folder, network_volume, removable, other };

std::string_view to_string(ScanKind kind);
std::string_view to_string(StuckIn where);
void to_json(nlohmann::json& j, ScanKind kind);
void to_json(nlohmann::ordered_json& j, ScanKind kind);
void from_json(const nlohmann::json& j, ScanKind& kind);
void from_json(const nlohmann::ordered_json& j, ScanKind& kind);
void to_json(nlohmann::json& j, StuckIn where);
void to_json(nlohmann::ordered_json& j, StuckIn where);
void from_json(const nlohmann::json& j, StuckIn& where);
void from_json(const nlohmann::ordered_json& j, StuckIn& where);

// The properties of "scan_still_running": one report of a scan passing 1, 5
// or 15 minutes.
struct ScanStillRunningProperties {
  std::uint64_t elapsed_min = 0;
  std::uint64_t scanned_bytes = 0;
  std::optional<std::uint64_t> volume_used_bytes;  // written as null when absent
  DriveKind drive_kind = DriveKind::unknown;
  TargetKind target_kind = TargetKind::unknown;
  ScanKind kind = ScanKind::initial;
  // Left out of the JSON when absent.
  std::optional<StuckIn> stuck_in;
  std::optional<std::uint64_t> stuck_secs;
  std::optional<std::uint64_t> timed_out_folders;
  std::optional<std::uint64_t> cloud_skipped_folders;

  friend bool operator==(const ScanStillRunningProperties&,
                         const ScanStillRunningProperties&) = default;
};

void to_json(nlohmann::ordered_json& j, const ScanStillRunningProperties& p);

// Why a scan ended before it finished.
enum class CancelReason { new_scan, app_closed };
std::string_view to_string(CancelReason reason);

// The properties of "scan_cancelled"; absent fields are left out.
struct ScanCancelledProperties {
  CancelReason reason = CancelReason::app_closed;
  std::optional<ScanKind> kind;
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::uint64_t> scanned_bytes;
  std::optional<std::uint64_t> volume_used_bytes;

  friend bool operator==(const ScanCancelledProperties&, const ScanCancelledProperties&) = default;
};
void to_json(nlohmann::ordered_json& j, const ScanCancelledProperties& p);

// The properties of "app_closed".
struct AppClosedProperties {
  bool scan_in_progress = false;
  std::uint64_t session_duration_ms = 0;

  friend bool operator==(const AppClosedProperties&, const AppClosedProperties&) = default;
};
void to_json(nlohmann::ordered_json& j, const AppClosedProperties& p);

// One usage event, written as {"name", "properties"}; an event without
// properties is written with its name only.
struct Event {
  std::string name;
  std::optional<nlohmann::ordered_json> properties;

  static Event app_started();
  static Event scan_cancelled(const ScanCancelledProperties& p);
  static Event app_closed(const AppClosedProperties& p);
  static Event scan_still_running(const ScanStillRunningProperties& p);
  // The exception report is built by analytics::exception; its properties
  // arrive here already as JSON.
  static Event exception(nlohmann::ordered_json properties);

  friend bool operator==(const Event&, const Event&) = default;
};
void to_json(nlohmann::ordered_json& j, const Event& event);

}  // namespace analytics::event
