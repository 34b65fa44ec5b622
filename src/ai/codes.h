// The short error codes the AI flows answer with, shared by the client and
// the engine.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace ai::codes {

inline constexpr std::string_view kUnavailable = "ai_unavailable";
inline constexpr std::string_view kInvalidRequest = "ai_invalid_request";
inline constexpr std::string_view kInvalidLanguage = "ai_invalid_language";
inline constexpr std::string_view kInvalidResponse = "ai_invalid_response";
inline constexpr std::string_view kTimeout = "ai_timeout";
inline constexpr std::string_view kProviderFailed = "ai_provider_failed";
inline constexpr std::string_view kBusy = "ai_busy";

inline std::unexpected<std::string> error(std::string_view code) {
  return std::unexpected(std::string(code));
}

}  // namespace ai::codes
