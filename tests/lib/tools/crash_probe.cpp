// A program that crashes on purpose, for the end-to-end crash-report tests.
// It records to the analytics service at <host> with its identity in
// <data folder>, installs the program's crash hook and terminate handler,
// then lets an exception escape whose message names the user and private
// folders holding <token>. The symbol tables that name the report's frames
// are read only then, inside the crash hook. It prints the steady clock's
// reading (ns) at three points: "throwing" just before the throw, "reported"
// when the report reaches the last provider (the frames are named, the
// report scrubbed and queued; the flush comes next), and "aborting" when the
// hook hands over to the terminate handler it found. The test times the
// hook's steps without the process's own ending, which a busy machine
// stretches.
//
//   crash_probe <host> <data folder> <token> escape|hook-throws|giant
//
// With hook-throws, a provider in front of the service's throws from its
// capture and its flush, inside the crash hook. With giant, the message goes
// on for 50 MiB, and standard error goes to standard output so the test sees
// all that the program printed.
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "analytics/analytics.h"
#include "analytics/identity.h"
#include "analytics/posthog.h"
#include "lib/crash.h"
#include "util/stack.h"

namespace {

constexpr const char* kKey = "phc_test0123456789abcdefghijklmnopqrstuvwxyzABCD";

class Throwing : public analytics::Provider {
 public:
  explicit Throwing(std::string text) : text_(std::move(text)) {}
  std::string_view name() const override { return "throwing"; }
  err::Status capture(const analytics::Report&) override { throw std::runtime_error(text_); }
  void shutdown() override {}
  void flush_blocking(std::chrono::nanoseconds) override { throw std::runtime_error(text_); }

 private:
  std::string text_;
};

void print_now(const char* what) {
  const auto since_boot = std::chrono::steady_clock::now().time_since_epoch();
  std::printf("%s %lld\n", what,
              static_cast<long long>(std::chrono::nanoseconds(since_boot).count()));
  std::fflush(stdout);
}

// The last provider: marks when a report has been queued everywhere.
class Marker : public analytics::Provider {
 public:
  std::string_view name() const override { return "marker"; }
  err::Status capture(const analytics::Report&) override {
    print_now("reported");
    return {};
  }
  void shutdown() override {}
  void flush_blocking(std::chrono::nanoseconds) override {}
};

// The terminate handler in place before the program's: the last step before the abort.
[[noreturn]] void abort_after_hook() {
  print_now("aborting");
  std::abort();
}

std::string login_name() {
  const passwd* pw = ::getpwuid(::getuid());
  return pw != nullptr && pw->pw_name != nullptr ? pw->pw_name : "";
}

[[gnu::noinline]] void throw_giant(const std::string& token) {
  const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "/nonexistent";
  // Line upon line naming the user and private folders, as a log pasted
  // into an error might.
  const std::string line = home + "/Private " + token + "/report.txt: denied to " + login_name() + "\n";
  std::string message = "cannot read:\n";
  while (message.size() < std::size_t{50} << 20) message += line;
  std::runtime_error error(message);
  message = {};
  const auto since_boot = std::chrono::steady_clock::now().time_since_epoch();
  std::printf("throwing %lld\n",
              static_cast<long long>(std::chrono::nanoseconds(since_boot).count()));
  std::fflush(stdout);
  throw error;
}

[[gnu::noinline]] void open_private_report(const std::string& token) {
  const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "/nonexistent";
  const std::filesystem::path absolute = home + "/Private " + token + "/report.txt";
  const std::filesystem::path relative = token + "/notes.txt";
  print_now("throwing");
  throw std::filesystem::filesystem_error("cannot open for " + login_name(), absolute, relative,
                                          std::make_error_code(std::errc::permission_denied));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: crash_probe <host> <data folder> <token> escape|hook-throws|giant\n");
    return 2;
  }
  const std::string host = argv[1], data_dir = argv[2], token = argv[3], mode = argv[4];
  // The abort is expected: no core file.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);

  std::shared_ptr<analytics::Analytics> analytics;
  if (mode == "escape" || mode == "giant") {
    // As the program configures it, with the marker added last.
    const auto configured = analytics::Analytics::configured(
        {kKey, host, data_dir, "", /*allow_plain_loopback=*/true, std::chrono::hours(1)});
    if (!configured->is_enabled() || !configured->is_configured()) return 3;
    auto providers = configured->providers;
    providers.push_back(std::make_shared<Marker>());
    analytics = std::make_shared<analytics::Analytics>(
        std::move(providers), configured->identity(), data_dir, configured->distribution);
  } else if (mode == "hook-throws") {
    auto identity = analytics::Identity::load_or_create(data_dir);
    auto posthog = analytics::posthog::PostHog::with_host(
        kKey, host, std::make_shared<std::atomic<bool>>(true),
        {.ca_file = "", .allow_plain_loopback = true, .flush_interval = std::chrono::hours(1)});
    if (!identity || !posthog) return 3;
    std::vector<std::shared_ptr<analytics::Provider>> providers{
        std::make_shared<Throwing>("provider failed for " + token), std::move(*posthog),
        std::make_shared<Marker>()};
    analytics = std::make_shared<analytics::Analytics>(std::move(providers), *identity, data_dir,
                                                       "direct");
  } else {
    return 2;
  }
  if (!analytics->is_enabled() || !analytics->is_configured()) return 3;
  lib::install_crash_hook(analytics);
  std::set_terminate(abort_after_hook);
  lib::install_terminate_handler();
  if (mode == "giant") {
    ::dup2(STDOUT_FILENO, STDERR_FILENO);
    throw_giant(token);
  }
  open_private_report(token);
  return 0;
}
