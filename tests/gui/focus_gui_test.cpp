// Keyboard focus in the real windows (GTK + WebKitGTK): Tab past the last
// control of the results, or of the settings window, goes round to the
// first, and Shift+Tab past the first to the last, without a stop on nothing
// in between, where the key press would go to the window around the page;
// a language picked on the settings window's list keeps focus there.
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

// Gives the window the display's focus and the page the window's, so keys
// go where a user's would.
bool take_keys(shell::Window& w) {
  w.focus();
  if (!spin_until([&] { return w.is_focused(); }, 10s)) return false;
  gtk_widget_grab_focus(GTK_WIDGET(w.web_view()));
  return true;
}

// From `last` (a script expression naming the window's last control), Tab
// goes once round every control back to it, and Shift+Tab the other way,
// never stopping on nothing. Keys go where a user's would: the window has
// the display's focus and the page has the window's.
void expect_round(shell::Window& w, const std::string& last) {
  ASSERT_TRUE(take_keys(w));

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

// A language picked on the settings window's list by a real arrow key:
// while it is applied and sent to the other windows the list is unavailable,
// yet focus stays on it at every frame, and the next key picks the next
// language. From English ArrowDown, from Arabic (last in the list) ArrowUp.
TEST_F(FocusWindowTest, ALanguagePickedByKeyKeepsFocusOnTheSettingsListInEnglishAndArabic) {
  const int status = run_main([&](shell::App& a, shell::Window&) {
    shell::Window& settings = open(a, "settings", "index.html?settings");
    const std::string list = "document.getElementById('settings-language')";
    const std::string on_list = "document.hasFocus() && document.activeElement === " + list;
    const std::string settled = list + " && !" + list + ".disabled && !" + list + ".hasAttribute('aria-disabled')";
    ASSERT_TRUE(wait_page(settings, list));
    ASSERT_TRUE(wait_still(settings));
    // Counts the frames on which focus is anywhere but on the list.
    ASSERT_EQ(run_js(settings, R"(
      window.__offList = 0;
      const frame = () => {
        if (document.activeElement?.id !== "settings-language") window.__offList++;
        requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
      return true;)"),
              "true");
    ASSERT_TRUE(take_keys(settings));

    struct Round {
      const char* from;
      guint key;
      const char* first;
      const char* second;
    };
    for (const Round& r : {Round{"en", GDK_KEY_Down, "de", "es"}, Round{"ar", GDK_KEY_Up, "zh-Hans", "uk"}}) {
      SCOPED_TRACE(r.from);
      if (run_js(settings, "return document.documentElement.lang;") != Json(r.from).dump()) {
        ASSERT_EQ(run_js(settings, pick_language_script(r.from)), "true");
        ASSERT_TRUE(wait_page(settings, "document.documentElement.lang === '" + std::string(r.from) + "' && " + settled));
        ASSERT_TRUE(wait_still(settings));
      }
      ASSERT_EQ(run_js(settings, list + ".focus(); window.__offList = 0; return " + on_list + ";"), "true");
      for (const char* to : {r.first, r.second}) {
        ASSERT_TRUE(press_key(settings, r.key));
        ASSERT_TRUE(wait_page(settings, "document.documentElement.lang === '" + std::string(to) + "' && " + settled))
            << to << ": " << run_js(settings, "return document.documentElement.lang;");
        ASSERT_TRUE(wait_still(settings));
        EXPECT_EQ(run_js(settings, "return " + on_list + ";"), "true") << to;
        EXPECT_EQ(run_js(settings, "return window.__offList;"), "0") << to;
      }
    }
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace gui
