#include "util/log.h"

#include <mutex>
#include <vector>

namespace util {
namespace {

struct FilterSlot {
  std::mutex mutex;
  std::optional<LogFilter> filter;
};

FilterSlot& filter_slot() {
  static FilterSlot slot;
  return slot;
}

// Every logger made here lives as long as the process: detached threads
// may still log while exit tears down the registry and the statics of
// log<>() that point into it. Never destroyed, for the same reason.
void keep_for_the_process(std::shared_ptr<spdlog::logger> made) {
  static auto* const kept = new std::vector<std::shared_ptr<spdlog::logger>>();
  kept->push_back(std::move(made));
}

bool covers(std::string_view directive, std::string_view target) {
  if (!target.starts_with(directive)) return false;
  return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

}  // namespace

spdlog::level::level_enum LogFilter::level_for(std::string_view target) const {
  std::size_t best = 0;
  std::optional<spdlog::level::level_enum> found;
  for (const auto& [name, level] : targets) {
    if (covers(name, target) && (!found || name.size() >= best)) {
      best = name.size();
      found = level;
    }
  }
  if (found) return *found;
  return default_level.value_or(spdlog::level::off);
}

std::shared_ptr<spdlog::logger> logger(const std::string& name) {
  if (auto existing = spdlog::get(name)) return existing;
  auto base = spdlog::default_logger();
  auto made = std::make_shared<spdlog::logger>(name, base->sinks().begin(), base->sinks().end());
  // Level and registration under the filter's lock (always taken before
  // the registry's), so a filter set meanwhile cannot miss this logger.
  auto& slot = filter_slot();
  std::lock_guard lock(slot.mutex);
  made->set_level(slot.filter ? slot.filter->level_for(name) : base->level());
  // Another thread may have registered it in between; keep whichever won.
  try {
    spdlog::register_logger(made);
  } catch (const spdlog::spdlog_ex&) {
    if (auto existing = spdlog::get(name)) return existing;
  }
  keep_for_the_process(made);
  return made;
}

void set_log_filter(std::optional<LogFilter> filter) {
  auto& slot = filter_slot();
  std::lock_guard lock(slot.mutex);
  if (filter) {
    spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& l) {
      l->set_level(filter->level_for(l->name()));
    });
  }
  slot.filter = std::move(filter);
}

std::optional<LogFilter> log_filter() {
  auto& slot = filter_slot();
  std::lock_guard lock(slot.mutex);
  return slot.filter;
}

}  // namespace util
