// The settings page in a real second window beside the main window: what the
// user picks there reaches the main window through the shell's events and
// the shared local storage, and Escape hides the window without ending it.
#include <cstdlib>
#include <functional>
#include <span>
#include <string>

#include "harness.h"

namespace gui {
namespace {

using shell::Json;
using namespace std::chrono_literals;

class SettingsWindowTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    // An ordinary build: the store's review link is not offered.
    unsetenv("APP_SANDBOX_CONTAINER_ID");
  }

  // Opens "main" and "settings" on an App configured by the program's
  // start-up, runs `body` with both; answers the exit status.
  int run_windows(const std::function<void(shell::Window&, shell::Window&)>& body) {
    return run_main([&](shell::App& a, shell::Window& main) {
      shell::Window& settings = open(a, "settings", "index.html?settings");
      EXPECT_TRUE(spin_until(
          [&] { return run_js(settings, "return document.querySelector('.settings-window') !== null;") == "true"; },
          30s));
      EXPECT_TRUE(spin_until(
          [&] { return run_js(main, "return document.querySelector('.main-window') !== null;") == "true"; },
          30s));
      if (!::testing::Test::HasFailure()) body(main, settings);
    });
  }

  static std::string theme(shell::Window& w) {
    return run_js(w, "return document.documentElement.dataset.theme;");
  }
};

TEST_F(SettingsWindowTest, InTheShellTheScreenHasNoBrowserTitleAndOffersShareAndSupport) {
  const int status = run_windows([&](shell::Window&, shell::Window& settings) {
    EXPECT_EQ(run_js(settings, "return document.querySelector('.settings-browser-title') === null;"), "true");
    // is_sandboxed answers asynchronously; give it the chance to add a row.
    spin_for(300ms);
    EXPECT_EQ(Json::parse(run_js(settings,
                                 "return [...document.querySelectorAll('.settings-action .settings-label')]"
                                 ".map((e) => e.textContent);")),
              Json::parse(R"(["Share app","Contact support","Terms of Service","Privacy Policy"])"));
    EXPECT_EQ(run_js(settings, "return document.querySelector('.settings-version').textContent;"),
              Json("Version 1.0.2").dump());
  });
  EXPECT_EQ(status, 0);
}

TEST_F(SettingsWindowTest, AThemeAndALanguageChosenThereReachTheMainWindow) {
  const int status = run_windows([&](shell::Window& main, shell::Window& settings) {
    const std::string start = theme(main);
    const std::string other = start == Json("dark").dump() ? "light" : "dark";
    const std::string button = other == "dark" ? "1" : "0";
    ASSERT_EQ(run_js(settings, "document.querySelectorAll('.settings-theme button')[" + button +
                                   "].click(); return true;"),
              "true");
    EXPECT_TRUE(spin_until([&] { return theme(main) == Json(other).dump(); }, 10s)) << theme(main);
    EXPECT_EQ(theme(settings), Json(other).dump());
    EXPECT_EQ(run_js(settings, "return document.querySelector('.settings-theme button[aria-pressed=true]')"
                               ".textContent;"),
              Json(other == "dark" ? "Dark" : "Light").dump());

    // The list's change as React sees a user's pick.
    ASSERT_EQ(run_js(settings, pick_language_script("de")), "true");
    EXPECT_TRUE(spin_until([&] { return run_js(main, "return document.documentElement.lang;") == "\"de\""; }, 10s));
    EXPECT_EQ(run_js(settings, "return document.documentElement.lang;"), "\"de\"");
    EXPECT_TRUE(spin_until(
        [&] { return run_js(settings, "return document.getElementById('settings-language').disabled;") == "false"; },
        10s));
  });
  EXPECT_EQ(status, 0);
}

TEST_F(SettingsWindowTest, EscapeHidesTheWindowAndThePageLivesOn) {
  const int status = run_windows([&](shell::Window&, shell::Window& settings) {
    ASSERT_TRUE(settings.is_visible());
    ASSERT_EQ(run_js(settings,
                     "window.__marker = 7;"
                     "document.querySelectorAll('.settings-action')[0].click();"
                     "return true;"),
              "true");
    // Share copies through the shell's clipboard and says so.
    EXPECT_TRUE(spin_until(
        [&] { return run_js(settings, "return document.querySelector('.settings-message')?.textContent ?? '';") ==
                     Json("Link copied").dump(); },
        10s));
    settings.eval("window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));");
    EXPECT_TRUE(spin_until([&] { return !settings.is_visible(); }, 10s));
    settings.show();
    EXPECT_TRUE(spin_until([&] { return settings.is_visible(); }, 10s));
    // The same page: its state survived, and the message went with the hiding.
    EXPECT_EQ(run_js(settings, "return window.__marker ?? null;"), "7");
    EXPECT_EQ(run_js(settings, "return document.querySelector('.settings-message') === null;"), "true");
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace gui
