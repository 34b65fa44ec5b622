/*
 * Runs a real shell::App on a private data folder and drives its pages from tests. Contexts come
 * from an asset table with no window opened at start, so each test opens its own through open().
 * run_app() and run_main() register the test body on on_ready and end the loop when it returns.
 * Helpers spin the GTK loop until a page, dialog or child process answers. A gtest listener checks
 * after each test that WebKit's processes have ended.
 */
#include "harness.h"

#include <gtk/gtk.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "elevated/elevated.h"
#include "fs/fs.h"
#include "lib/startup.h"
#include "support/eventually.h"
#include "support/own_process.h"
#include "util/processes.h"

namespace gui_app_page {
std::span<const shell::AssetEntry> entries();
}

namespace gui {

// Built around the test page's asset table; with the window list cleared, the App opens nothing
// until a test calls open().
std::shared_ptr<const shell::Context> test_context() {
  shell::Context ctx = shell::build_context(shell::Assets(gui_test_page::entries()));
  ctx.windows.clear();
  return std::make_shared<const shell::Context>(std::move(ctx));
}

// Copies `base` into a new mutable Context and swaps its endpoints for the single `endpoint`, so
// `base` itself is left as it was.
std::shared_ptr<const shell::Context> with_update_endpoint(
    const std::shared_ptr<const shell::Context>& base, const std::string& endpoint) {
  auto context = std::make_shared<shell::Context>(*base);
  context->updater.endpoints = {endpoint};
  return context;
}

// `language` goes into the script as is, between single quotes, so it must contain none. Calling
// the prototype's setter instead of assigning `list.value` sets the value the way a user's pick
// would, and the bubbling "change" event then reaches the page's handlers.
std::string pick_language_script(const std::string& language) {
  return "const list = document.getElementById('settings-language');"
         "Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(list, '" +
         language +
         "');"
         "list.dispatchEvent(new Event('change', { bubbles: true }));"
         "return true;";
}

// As test_context(), but over the main page's assets (gui_app_page).
std::shared_ptr<const shell::Context> app_page_context() {
  shell::Context ctx = shell::build_context(shell::Assets(gui_app_page::entries()));
  ctx.windows.clear();
  return std::make_shared<const shell::Context>(std::move(ctx));
}

namespace {

// WebKit does not wait for its processes as its context goes, and one still
// starting opens the display after the test is over. Each test waits for
// them; the processes of a context that lives on never end, and fail it.
class ChildrenEnd : public ::testing::EmptyTestEventListener {
  // Retries for up to 10 seconds. Each try dispatches pending loop work, then lists this process's
  // living children, and stops once none remain.
  void OnTestEnd(const ::testing::TestInfo&) override {
    std::vector<util::Child> left;
    const bool ended = test::eventually(
        [&] {
          // WebKit lets its processes go from the loop, which a page can
          // keep busy: a turn is bounded.
          const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
          // With FALSE the iteration never blocks and returns false once nothing was dispatched,
          // so an idle loop ends the turn before its 100 ms.
          while (std::chrono::steady_clock::now() < until &&
                 g_main_context_iteration(nullptr, FALSE)) {
          }
          left = util::living_children();
          return left.empty();
        },
        std::chrono::seconds(10));
    if (!ended) {
      std::string names;
      // Each process still running is named by its pid and name, one per line, in the failure.
      for (const auto& child : left) names += "\n  " + std::to_string(child.pid) + " " + child.name;
      ADD_FAILURE() << "the test left processes running:" << names;
    }
  }
};

}  // namespace

// gtest takes ownership of an appended listener, so the `new` is never deleted here.
void wait_for_children_after_each_test() {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ChildrenEnd);
}

test::Ran run_probe(const std::string& probe, const std::vector<std::string>& extra,
                    std::chrono::milliseconds limit) {
  // The child sees QM_GUI_PROBE set to `probe`, which makes register_probe() register that test
  // there; `extra` is appended after it.
  std::vector<std::string> env{std::string(kProbeVar) + "=" + probe};
  env.insert(env.end(), extra.begin(), extra.end());
  // The output closes once what the probe started has gone too.
  return test::run_self(probe, env, limit);
}

// Each test gets a fresh temporary home, and the XDG variables are overwritten to point inside it,
// so data, cache and config never touch the user's.
void ShellTest::SetUp() {
  home_ = std::make_unique<test::TempDir>();
  setenv("XDG_DATA_HOME", (*home_ / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (*home_ / "cache").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (*home_ / "config").c_str(), 1);
}

// configure_ runs before on_ready is hooked and before run(). The exit is requested with 0
// whatever the checks found, unlike run_main.
int ShellTest::run_app(const std::function<void(shell::App&)>& body) {
  shell::App app(test_context(), 2);
  if (configure_) configure_(app);
  app.on_ready([&](shell::App& a) {
    body(a);
    a.request_exit(0);
  });
  return app.run();
}

// On a failed create_window the test aborts, since no window exists to return a reference to. A
// page that fails to load is only an EXPECT failure, and the window is still returned.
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

// The test's earlier failures count too, because HasFailure() looks at the whole test so far, not
// just `body`.
int ProgramTest::run_main(const std::function<void(shell::App&, shell::Window&)>& body,
                          const std::function<void(shell::App&)>& before_run) {
  // As Api::create, with the test's AI service.
  auto measure = [](const std::vector<std::string>& paths) { return elevated::measure_as_admin(paths); };
  api_ = std::make_shared<api::Api>(std::make_shared<fs::RealFs>(measure), ai_service_);
  shell::App app(app_page_context(), 2);
  lib::Options options;
  // analytics_, when set, replaces the default analytics built over the fake provider_.
  options.analytics = analytics_ ? analytics_ : [this](shell::App&) {
    return test::enabled_analytics({provider_});
  };
  // The listeners are detached only after run() returns, once the loop and its windows have
  // finished.
  options.crash_hook = false;
  lib::configure(app, api_, options);
  if (before_run) before_run(app);
  app.on_ready([&](shell::App& a) {
    shell::Window& w = open(a, "main");
    lib::setup(a, api_, options);
    body(a, w);
    a.request_exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  const int status = app.run();
  lib::detach_listeners(app);
  return status;
}

GtkFileChooser* wait_for_file_chooser(std::chrono::milliseconds limit) {
  GtkFileChooser* found = nullptr;
  spin_until(
      [&] {
        // Every pass walks all toplevels, and a later visible chooser overwrites an earlier one.
        // Freeing the list releases only its nodes, not the windows.
        GList* all = gtk_window_list_toplevels();
        for (GList* l = all; l != nullptr; l = l->next) {
          if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
            found = GTK_FILE_CHOOSER(l->data);
        }
        g_list_free(all);
        return found != nullptr;
      },
      limit);
  return found;
}

::testing::AssertionResult choose_folder(GtkFileChooser* chooser, const std::string& folder) {
  // The chooser selects once its folder has loaded; on a busy machine it may
  // show the folder with nothing selected, so ask again until it holds.
  auto asked = std::chrono::steady_clock::now();
  if (!gtk_file_chooser_set_filename(chooser, folder.c_str()))
    return ::testing::AssertionFailure() << "the chooser refused " << folder;
  const bool selected = spin_until(
      [&] {
        gchar* now = gtk_file_chooser_get_filename(chooser);
        const bool same = now != nullptr && folder == now;
        g_free(now);
        // While the name still differs, the folder is asked for again once a second has passed,
        // and the clock restarts from that ask.
        if (!same && std::chrono::steady_clock::now() - asked > std::chrono::seconds(1)) {
          asked = std::chrono::steady_clock::now();
          gtk_file_chooser_set_filename(chooser, folder.c_str());
        }
        return same;
      },
      std::chrono::seconds(30), std::chrono::milliseconds(50));
  if (!selected) return ::testing::AssertionFailure() << folder << " was never selected";
  // Accepting the dialog with this response is what a click on its accept button would send.
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  return ::testing::AssertionSuccess();
}

bool ProgramTest::wait_for_targets(shell::Window& w) {
  return spin_until(
      [&] { return run_js(w, "return document.querySelectorAll('.target-option').length;") != "0"; },
      std::chrono::seconds(30));
}

::testing::AssertionResult ProgramTest::start_scan(shell::Window& w, const std::string& root) {
  using namespace std::chrono_literals;
  if (!wait_for_targets(w)) {
    return ::testing::AssertionFailure() << "the start screen never listed its targets";
  }
  const std::string quoted = shell::Json(root).dump();
  // The hook answers `root` as a JSON string, which is also a valid script literal. The last
  // target option is clicked, and it calls the hook to get its folder.
  const std::string picked = run_js(w, "window.__QUILLMERE_E2E_PICK_FOLDER__ = () => " + quoted +
                                           ";"
                                           "const options = document.querySelectorAll('.target-option');"
                                           "options[options.length - 1].click();"
                                           "return true;");
  if (picked != "true") return ::testing::AssertionFailure() << "picking the folder: " << picked;
  if (!spin_until(
          [&] {
            return run_js(w, "return document.querySelector('.start-screen .target-option-selected')"
                             "?.textContent.includes(" + quoted + ") ?? false;") == "true";
          },
          10s)) {
    return ::testing::AssertionFailure() << root << " was never selected";
  }
  const std::string pressed =
      run_js(w, "document.querySelector('.start-screen .btn-primary').click(); return true;");
  if (pressed != "true") return ::testing::AssertionFailure() << "pressing start: " << pressed;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult ProgramTest::wait_scanned(shell::Window& w, const std::string& root,
                                                     shell::Json* state) {
  using namespace std::chrono_literals;
  shell::Json last;
  const bool done = spin_until(
      [&] {
        // `last` keeps the final read, so `state` and the failure message both get it, even when
        // the scan never finished.
        last = shell::Json::parse(run_js(w, "return window.__QUILLMERE_PAGE_STATE__ ?? null;"));
        return last.is_object() && last["configuring"] == false && last["computing"] == false &&
               last["rootName"] == root;
      },
      60s);
  if (state != nullptr) *state = last;
  if (!done) return ::testing::AssertionFailure() << "no finished scan of " << root << ": " << last.dump();
  return ::testing::AssertionSuccess();
}

}  // namespace gui
