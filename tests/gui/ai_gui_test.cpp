// "What is this?" in the real window: the program's start-up with its AI
// service pointed at a loopback HTTPS server, a real folder scanned, the
// question asked from its contents row, and the server's answer in the card.
// The pictures go to build/screenshots/ai.
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "ai_service_test.h"
#include "harness.h"
#include "lib/logging.h"
#include "support/https_server.h"
#include "support/scoped_logging.h"
#include "support/temp_dir.h"

namespace gui {
namespace {

using shell::Json;
using namespace std::chrono_literals;

constexpr const char* kToken = "gui-t0ken-5f1c9a";
constexpr const char* kWhat = "Build logs the picked project keeps; nothing needs them to run.";

// The program's log, every level, in a file while the capture lives; the
// logging the process had comes back before the file closes.
class WholeLog {
 public:
  explicit WholeLog(const std::string& path) : path_(path), out_(std::fopen(path.c_str(), "w")) {
    EXPECT_NE(out_, nullptr) << path;
    lib::LogSettings settings;
    settings.filter.default_level = spdlog::level::trace;
    settings.color = false;
    EXPECT_TRUE(lib::install_logger(settings, out_.get()));
  }

  std::string text() const {
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  struct CloseFile {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };

  std::string path_;
  std::unique_ptr<std::FILE, CloseFile> out_;
  // Ends before `out_` closes.
  test::ScopedLogging restored_;
};

std::string q(const std::string& text) { return Json(text).dump(); }

bool wait_page(shell::Window& w, const std::string& condition, std::chrono::milliseconds limit = 30s) {
  return spin_until([&] { return run_js(w, "return !!(" + condition + ");") == "true"; }, limit);
}

// Resizes the window and waits until the page has the new width.
::testing::AssertionResult resize(shell::Window& w, int width, int height) {
  gtk_window_resize(GTK_WINDOW(w.gtk_window()), width, height);
  if (!wait_page(w, "window.innerWidth === " + std::to_string(width), 10s)) {
    return ::testing::AssertionFailure() << "the page never became " << width << " px wide";
  }
  return ::testing::AssertionSuccess();
}

// The panel's and the chart pane's boxes, side by side.
Json boxes(shell::Window& w) {
  return Json::parse(run_js(w, R"(
    const box = (el) => { const r = el.getBoundingClientRect(); return {left: r.left, right: r.right}; };
    return {panel: box(document.querySelector('.ai-panel')),
            pane: box(document.querySelector('.chart-pane')),
            viewport: window.innerWidth};)"));
}

class AiWindowTest : public AiServiceTest {
 protected:
  AiWindowTest() : AiServiceTest("ai", kToken) {}
};

TEST_F(AiWindowTest, WhatIsThisOnAScannedFolderShowsTheServicesAnswer) {
  const std::string root = dir_.mkdir("picked");
  dir_.write("picked/logs/one.log", 300'000);
  dir_.write("picked/keep/two", 70'000);
  const std::string logs = root + "/logs";
  const Json answer = {{"profile", "openai-luna"},
                       {"prompt_version", 12},
                       {"result",
                        {{"answers", Json::array({{{"i", 0},
                                                   {"what", kWhat},
                                                   {"category", "build"},
                                                   {"remove_in", ""}}})}}}};
  server_.reply("/v1/explain", {200, answer.dump()});
  WholeLog log(dir_ / "program.log");

  const int status = run_main([&](shell::App&, shell::Window& w) {
    ASSERT_TRUE(resize(w, 1100, 720));
    ASSERT_TRUE(start_scan(w, root));
    ASSERT_TRUE(wait_scanned(w, root));
    // With a service the back end says so, and the Suggestions tab shows.
    ASSERT_TRUE(wait_page(w, "[...document.querySelectorAll('.sidebar-tab')]"
                             ".some((t) => t.textContent.includes('Suggestions'))"));

    // The row's "What is this?" shows while the row is the active one.
    const std::string row = ".contents-row[data-path=" + q(logs) + "]";
    ASSERT_TRUE(wait_page(w, "document.querySelector(" + q(row) + ")"));
    ASSERT_EQ(run_js(w, "document.querySelector(" + q(row) + ").focus(); return true;"), "true");
    const std::string button = row + " button[aria-label=\"What is this?\"]";
    ASSERT_TRUE(wait_page(w, "document.querySelector(" + q(button) + ")", 10s));
    ASSERT_EQ(run_js(w, "document.querySelector(" + q(button) + ").click(); return true;"), "true");

    const std::string card = ".ai-panel .ai-card[data-path=" + q(logs) + "]";
    ASSERT_TRUE(wait_page(w, "document.querySelector(" + q(card) + ")?.getAttribute('aria-busy') === 'false'"));
    const std::string shown = run_js(w, "return document.querySelector(" + q(card) + ").textContent;");
    EXPECT_NE(shown.find(kWhat), std::string::npos) << shown;
    EXPECT_NE(shown.find("logs"), std::string::npos) << shown;
    EXPECT_EQ(run_js(w, "return document.querySelector('.ai-panel [role=alert]') === null;"), "true");
    snapshot(w, "ai-card.png");

    // A narrow window: the card stays over the chart, off the sidebar.
    ASSERT_TRUE(resize(w, 760, 640));
    ASSERT_TRUE(wait_page(w, "(() => { const p = document.querySelector('.ai-panel').getBoundingClientRect();"
                             "return p.right <= window.innerWidth - 12; })()", 10s));
    const Json at = boxes(w);
    EXPECT_GE(at["panel"]["left"].get<double>(), at["pane"]["left"].get<double>() + 12) << at.dump();
    EXPECT_LE(at["panel"]["right"].get<double>(), at["pane"]["right"].get<double>() - 12) << at.dump();
    snapshot(w, "ai-card-narrow.png");

    EXPECT_EQ(run_js(w, "return document.documentElement.outerHTML.includes(" + q(kToken) + ");"), "false");
  });
  EXPECT_EQ(status, 0);

  // One explanation asked, with the token; the availability question the
  // page asked after the scan answered from this machine alone.
  const auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(server_.requests(), 1);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/v1/explain");
  const auto auth = seen[0].headers.find("authorization");
  ASSERT_NE(auth, seen[0].headers.end());
  EXPECT_EQ(auth->second, std::string("Bearer ") + kToken);
  EXPECT_EQ(seen[0].body.find(kToken), std::string::npos);

  // The capture held the program's own records, at every level; none of
  // them carries the token.
  const std::string logged = log.text();
  EXPECT_NE(logged.find("quillmere::"), std::string::npos) << logged;
  EXPECT_EQ(logged.find(kToken), std::string::npos) << logged;
}

}  // namespace
}  // namespace gui
