/*
 * Hooks a sink onto a named logger for the capture's lifetime: the constructor appends it and the
 * destructor removes it again, and lines() splits the collected text at newlines.
 */
#include "support/log_capture.h"

#include <algorithm>
#include <sstream>

#include "util/log.h"

namespace test {

LogCapture::LogCapture(const std::string& logger_name) : logger_(util::logger(logger_name)) {
  sink_ = std::make_shared<Sink>();
  // With this pattern each record becomes its level name, a space and its message, such as "info
  // started".
  sink_->set_pattern("%l %v");
  logger_->sinks().push_back(sink_);
}

LogCapture::~LogCapture() {
  auto& sinks = logger_->sinks();
  sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
}

std::vector<std::string> LogCapture::lines() const {
  std::vector<std::string> out;
  std::istringstream in(sink_->text());
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::string LogCapture::Sink::text() {
  std::lock_guard lock(mutex_);
  return text_;
}

void LogCapture::Sink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  text_.append(formatted.data(), formatted.size());
}

}  // namespace test
