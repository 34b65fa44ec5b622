// Entry point: the administrator helper mode, or the desktop application.
// Start-up proper (logger, facade, router, analytics) lands with the router.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

#include "elevated/elevated.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "--measure-as-admin") {
    // The helper runs without a logger: nothing it meets is logged.
    spdlog::set_level(spdlog::level::off);
    std::vector<std::string> args(argv + 2, argv + argc);
    if (auto done = elevated::run_helper(args); !done) {
      std::fprintf(stderr, "%s\n", done.error().display().c_str());
      return 1;
    }
    return 0;
  }

  auto context = shell::context_thread(shell::Assets(shell::embedded::entries()));
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().display().c_str());
    return 1;
  }
  shell::App app(*context);
  app.on_second_instance([](shell::App& a, const shell::SecondLaunch&) {
    if (shell::Window* main = a.window("main")) {
      main->unminimize();
      main->focus();
    }
  });
  app.on_close_requested([](shell::App& a, shell::Window& w) {
    if (w.label() == "main") a.request_exit(0);
    return shell::CloseAction::Close;
  });
  return app.run(argc, argv);
}
