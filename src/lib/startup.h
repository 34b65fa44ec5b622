// The program entry and the start-up of the desktop application: logger,
// facade, shell configuration, context, windows, setup routine, event loop.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analytics/analytics.h"
#include "api/api.h"
#include "shell/shell.h"

namespace lib {

// The arguments for the administrator measuring helper when the command
// line asks for it (the second argument is exactly "--measure-as-admin"),
// none when the application should start.
std::optional<std::vector<std::string>> helper_arguments(std::span<const std::string> args);

// Sets the allocator up for the program's life; call first in the process,
// before any thread starts.
void configure_allocator();

// The process entry: the helper, or the application.
int main(int argc, char** argv);

// Logs, once, the other user's folders that util::settle_environment() set
// aside, and where the run keeps its files instead; nothing when it set
// none aside.
void log_set_aside();

// Starts the application and never returns: the process ends with the status
// of the last exit request, without waiting for command bodies still running.
[[noreturn]] void run(int argc, char** argv);

struct Options {
  // Builds the analytics object during setup. Default: the build's
  // configuration with the application-data folder.
  std::function<std::shared_ptr<analytics::Analytics>(shell::App&)> analytics;
  // A store-sandboxed build: no self-updater.
  bool sandboxed = false;
  // How long exit waits for analytics to shut down.
  std::chrono::milliseconds shutdown_limit{2000};
  // Calls the default panic hook with the reporting one in front of it.
  bool crash_hook = true;
};

// How long the program's exit may take once asked for: the exit sequence's
// wait for analytics, the App's own waits and a margin. Past it the process
// ends however far its exit got (shell::end_process_within).
std::chrono::milliseconds exit_limit(const Options& options);

// Options of the real program: sandboxed when APP_SANDBOX_CONTAINER_ID is
// set (with any value, even an empty one).
Options options_from_environment();

// Configures an App that has not run yet, in start-up order: single-instance
// callback, menu, menu and window handlers, add-ons, setup routine, command
// router; and the exit handler.
void configure(shell::App& app, std::shared_ptr<api::Api> api, Options options);

// The setup routine; run once on the main thread when the loop is ready.
void setup(shell::App& app, const std::shared_ptr<api::Api>& api, const Options& options);

// Cuts the facade's listeners off from the App; call after the App's loop
// ended and before the App goes.
void detach_listeners(shell::App& app);

}  // namespace lib
