/*
 * Snapshots spdlog's state when made and restores it when destroyed. The constructor records the
 * default logger, its sinks, the log filter, and each registered logger's sinks and level. The
 * destructor flushes every logger and reapplies the filter. It gives loggers registered meanwhile
 * the default sinks, then restores the recorded loggers and registers again any that were dropped.
 */
#include "support/scoped_logging.h"

#include <algorithm>

namespace test {

ScopedLogging::ScopedLogging()
    : default_(spdlog::default_logger()),
      default_sinks_(default_->sinks()),
      filter_(util::log_filter()) {
  spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& l) {
    loggers_.push_back({l, l->sinks(), l->level()});
  });
}

ScopedLogging::~ScopedLogging() {
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
  // The filter first: it sets the level of every logger there is, which the
  // loggers noted then take back.
  util::set_log_filter(filter_);
  std::vector<std::shared_ptr<spdlog::logger>> made;
  spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& l) { made.push_back(l); });
  for (const auto& l : made) {
    const bool noted = std::ranges::any_of(loggers_, [&](const Kept& k) { return k.logger == l; });
    // The default logger is skipped because it is restored last, from default_ and default_sinks_.
    if (noted || l == spdlog::default_logger()) continue;
    l->sinks() = default_sinks_;
    l->set_level(filter_ ? filter_->level_for(l->name()) : default_->level());
  }
  for (const auto& k : loggers_) {
    k.logger->sinks() = k.sinks;
    k.logger->set_level(k.level);
    if (!spdlog::get(k.logger->name())) spdlog::register_logger(k.logger);
  }
  default_->sinks() = default_sinks_;
  spdlog::set_default_logger(default_);
}

}  // namespace test
