// Named loggers: one per module path ("quillmere::fs"), sharing the default
// logger's sinks so start-up configures output in one place.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

namespace util {

std::shared_ptr<spdlog::logger> logger(const std::string& name);

// A module's logger name as a template argument: log<"quillmere::disk">().
template <std::size_t N>
struct LoggerName {
  char text[N];
  constexpr LoggerName(const char (&name)[N]) { std::copy_n(name, N, text); }
};

// The logger of a fixed name, looked up once (the registry lookup takes a
// process-wide lock) and kept for the process.
template <LoggerName Name>
spdlog::logger& log() {
  static const std::shared_ptr<spdlog::logger> found = logger(Name.text);
  return *found;
}

// Which records pass, by target (the logger's name). A target directive
// covers its name and every name below it ("quillmere::disk" covers
// "quillmere::disk::scan"); the longest matching one wins; targets no
// directive covers take `default_level`, or nothing when it is absent.
struct LogFilter {
  std::optional<spdlog::level::level_enum> default_level;
  std::vector<std::pair<std::string, spdlog::level::level_enum>> targets;

  spdlog::level::level_enum level_for(std::string_view target) const;
};

// Applies `filter` to every logger, those that exist and those made later.
// None: loggers made later take the default logger's level, and those that
// exist keep theirs (a test puts back the filter it found).
void set_log_filter(std::optional<LogFilter> filter);

// The filter set last, if any.
std::optional<LogFilter> log_filter();

}  // namespace util
