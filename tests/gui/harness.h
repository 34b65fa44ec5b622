// Drives a real shell::App inside a test: a private data folder, a context
// built around the test page's asset table, and helpers that run the GTK
// loop until a page answers.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "api/api.h"
#include "page_driver.h"
#include "shell/shell.h"
#include "support/fake_analytics.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace gui_test_page {
std::span<const shell::AssetEntry> entries();
}

namespace gui {

// The context of the program with the test page's assets and no window
// created at start; the identifier stays "com.quillmere".
std::shared_ptr<const shell::Context> test_context();
// The same around the program's main page with a probe of its store
// (web/test-pages/app).
std::shared_ptr<const shell::Context> app_page_context();

// `base` as a build with an update endpoint (the self-updater and its menu
// entry); the default address is a closed loopback port, so a check the
// page makes fails at once without leaving the machine.
std::shared_ptr<const shell::Context> with_update_endpoint(
    const std::shared_ptr<const shell::Context>& base,
    const std::string& endpoint = "https://127.0.0.1:9/updates/latest.json");

// A page script that picks `language` in the settings page's list the way
// React sees a user's pick (the native value setter, then "change").
std::string pick_language_script(const std::string& language);

// Inside the unprivileged run that the end-to-end test starts (its
// environment says so): registers the road's test and answers true.
bool register_unprivileged_road();

// Appends a listener that ends each test only once the processes it started
// (WebKit's web and network processes above all) have ended, while its
// display is still there; one still running after a while fails the run.
void wait_for_children_after_each_test();

// A test that is meant to fail, or may not end, runs in a child of this
// program: registered there only, where its environment names it, so a
// listing of the tests never shows it. run_probe() runs `probe`
// ("Suite.Name") so, with this program's environment and `extra`, within
// `limit` (scaled); its output is captured.
inline constexpr const char* kProbeVar = "QM_GUI_PROBE";
template <typename Probe>
bool register_probe(const char* suite, const char* name) {
  const char* asked = std::getenv(kProbeVar);
  if (asked == nullptr || std::string(suite) + "." + name != asked) return false;
  ::testing::RegisterTest(suite, name, nullptr, nullptr, __FILE__, __LINE__,
                          []() -> Probe* { return new Probe; });
  return true;
}
test::Ran run_probe(const std::string& probe, const std::vector<std::string>& extra,
                    std::chrono::milliseconds limit);

// Inside the child that the base-folders test starts (its environment says
// so): starts the program's shell, prints where it keeps its files and
// exits. Returns at once in any other process.
void run_base_folders_probe_if_asked();

// The file chooser a page opened through "plugin:dialog|open", once it
// shows; null when none showed within `limit` (scaled).
GtkFileChooser* wait_for_file_chooser(std::chrono::milliseconds limit = std::chrono::seconds(30));
// Chooses `folder` (its bytes, as the file system names it) in `chooser` and
// accepts it, as a user's click on the dialog's button would.
::testing::AssertionResult choose_folder(GtkFileChooser* chooser, const std::string& folder);

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // Creates the App, runs `body` when the loop is ready, then exits; answers
  // the exit status of run().
  int run_app(const std::function<void(shell::App&)>& body);

  shell::Window& open(shell::App& app, const std::string& label,
                      const std::string& page = "index.html");

  std::unique_ptr<test::TempDir> home_;
  std::function<void(shell::App&)> configure_;  // extra setup before run()
};

// The program's main page on an App configured by the program's start-up,
// its analytics going to a fake provider.
class ProgramTest : public ShellTest {
 protected:
  // Runs `before_run` on the configured App, then, once the loop is ready,
  // opens window "main", runs the setup routine and `body`; answers the exit
  // status, 1 when a check failed.
  int run_main(const std::function<void(shell::App&, shell::Window&)>& body,
               const std::function<void(shell::App&)>& before_run = {});

  // Waits until the start screen lists its targets (the spinner is gone).
  static bool wait_for_targets(shell::Window& w);
  // Waits for the start screen's targets, picks `root` as another folder
  // and presses start.
  static ::testing::AssertionResult start_scan(shell::Window& w, const std::string& root);
  // Waits until the page's store holds the finished scan of `root`; its
  // state goes to `state` when given.
  static ::testing::AssertionResult wait_scanned(shell::Window& w, const std::string& root,
                                                 shell::Json* state = nullptr);

  std::shared_ptr<api::Api> api_;
  // The facade's AI service; by default the build's endpoint and token file.
  ai::provider::Settings ai_service_;
  std::shared_ptr<test::FakeProvider> provider_ = std::make_shared<test::FakeProvider>();
  // Builds the analytics object in place of the fake provider's, when set.
  std::function<std::shared_ptr<analytics::Analytics>(shell::App&)> analytics_;
};

}  // namespace gui
