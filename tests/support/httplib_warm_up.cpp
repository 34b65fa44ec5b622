#include "support/httplib_warm_up.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include <httplib.h>

namespace test {
namespace {

void serve_one_request() {
  httplib::Server server;
  server.Get("/warm-up", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("the HTTP warm-up server could not bind");
  // The socket listens already: the request waits for the loop if need be.
  std::thread thread([&server] { server.listen_after_bind(); });
  int status = 0;
  {
    // Closes its connection when done, so the worker is free to end.
    httplib::Client client("http://127.0.0.1:" + std::to_string(port));
    const auto result = client.Get("/warm-up");
    status = result ? result->status : -1;
  }
  // Stopping before the loop runs would not end it.
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The loop ends by joining its workers: what they built is seen here.
  server.stop();
  thread.join();
  if (status != 200) throw std::runtime_error("the HTTP warm-up request failed");
}

}  // namespace

void warm_up_httplib() {
  [[maybe_unused]] static const bool done = (serve_one_request(), true);
}

}  // namespace test
