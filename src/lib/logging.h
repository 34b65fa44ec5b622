// The process-wide logger: one text line per record (time, level, target,
// message) on standard output, filtered by SPDLOG_LEVEL, with GLib's
// records forwarded into it.
#pragma once

#include <cstdio>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "err/error.h"
#include "util/log.h"

namespace lib {

inline constexpr const char* kLogFilterVariable = "SPDLOG_LEVEL";

// A comma-separated list of directives, each a level ("debug") or a target
// and a level ("quillmere::disk=debug"). Empty directives are skipped. The
// error names what could not be read.
std::expected<util::LogFilter, std::string> parse_log_filter(std::string_view text);

struct LogSettings {
  util::LogFilter filter;  // nothing passes when logging is off
  bool color = true;
  // The line for standard error when the filter variable was unusable.
  std::optional<std::string> warning;
};

// The settings from the filter variable's and NO_COLOR's values (null:
// unset) and whether the output is a terminal. Unset filter: info and above.
// Not UTF-8: a warning, and info. Unreadable: a warning naming the value and
// the error, and logging off. Colour only on a terminal and while NO_COLOR
// is unset or empty, so a saved log holds no escape codes.
LogSettings log_settings(const char* filter_value, const char* no_color, bool terminal);

// log_settings from this process's environment for output to `out`.
LogSettings log_settings_for(std::FILE* out);

// Installs the logger on `out` (standard output in the program) as the
// default of every named logger, and forwards GLib's records into it.
// Writes the settings' warning to standard error first.
err::Status install_logger(const LogSettings& settings, std::FILE* out = stdout);

}  // namespace lib
