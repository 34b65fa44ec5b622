// Crash reports: an exception that escaped a thread, as the "exception"
// event carries it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "analytics/record.h"
#include "util/panic.h"

namespace analytics::exception {

// Which half of the program failed: this back end, or the page.
enum class ExceptionSource { native, webview };

struct ExceptionFrame {
  std::string function;
  std::string file;  // empty when the stack names none
  std::optional<std::uint32_t> line;

  static constexpr auto fields() {
    return std::tuple{record::required("function", &ExceptionFrame::function),
                      record::required("file", &ExceptionFrame::file),
                      record::optional_as_null("line", &ExceptionFrame::line)};
  }
  friend bool operator==(const ExceptionFrame&, const ExceptionFrame&) = default;
};

struct ExceptionProperties {
  ExceptionSource source = ExceptionSource::native;
  std::string kind;
  std::string message;
  std::vector<ExceptionFrame> frames;  // innermost first
  bool handled = false;

  static constexpr auto fields() {
    return std::tuple{record::required("source", &ExceptionProperties::source),
                      record::required("kind", &ExceptionProperties::kind),
                      record::required("message", &ExceptionProperties::message),
                      record::empty_when_absent("frames", &ExceptionProperties::frames),
                      record::required("handled", &ExceptionProperties::handled)};
  }

  // Never fails. The frames stay empty: by the time a boundary has caught
  // the exception its stack is unwound, and the program carries no symbol
  // table to name the frames of an uncaught one.
  static ExceptionProperties from_panic(const util::PanicInfo& info);

  friend bool operator==(const ExceptionProperties&, const ExceptionProperties&) = default;
};

// `text` with every occurrence of the user's home folder `home` replaced by
// "~", so reports carry no user names.
std::string scrub_home(std::string text, const std::string& home);

}  // namespace analytics::exception

template <>
struct analytics::record::Names<analytics::exception::ExceptionSource> {
  static constexpr std::array<std::string_view, 2> names{"native", "webview"};
};
