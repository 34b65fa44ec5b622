// Collects what one module's logger writes while the capture lives, one
// "level message" line a record.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace test {

class LogCapture {
 public:
  explicit LogCapture(const std::string& logger_name);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;

 private:
  // The logging thread may still write while a test reads: the text is
  // read under the lock that the writes take.
  class Sink final : public spdlog::sinks::base_sink<std::mutex> {
   public:
    std::string text();

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

   private:
    std::string text_;
  };

  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<Sink> sink_;
};

}  // namespace test
