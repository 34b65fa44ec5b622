// Drives a real shell::App inside a test: a private data folder, a context
// built around the test page's asset table, and helpers that run the GTK
// loop until a page answers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "page_driver.h"
#include "shell/shell.h"
#include "support/temp_dir.h"

namespace gui_test_page {
std::span<const shell::AssetEntry> entries();
}

namespace gui {

// The context of the program with the test page's assets and no window
// created at start; the identifier stays "com.quillmere".
std::shared_ptr<const shell::Context> test_context();

// Inside the unprivileged run that the end-to-end test starts (its
// environment says so): registers the road's test and answers true.
bool register_unprivileged_road();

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

}  // namespace gui
