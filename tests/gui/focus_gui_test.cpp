// Keyboard focus in the real windows (GTK + WebKitGTK): Tab past the last
// control of the results, or of the settings window, goes round to the
// first, and Shift+Tab past the first to the last, without a stop on nothing
// in between, where the key press would go to the window around the page.
#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "harness.h"

namespace gui {
namespace {

using shell::Json;
using namespace std::chrono_literals;

bool wait_page(shell::Window& w, const std::string& condition, std::chrono::milliseconds limit = 30s) {
  return spin_until([&] { return run_js(w, "return !!(" + condition + ");") == "true"; }, limit);
}

// The focused control's label or text; empty when focus is on nothing in
// the page (the body, or outside the web view).
std::string focused(shell::Window& w) {
  return Json::parse(run_js(w, R"(
    const el = document.activeElement;
    if (!document.hasFocus() || !el || el === document.body) return "";
    return el.getAttribute("aria-label") ?? el.dataset.path ?? el.textContent.trim();)"))
      .get<std::string>();
}

// From `last` (a script expression naming the window's last control), Tab
// goes once round every control back to it, and Shift+Tab the other way,
// never stopping on nothing. Keys go where a user's would: the window has
// the display's focus and the page has the window's.
void expect_round(shell::Window& w, const std::string& last) {
  w.focus();
  ASSERT_TRUE(spin_until([&] { return w.is_focused(); }, 10s));
  gtk_widget_grab_focus(GTK_WIDGET(w.web_view()));

  // Shift+Tab as the display server sends it: a key of its own
  // ("left tab") with Shift held.
  for (const guint key : {GDK_KEY_Tab, GDK_KEY_ISO_Left_Tab}) {
    const char* name = key == GDK_KEY_Tab ? "Tab" : "Shift+Tab";
    const auto mods = static_cast<GdkModifierType>(key == GDK_KEY_Tab ? 0 : GDK_SHIFT_MASK);
    ASSERT_EQ(run_js(w, last + ".focus(); return document.activeElement === " + last + ";"), "true");
    std::vector<std::string> stops;
    bool round = false;
    for (int i = 0; i < 40 && !round; ++i) {
      ASSERT_TRUE(press_key(w, key, mods));
      stops.push_back(focused(w));
      round = run_js(w, "return document.hasFocus() && document.activeElement === " + last + ";") == "true";
    }
    EXPECT_TRUE(round) << name << ": " << Json(stops).dump();
    EXPECT_EQ(std::count(stops.begin(), stops.end(), ""), 0) << name << ": " << Json(stops).dump();
    // Round the whole view, not back and forth on one control.
    EXPECT_GT(stops.size(), 3u) << name << ": " << Json(stops).dump();
  }
}

class FocusWindowTest : public ProgramTest {
 protected:
  test::TempDir dir_;
};

TEST_F(FocusWindowTest, TabGoesRoundTheResultsWithNoEmptyStop) {
  const std::string root = dir_.mkdir("picked");
  dir_.write("picked/logs/one.log", 300'000);
  dir_.write("picked/keep/two", 70'000);

  const int status = run_main([&](shell::App&, shell::Window& w) {
    gtk_window_resize(GTK_WINDOW(w.gtk_window()), 1100, 720);
    ASSERT_TRUE(wait_page(w, "window.innerWidth === 1100", 10s));
    ASSERT_TRUE(start_scan(w, root));
    ASSERT_TRUE(wait_scanned(w, root));
    // The breadcrumb's current folder is the view's last control once the
    // finished note, which goes by itself when nothing was unreadable, has
    // gone.
    const std::string last = "document.querySelector('.breadcrumb-current')";
    ASSERT_TRUE(wait_page(w, last));
    ASSERT_TRUE(wait_page(w, "!document.querySelector('.scan-toast')", 20s));

    expect_round(w, last);
  });
  EXPECT_EQ(status, 0);
}

TEST_F(FocusWindowTest, TabGoesRoundTheSettingsWindowWithNoEmptyStopInEnglishAndArabic) {
  const int status = run_main([&](shell::App& a, shell::Window&) {
    shell::Window& settings = open(a, "settings", "index.html?settings");
    const std::string done = "document.querySelector('.settings-footer button')";
    ASSERT_TRUE(wait_page(settings, done));
    // is_sandboxed answers asynchronously and may add a row.
    ASSERT_TRUE(wait_still(settings));
    {
      SCOPED_TRACE("English");
      expect_round(settings, done);
    }
    ASSERT_EQ(run_js(settings, pick_language_script("ar")), "true");
    ASSERT_TRUE(wait_page(settings, "document.documentElement.dir === 'rtl'"));
    ASSERT_TRUE(wait_still(settings));
    {
      SCOPED_TRACE("Arabic");
      expect_round(settings, done);
    }
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace gui
