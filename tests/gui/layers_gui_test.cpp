// The cards and toasts over the results in the real window (GTK +
// WebKitGTK): the floor they keep below the breadcrumb resolves, and the
// drawn ones keep out of each other's way and off the focused control.
// The pictures go to build/screenshots/layers.
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ai_service_test.h"
#include "harness.h"
#include "support/https_server.h"
#include "support/temp_dir.h"
#include "updates/signing.h"
#include "updates/updates.h"

namespace gui {
namespace {

using shell::Json;
using namespace std::chrono_literals;
using namespace updates_test;

std::string q(const std::string& text) { return Json(text).dump(); }

bool wait_page(shell::Window& w, const std::string& condition, std::chrono::milliseconds limit = 30s) {
  return spin_until([&] { return run_js(w, "return !!(" + condition + ");") == "true"; }, limit);
}

// Gives the page `width` x `height`: the window around it is taller by its
// menu bar.
::testing::AssertionResult resize(shell::Window& w, int width, int height) {
  int window_width = 0;
  int window_height = 0;
  gtk_window_get_size(GTK_WINDOW(w.gtk_window()), &window_width, &window_height);
  const int extra = window_height - std::stoi(run_js(w, "return window.innerHeight;"));
  gtk_window_resize(GTK_WINDOW(w.gtk_window()), width, height + extra);
  if (!wait_page(w, "window.innerWidth === " + std::to_string(width) + " && window.innerHeight === " +
                        std::to_string(height), 10s)) {
    return ::testing::AssertionFailure() << "the page never became " << width << "x" << height;
  }
  return ::testing::AssertionSuccess();
}

// What is wrong with the layers now, as texts (empty: nothing), and which
// of them are drawn, once the page has drawn two frames since the last
// change: the floor that script reads (`--floating-top`) is a resolved
// length 8 px below the breadcrumb (only a property registered as a length
// reads resolved; otherwise the engine hands script the calc() text, which
// reads as 0); no drawn layer reaches above the
// breadcrumb's end, meets another drawn layer, or covers the focused
// control; and focus is on something.
Json check_layers(shell::Window& w) {
  return Json::parse(run_js(w, R"(
    await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
    const meet = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    const problems = [];
    const floor = getComputedStyle(document.documentElement).getPropertyValue('--floating-top').trim();
    const crumbs = document.querySelector('.breadcrumb').getBoundingClientRect();
    if (!/^[0-9.]+px$/.test(floor) || Math.abs(parseFloat(floor) - (crumbs.bottom + 8)) > 0.5) {
      problems.push(`the floor reads "${floor}"; the breadcrumb ends at ${crumbs.bottom}`);
    }
    const drawn = [...document.querySelectorAll('[data-floating]')]
      .filter((el) => getComputedStyle(el).visibility !== 'hidden')
      .map((el) => ({name: el.dataset.floating, el, box: el.getBoundingClientRect()}));
    for (const [i, a] of drawn.entries()) {
      if (a.box.top < crumbs.bottom) problems.push(`${a.name} reaches ${a.box.top}, above the breadcrumb's end`);
      for (const b of drawn.slice(i + 1)) if (meet(a.box, b.box)) problems.push(`${a.name} meets ${b.name}`);
    }
    const focused = document.activeElement;
    if (!document.hasFocus() || !focused || focused === document.body) {
      problems.push('focus is on nothing');
    } else {
      const at = focused.getBoundingClientRect();
      for (const l of drawn) {
        if (!l.el.contains(focused) && meet(l.box, at)) problems.push(`${l.name} covers the focused ${focused.className}`);
      }
    }
    return {problems, drawn: drawn.map((l) => l.name)};)"));
}

class LayersWindowTest : public AiServiceTest {
 protected:
  LayersWindowTest() : AiServiceTest("layers", "layers-t0ken") {}
};

TEST_F(LayersWindowTest, TheLayersKeepBelowTheBreadcrumbAndOutOfEachOthersWayAtEverySize) {
  const std::string root = dir_.mkdir("picked");
  dir_.write("picked/logs/one.log", 300'000);
  dir_.write("picked/keep/two", 70'000);
  dir_.write("picked/cache/three", 40'000);
  const std::string logs = root + "/logs";
  const std::string row = ".contents-row[data-path=" + q(logs) + "]";

  // A newer release signed with the build's key, and the service's answer.
  const Key key = Key::generate(dir_.path(), "release");
  const std::string package = dir_ / "quillmere-9.0.0.AppImage";
  write_text(package, "new");
  const Json manifest = {
      {"version", "9.0.0"},
      {"platforms",
       {{"linux-x86_64",
         {{"url", server_.url("/pkg")},
          {"signature", base64(key.sign(package, "version:9.0.0 file:quillmere-9.0.0.AppImage"))}}}}}};
  server_.get("/updates/latest.json", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(manifest.dump(), "application/json");
  });
  const Json answer = {
      {"profile", "openai-luna"},
      {"prompt_version", 12},
      {"result",
       {{"answers", Json::array({{{"i", 0}, {"what", "Build logs."}, {"category", "build"}, {"remove_in", ""}}})}}}};
  server_.reply("/v1/explain", {200, answer.dump()});
  // The program's self-updater trusting the loopback server; stored before
  // start-up, whose own is then left out.
  const auto updater = [&](shell::App& app) {
    updates::Updates::Options options;
    options.updater =
        updates::Updater{server_.url("/updates/latest.json"), key.pub_base64, "1.0.0", ca_.ca_file};
    ASSERT_TRUE(app.manage(std::make_shared<updates::Updates>(std::move(options))));
  };

  const int status = run_main([&](shell::App&, shell::Window& w) {
    ASSERT_TRUE(resize(w, 1100, 560));
    ASSERT_TRUE(start_scan(w, root));
    ASSERT_TRUE(wait_scanned(w, root));
    w.focus();
    ASSERT_TRUE(spin_until([&] { return w.is_focused(); }, 10s));
    gtk_widget_grab_focus(GTK_WIDGET(w.web_view()));

    // The update card, the explanation of a row, and that row marked: the
    // trash bar.
    ASSERT_TRUE(wait_page(w, "document.querySelector('.update-card')", 30s));
    ASSERT_TRUE(wait_page(w, "document.querySelector(" + q(row) + ")"));
    ASSERT_EQ(run_js(w, "document.querySelector(" + q(row) + ").focus(); return true;"), "true");
    const std::string explain = row + " button[aria-label=\"What is this?\"]";
    ASSERT_TRUE(wait_page(w, "document.querySelector(" + q(explain) + ")", 10s));
    ASSERT_EQ(run_js(w, "document.querySelector(" + q(explain) + ").click(); return true;"), "true");
    ASSERT_TRUE(wait_page(w, "document.querySelector('.ai-panel .ai-card')?.getAttribute('aria-busy') === 'false'"));
    ASSERT_EQ(run_js(w, "document.querySelector(" + q(row) + ").focus(); return true;"), "true");
    ASSERT_EQ(run_js(w, "document.querySelector(" + q(row + " .mark-button") + ").click(); return true;"), "true");
    ASSERT_TRUE(wait_page(w, "document.querySelector('.trash-bar')", 10s));

    // Tab round the view with all three up: after every press focus is on
    // something that no layer covers.
    EXPECT_TRUE(wait_still(w));
    ASSERT_EQ(run_js(w, "document.querySelector(" + q(row) + ").focus(); return true;"), "true");
    bool round = false;
    std::vector<std::string> stops;
    for (int i = 0; i < 60 && !round; ++i) {
      ASSERT_TRUE(press_key(w, GDK_KEY_Tab));
      const Json found = check_layers(w);
      stops.push_back(Json::parse(run_js(w, "const el = document.activeElement;"
                                            "return el?.getAttribute('aria-label') ?? el?.textContent.trim() ?? '';"))
                          .get<std::string>());
      EXPECT_EQ(found["problems"], Json::array()) << "at " << stops.back() << ": " << found.dump();
      round = run_js(w, "return document.activeElement === document.querySelector(" + q(row) + ");") == "true";
    }
    EXPECT_TRUE(round) << Json(stops).dump();
    // The walk went through the layers, not round the results alone.
    const std::string walked = Json(stops).dump();
    for (const char* part : {"Move to Trash", "Show in file manager", "Download"}) {
      EXPECT_NE(walked.find(part), std::string::npos) << part << ": " << walked;
    }

    struct Size {
      int width, height;
    };
    for (const Size size : {Size{1100, 560}, Size{760, 560}, Size{1100, 400}, Size{640, 400}}) {
      const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
      SCOPED_TRACE(name);
      ASSERT_TRUE(resize(w, size.width, size.height));
      EXPECT_TRUE(wait_still(w));
      const Json found = check_layers(w);
      EXPECT_EQ(found["problems"], Json::array()) << found.dump();
      snapshot(w, "layers-" + name + ".png");
      if (size.width == 1100 && size.height == 560) {
        // Room for all three: the checks above are not met by all but one
        // stepping aside.
        for (const char* layer : {"trash-bar", "explain-panel", "update-card"}) {
          EXPECT_NE(found["drawn"].dump().find(layer), std::string::npos) << layer << ": " << found.dump();
        }
      }
    }
  }, updater);
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace gui
