#include "support/log_capture.h"

#include <algorithm>

#include "util/log.h"

namespace test {

LogCapture::LogCapture(const std::string& logger_name) : logger_(util::logger(logger_name)) {
  sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
  sink_->set_pattern("%l %v");
  logger_->sinks().push_back(sink_);
}

LogCapture::~LogCapture() {
  auto& sinks = logger_->sinks();
  sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
}

std::vector<std::string> LogCapture::lines() const {
  std::vector<std::string> out;
  std::istringstream in(out_.str());
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

}  // namespace test
