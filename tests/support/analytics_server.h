// A loopback analytics service for tests: accepts POST /batch/ and keeps
// each body, answering as the test asks (ok, 500, late, or only once
// released). Beside it, peers that never answer and ports nobody listens on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/https_server.h"

namespace test {

class AnalyticsServer {
 public:
  enum class Mode {
    ok,     // 200 {"status": 1}
    error,  // 500
    slow,   // 200 after `delay`
    stall,  // no answer until release() or the server goes
  };

  // Plain http on 127.0.0.1; with `ca`, https with the CA's certificate.
  explicit AnalyticsServer(const TestCa* ca = nullptr);
  ~AnalyticsServer();
  AnalyticsServer(const AnalyticsServer&) = delete;
  AnalyticsServer& operator=(const AnalyticsServer&) = delete;

  void set_mode(Mode mode, std::chrono::milliseconds delay = {});
  // Lets stalled requests answer (200) and later ones go through at once.
  void release();

  // "http://127.0.0.1:<port>" (or https).
  std::string host() const;
  // Bodies of POST /batch/ as received, answered or not.
  std::vector<nlohmann::json> batches() const;
  // The events of every batch, in the order received.
  std::vector<nlohmann::json> events() const;
  // Waits until at least `count` events arrived; false at `limit`.
  bool wait_events(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  int port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<nlohmann::json> batches_;
  Mode mode_ = Mode::ok;
  std::chrono::milliseconds delay_{};
  bool released_ = false;
  std::thread thread_;
};

// A port that accepts connections (the kernel completes them) and never
// reads or answers: requests to it wait until their own limits.
class BlackHole {
 public:
  BlackHole();
  ~BlackHole();
  BlackHole(const BlackHole&) = delete;
  BlackHole& operator=(const BlackHole&) = delete;
  std::string host() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // How many connections have been made so far, so that a test can tell
  // when a request has just begun. Call from one thread at a time.
  std::size_t connections();

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> accepted_;  // kept open, never read
};

// "http://127.0.0.1:<port>" of a port that was free a moment ago and has no
// listener: connecting is refused at once.
std::string closed_port_host();

}  // namespace test
