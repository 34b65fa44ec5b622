/*
 * Runs the loopback analytics server and its two companions. AnalyticsServer's handler runs on the
 * server's thread; it stores each POST /batch/ body under mutex_ and signals changed_, which wakes
 * wait_events. The same condition variable parks slow and stall replies until release(). set_mode
 * clears the release flag, so it must come before the requests it is meant to govern. BlackHole
 * and closed_port_host both get a kernel-chosen free port from bound_socket.
 */
#include "support/analytics_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "support/eventually.h"
#include "support/httplib_warm_up.h"

namespace test {
namespace {

// Binds a TCP socket to a free port of 127.0.0.1; answers the socket and port.
std::pair<int, int> bound_socket() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("no socket for the test peer");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // addr is zeroed, so port 0 makes the kernel pick a free port, and getsockname reads back the
  // one it chose.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("couldn't bind the test peer");
  }
  return {fd, ntohs(addr.sin_port)};
}

}  // namespace

AnalyticsServer::AnalyticsServer(const TestCa* ca) {
  warm_up_httplib();
  if (ca != nullptr) {
    server_ = std::make_unique<httplib::SSLServer>(ca->cert_file.c_str(), ca->key_file.c_str());
    scheme_ = "https";
  } else {
    server_ = std::make_unique<httplib::Server>();
    scheme_ = "http";
  }
  if (!server_->is_valid()) throw std::runtime_error("the test analytics server is not valid");
  server_->Post("/batch/", [this](const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mutex_);
    // The body is parsed without exceptions. A body that is not JSON is kept as a discarded value,
    // which events() and wait_events skip because it is not an object.
    batches_.push_back(nlohmann::json::parse(req.body, nullptr, false));
    changed_.notify_all();
    switch (mode_) {
      case Mode::ok:
        break;
      case Mode::error:
        res.status = 500;
        res.set_content("{\"error\":\"test\"}", "application/json");
        return;
      case Mode::slow:
        // The reply waits at most delay_ and ends early on release(); either way it then answers
        // 200.
        changed_.wait_for(lock, delay_, [&] { return released_; });
        break;
      case Mode::stall:
        changed_.wait(lock, [&] { return released_; });
        break;
    }
    res.set_content("{\"status\":1}", "application/json");
  });
  // Binding before listening makes port_ known here; the listening itself runs on thread_.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the test analytics server could not bind");
  // The constructor returns only once the server is running, so a test's first request finds a
  // listener.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

AnalyticsServer::~AnalyticsServer() {
  // Releasing first wakes any handlers parked in slow or stall mode before the server is stopped
  // and its thread joined.
  release();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void AnalyticsServer::set_mode(Mode mode, std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  mode_ = mode;
  delay_ = delay;
  released_ = false;
}

void AnalyticsServer::release() {
  std::lock_guard lock(mutex_);
  released_ = true;
  changed_.notify_all();
}

std::string AnalyticsServer::host() const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<nlohmann::json> AnalyticsServer::batches() const {
  std::lock_guard lock(mutex_);
  return batches_;
}

std::vector<nlohmann::json> AnalyticsServer::events() const {
  std::vector<nlohmann::json> out;
  for (const auto& body : batches()) {
    if (!body.is_object() || !body.contains("batch")) continue;
    for (const auto& e : body["batch"]) out.push_back(e);
  }
  return out;
}

bool AnalyticsServer::wait_events(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // Counts events rather than bodies: two batches of 3 events each satisfy a count of 6. The limit
  // is stretched by scaled().
  return changed_.wait_for(lock, scaled(limit), [&] {
    std::size_t n = 0;
    for (const auto& body : batches_) {
      if (body.is_object() && body.contains("batch")) n += body["batch"].size();
    }
    return n >= count;
  });
}

BlackHole::BlackHole() {
  auto [fd, port] = bound_socket();
  fd_ = fd;
  port_ = port;
  // Connections complete in the kernel's backlog; connections() takes them
  // from there only to count them.
  if (::listen(fd_, 64) != 0 || ::fcntl(fd_, F_SETFL, O_NONBLOCK) != 0) {
    ::close(fd_);
    throw std::runtime_error("the black hole could not listen");
  }
}

BlackHole::~BlackHole() {
  for (int fd : accepted_) ::close(fd);
  ::close(fd_);
}

std::size_t BlackHole::connections() {
  // The socket is non-blocking, so accept4 fails once the backlog is empty and the loop ends.
  // Accepted descriptors stay open until the destructor.
  for (int fd; (fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) accepted_.push_back(fd);
  return accepted_.size();
}

std::string closed_port_host() {
  auto [fd, port] = bound_socket();
  ::close(fd);
  // The socket was closed above, so no listener remains on this port.
  return "http://127.0.0.1:" + std::to_string(port);
}

}  // namespace test
