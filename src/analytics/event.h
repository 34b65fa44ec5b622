// Usage-event types shared by the scan engine and the analytics service.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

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

struct Classified {
  ScanFailureReason reason;
  std::optional<std::int32_t> os_code;

  friend bool operator==(const Classified&, const Classified&) = default;
};

// The reason and errno of a failed scan's error. Never fails.
Classified classify(const err::Error& error);

}  // namespace analytics::event
