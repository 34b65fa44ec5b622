#include "analytics/event.h"

#include <array>
#include <stdexcept>
#include <string>

namespace analytics::event {
namespace {

constexpr std::array<std::pair<ScanFailureReason, std::string_view>, 7> kFailureNames{{
    {ScanFailureReason::not_found, "not_found"},
    {ScanFailureReason::permission_denied, "permission_denied"},
    {ScanFailureReason::io_error, "io_error"},
    {ScanFailureReason::crashed, "crashed"},
    {ScanFailureReason::start_failed, "start_failed"},
    {ScanFailureReason::results_unreadable, "results_unreadable"},
    {ScanFailureReason::other, "other"},
}};

constexpr std::array<std::pair<ScanKind, std::string_view>, 2> kScanKindNames{{
    {ScanKind::initial, "initial"},
    {ScanKind::rescan, "rescan"},
}};

constexpr std::array<std::pair<StuckIn, std::string_view>, 5> kStuckInNames{{
    {StuckIn::cloud_folder, "cloud_folder"},
    {StuckIn::protected_folder, "protected_folder"},
    {StuckIn::network_volume, "network_volume"},
    {StuckIn::removable, "removable"},
    {StuckIn::other, "other"},
}};

template <typename Enum, std::size_t N>
std::string_view name_in(const std::array<std::pair<Enum, std::string_view>, N>& names,
                         Enum value) {
  for (const auto& [v, name] : names)
    if (v == value) return name;
  return names.back().second;
}

}  // namespace

std::string_view to_string(ScanFailureReason reason) {
  for (const auto& [value, name] : kFailureNames)
    if (value == reason) return name;
  return "other";
}

void to_json(nlohmann::json& j, ScanFailureReason reason) { j = std::string(to_string(reason)); }

void to_json(nlohmann::ordered_json& j, ScanFailureReason reason) {
  j = std::string(to_string(reason));
}

void from_json(const nlohmann::ordered_json& j, ScanFailureReason& reason) {
  from_json(nlohmann::json(j.get<std::string>()), reason);
}

void from_json(const nlohmann::json& j, ScanFailureReason& reason) {
  const auto& text = j.get_ref<const std::string&>();
  for (const auto& [value, name] : kFailureNames) {
    if (name == text) {
      reason = value;
      return;
    }
  }
  throw std::invalid_argument("unknown variant `" + text + "`");
}

std::string_view to_string(ScanKind kind) { return name_in(kScanKindNames, kind); }
std::string_view to_string(StuckIn where) { return name_in(kStuckInNames, where); }

void to_json(nlohmann::json& j, ScanKind kind) { j = std::string(to_string(kind)); }
void to_json(nlohmann::ordered_json& j, ScanKind kind) { j = std::string(to_string(kind)); }
void from_json(const nlohmann::json& j, ScanKind& kind) {
  kind = detail::parse_name(kScanKindNames, j.get<std::string>());
}
void from_json(const nlohmann::ordered_json& j, ScanKind& kind) {
  kind = detail::parse_name(kScanKindNames, j.get<std::string>());
}
void to_json(nlohmann::json& j, StuckIn where) { j = std::string(to_string(where)); }
void to_json(nlohmann::ordered_json& j, StuckIn where) { j = std::string(to_string(where)); }
void from_json(const nlohmann::json& j, StuckIn& where) {
  where = detail::parse_name(kStuckInNames, j.get<std::string>());
}
void from_json(const nlohmann::ordered_json& j, StuckIn& where) {
  where = detail::parse_name(kStuckInNames, j.get<std::string>());
}

void to_json(nlohmann::ordered_json& j, const ScanStillRunningProperties& p) {
  j = nlohmann::ordered_json::object();
  j["elapsed_min"] = p.elapsed_min;
  j["scanned_bytes"] = p.scanned_bytes;
  j["volume_used_bytes"] =
      p.volume_used_bytes ? nlohmann::ordered_json(*p.volume_used_bytes) : nullptr;
  j["drive_kind"] = p.drive_kind;
  j["target_kind"] = p.target_kind;
  j["kind"] = p.kind;
  if (p.stuck_in) j["stuck_in"] = *p.stuck_in;
  if (p.stuck_secs) j["stuck_secs"] = *p.stuck_secs;
  if (p.timed_out_folders) j["timed_out_folders"] = *p.timed_out_folders;
  if (p.cloud_skipped_folders) j["cloud_skipped_folders"] = *p.cloud_skipped_folders;
}

Classified classify(const err::Error& error) {
  if (error.is_panicked()) return {ScanFailureReason::crashed, std::nullopt};
  auto os = error.os_error();
  if (!os) return {ScanFailureReason::other, std::nullopt};
  ScanFailureReason reason = ScanFailureReason::io_error;
  if (os->kind == err::Kind::NotFound)
    reason = ScanFailureReason::not_found;
  else if (os->kind == err::Kind::PermissionDenied)
    reason = ScanFailureReason::permission_denied;
  return {reason, os->code};
}

std::string_view to_string(CancelReason reason) {
  switch (reason) {
    case CancelReason::new_scan:
      return "new_scan";
    case CancelReason::app_closed:
      return "app_closed";
  }
  return "app_closed";
}

void to_json(nlohmann::ordered_json& j, const ScanCancelledProperties& p) {
  j = nlohmann::ordered_json::object();
  j["reason"] = std::string(to_string(p.reason));
  if (p.kind) j["kind"] = *p.kind;
  if (p.duration_ms) j["duration_ms"] = *p.duration_ms;
  if (p.scanned_bytes) j["scanned_bytes"] = *p.scanned_bytes;
  if (p.volume_used_bytes) j["volume_used_bytes"] = *p.volume_used_bytes;
}

void to_json(nlohmann::ordered_json& j, const AppClosedProperties& p) {
  j = nlohmann::ordered_json::object();
  j["scan_in_progress"] = p.scan_in_progress;
  j["session_duration_ms"] = p.session_duration_ms;
}

Event Event::app_started() { return {"app_started", std::nullopt}; }
Event Event::scan_cancelled(const ScanCancelledProperties& p) {
  return {"scan_cancelled", nlohmann::ordered_json(p)};
}
Event Event::app_closed(const AppClosedProperties& p) {
  return {"app_closed", nlohmann::ordered_json(p)};
}
Event Event::scan_still_running(const ScanStillRunningProperties& p) {
  return {"scan_still_running", nlohmann::ordered_json(p)};
}
Event Event::exception(nlohmann::ordered_json properties) {
  return {"exception", std::move(properties)};
}

void to_json(nlohmann::ordered_json& j, const Event& event) {
  j = nlohmann::ordered_json::object();
  j["name"] = event.name;
  if (event.properties) j["properties"] = *event.properties;
}

}  // namespace analytics::event
