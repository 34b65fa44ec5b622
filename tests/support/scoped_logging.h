// Puts the process's logging back as it was: a test that installs a logger
// of its own (on a file it then closes) must leave no logger writing there,
// since loggers live for the process and later tests log through them.
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "util/log.h"

namespace test {

// Notes every logger's sinks and level, the default logger and the filter
// when made; puts them back when it ends. A logger made meanwhile gets the
// default logger's sinks and the level it would have had. Make it after
// opening what the test's logger writes to and close that after it ends.
class ScopedLogging {
 public:
  ScopedLogging();
  ~ScopedLogging();
  ScopedLogging(const ScopedLogging&) = delete;
  ScopedLogging& operator=(const ScopedLogging&) = delete;

 private:
  struct Kept {
    std::shared_ptr<spdlog::logger> logger;
    std::vector<spdlog::sink_ptr> sinks;
    spdlog::level::level_enum level;
  };
  std::shared_ptr<spdlog::logger> default_;
  std::vector<spdlog::sink_ptr> default_sinks_;
  std::vector<Kept> loggers_;
  std::optional<util::LogFilter> filter_;
};

}  // namespace test
