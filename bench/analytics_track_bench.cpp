// Times `Analytics::track` with the PostHog provider while its queue is full
// and its delivery thread is stuck on a peer that never answers: THREADS
// threads (default 8) record EVENTS events each (default 10,000); prints one
// JSON line with the median, 99th percentile and maximum of one call in
// microseconds. Nothing leaves the machine: the peer is a loopback port that
// accepts connections and never reads them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "analytics/analytics.h"

namespace {

using Clock = std::chrono::steady_clock;

// A listening loopback socket nobody accepts on; answers its port.
int black_hole(int& fd) {
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || ::listen(fd, 64) != 0) {
    return -1;
  }
  return ntohs(addr.sin_port);
}

double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  const auto at = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1));
  return sorted[at];
}

analytics::event::Event sample_event(std::uint64_t i) {
  analytics::event::ScanStillRunningProperties p;
  p.elapsed_min = 5;
  p.scanned_bytes = i * 4096;
  p.stuck_secs = i % 60;
  return analytics::event::Event::scan_still_running(p);
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::atoi(argv[1]) : 8;
  const int events = argc > 2 ? std::atoi(argv[2]) : 10'000;

  int hole_fd = -1;
  const int port = black_hole(hole_fd);
  if (port <= 0) {
    std::fprintf(stderr, "couldn't open a loopback port\n");
    return 1;
  }
  char dir_template[] = "/tmp/quillmere-analytics-bench-XXXXXX";
  const char* dir = ::mkdtemp(dir_template);
  if (dir == nullptr) {
    std::fprintf(stderr, "couldn't make a data folder\n");
    return 1;
  }
  auto a = analytics::Analytics::configured(analytics::Config{
      "phc_bench0123456789abcdefghijklmnopqrstuvwxyzABCD",
      "http://127.0.0.1:" + std::to_string(port), std::string(dir), {}, true,
      std::chrono::hours(1)});
  if (!a->is_configured() || !a->is_enabled()) {
    std::fprintf(stderr, "analytics did not come up\n");
    return 1;
  }
  // Fill the queue: the first batch goes to the black hole and stays there.
  for (int i = 0; i < 400; ++i) a->track(sample_event(i));

  std::vector<std::vector<double>> took(threads);
  std::vector<std::thread> workers;
  const auto begun = Clock::now();
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      took[t].reserve(events);
      for (int i = 0; i < events; ++i) {
        const auto start = Clock::now();
        a->track(sample_event(i));
        took[t].push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      }
    });
  }
  for (auto& w : workers) w.join();
  const double wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - begun).count();

  std::vector<double> all;
  for (const auto& v : took) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  const nlohmann::json out = {
      {"threads", threads},
      {"events_per_thread", events},
      {"track_p50_us", percentile(all, 0.50)},
      {"track_p99_us", percentile(all, 0.99)},
      {"track_max_us", all.empty() ? 0.0 : all.back()},
      {"wall_ms", wall_ms},
  };
  std::printf("%s\n", out.dump().c_str());
  std::filesystem::remove_all(dir);
  std::fflush(stdout);
  // The delivery thread is still waiting on the black hole; it is not ours
  // to wait for.
  std::_Exit(0);
}
