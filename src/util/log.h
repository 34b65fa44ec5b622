// Named loggers: one per module path ("quillmere::fs"), sharing the default
// logger's sinks so start-up configures output in one place.
#pragma once

#include <memory>
#include <string>

#include <spdlog/spdlog.h>

namespace util {

std::shared_ptr<spdlog::logger> logger(const std::string& name);

}  // namespace util
