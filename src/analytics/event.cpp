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

}  // namespace

std::string_view to_string(ScanFailureReason reason) {
  for (const auto& [value, name] : kFailureNames)
    if (value == reason) return name;
  return "other";
}

void to_json(nlohmann::json& j, ScanFailureReason reason) { j = std::string(to_string(reason)); }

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

}  // namespace analytics::event
