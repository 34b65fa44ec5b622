#include "harness.h"

#include <gtk/gtk.h>

#include <cstdlib>

namespace gui {

std::shared_ptr<const shell::Context> test_context() {
  shell::Context ctx = shell::build_context(shell::Assets(gui_test_page::entries()));
  ctx.windows.clear();
  return std::make_shared<const shell::Context>(std::move(ctx));
}

void ShellTest::SetUp() {
  home_ = std::make_unique<test::TempDir>();
  setenv("XDG_DATA_HOME", (*home_ / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (*home_ / "cache").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (*home_ / "config").c_str(), 1);
}

int ShellTest::run_app(const std::function<void(shell::App&)>& body) {
  shell::App app(test_context(), 2);
  if (configure_) configure_(app);
  app.on_ready([&](shell::App& a) {
    body(a);
    a.request_exit(0);
  });
  return app.run();
}

shell::Window& ShellTest::open(shell::App& app, const std::string& label,
                               const std::string& page) {
  shell::WindowDefinition def;
  def.label = label;
  def.title = label;
  def.page = page;
  def.width = 400;
  def.height = 300;
  auto window = app.create_window(def);
  if (!window) {
    ADD_FAILURE() << window.error().display();
    std::abort();
  }
  EXPECT_TRUE(wait_loaded(**window)) << label << " did not load";
  return **window;
}

}  // namespace gui
