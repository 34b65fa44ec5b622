// Entry point. Start-up proper (logger, facade, router, analytics) lands
// later; for now the program shows the embedded front end in window "main".
#include <cstdio>

#include "shell/shell.h"

int main(int argc, char** argv) {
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
