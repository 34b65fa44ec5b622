// Crash reports: an exception that escaped a thread, as the "exception"
// event carries it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/panic.h"

namespace analytics::exception {

// Reports of this back end carry this source; the page's carry "webview".
inline constexpr const char* kNativeSource = "native";

struct Frame {
  std::string function;
  std::optional<std::string> file;
  std::optional<std::uint32_t> line;

  friend bool operator==(const Frame&, const Frame&) = default;
};

struct ExceptionProperties {
  std::string source = kNativeSource;
  std::string kind;
  std::string message;
  std::vector<Frame> frames;
  bool handled = false;

  // Never fails. The frames stay empty: by the time a boundary has caught
  // the exception its stack is unwound, and the program carries no symbol
  // table to name the frames of an uncaught one.
  static ExceptionProperties from_panic(const util::PanicInfo& info);

  friend bool operator==(const ExceptionProperties&, const ExceptionProperties&) = default;
};

void to_json(nlohmann::ordered_json& j, const Frame& frame);
void to_json(nlohmann::ordered_json& j, const ExceptionProperties& p);

// `text` with every occurrence of the user's home folder `home` replaced by
// "~", so reports carry no user names.
std::string scrub_home(std::string text, const std::string& home);

}  // namespace analytics::exception
