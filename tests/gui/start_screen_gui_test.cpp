// The program's main window in the real shell: the start screen lists this
// machine's volumes, and the scan of a picked folder reaches a completed
// tree in the page's own store.
#include <span>
#include <string>
#include <vector>

#include "api/api.h"
#include "harness.h"
#include "lib/startup.h"
#include "support/fake_analytics.h"
#include "support/temp_dir.h"
#include "volumes/volumes.h"

namespace gui_app_page {
std::span<const shell::AssetEntry> entries();
}

namespace gui {
namespace {

using shell::Json;
using namespace std::chrono_literals;

// The main window's page with a probe of its store (web/test-pages/app).
std::shared_ptr<const shell::Context> app_page_context() {
  shell::Context ctx = shell::build_context(shell::Assets(gui_app_page::entries()));
  ctx.windows.clear();
  return std::make_shared<const shell::Context>(std::move(ctx));
}

class StartScreenTest : public ShellTest {
 protected:
  // Runs `body` on window "main" of an App configured by the program's
  // start-up; answers the exit status.
  int run_page(const std::function<void(shell::Window&)>& body) {
    api_ = api::Api::create();
    shell::App app(app_page_context(), 2);
    lib::Options options;
    options.analytics = [this](shell::App&) { return test::enabled_analytics({provider_}); };
    options.crash_hook = false;
    lib::configure(app, api_, options);
    app.on_ready([&](shell::App& a) {
      shell::Window& w = open(a, "main");
      lib::setup(a, api_, options);
      body(w);
      a.request_exit(::testing::Test::HasFailure() ? 1 : 0);
    });
    const int status = app.run();
    lib::detach_listeners(app);
    return status;
  }

  // Waits until the start screen has its target list (the spinner is gone).
  static void wait_for_targets(shell::Window& w) {
    ASSERT_TRUE(spin_until(
        [&] { return run_js(w, "return document.querySelectorAll('.target-option').length;") != "0"; },
        30s));
  }

  std::shared_ptr<api::Api> api_;
  std::shared_ptr<test::FakeProvider> provider_ = std::make_shared<test::FakeProvider>();
};

TEST_F(StartScreenTest, ListsThisMachinesVolumes) {
  std::vector<std::string> expected;
  for (const auto& v : volumes::list()) expected.push_back(v.name);
  if (expected.empty()) expected.push_back("Whole disk");

  const int status = run_page([&](shell::Window& w) {
    wait_for_targets(w);
    const Json names = Json::parse(run_js(
        w, "return [...document.querySelectorAll('.target-option-name')].map((e) => e.textContent);"));
    ASSERT_TRUE(names.is_array());
    ASSERT_GE(names.size(), 1u);
    std::vector<std::string> shown(names.begin(), names.end() - 1);  // the last is "another folder"
    EXPECT_EQ(shown, expected);
  });
  EXPECT_EQ(status, 0);
}

TEST_F(StartScreenTest, TheScanOfAPickedFolderReachesACompletedTree) {
  test::TempDir dir;
  const std::string root = dir.mkdir("picked");
  dir.write("picked/a/one", 300'000);
  dir.write("picked/a/b/two", 70'000);
  dir.write("picked/three", 5'000);

  const int status = run_page([&](shell::Window& w) {
    wait_for_targets(w);
    ASSERT_EQ(run_js(w, "window.__QUILLMERE_E2E_PICK_FOLDER__ = () => " + Json(root).dump() +
                            ";"
                            "const options = document.querySelectorAll('.target-option');"
                            "options[options.length - 1].click();"
                            "return true;"),
              "true");
    ASSERT_TRUE(spin_until(
        [&] {
          return run_js(w, "return document.querySelector('.start-screen .target-option-selected')"
                           "?.textContent.includes(" + Json(root).dump() + ") ?? false;") == "true";
        },
        10s));
    ASSERT_EQ(run_js(w, "document.querySelector('.start-screen .btn-primary').click(); return true;"), "true");

    Json state;
    const bool completed = spin_until(
        [&] {
          state = Json::parse(run_js(w, "return window.__QUILLMERE_PAGE_STATE__ ?? null;"));
          return state.is_object() && state["configuring"] == false && state["computing"] == false &&
                 state["rootName"] == root;
        },
        60s);
    ASSERT_TRUE(completed) << state.dump();
    EXPECT_EQ(state["scanError"], nullptr);
    EXPECT_GE(state["rootTotal"].get<std::uint64_t>(), 375'000u);
    const auto answer = api_->tree_get();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(state["rootTotal"].get<std::uint64_t>(), answer->tree.total_size);
    // The start screen has left the window.
    EXPECT_EQ(run_js(w, "return document.querySelectorAll('.target-option').length;"), "0");
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace gui
