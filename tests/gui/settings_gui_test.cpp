// The application menu and the settings window in the real shell, set up by
// the program's own start-up: what the menu bar shows, relabelling from a
// page, the menu's events, the editing commands and the one settings window.
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <span>
#include <string>
#include <vector>

#include "api/api.h"
#include "harness.h"
#include "lib/startup.h"
#include "locale_texts.h"
#include "settings/settings.h"
#include "updates/updates.h"
#include "support/fake_analytics.h"

using namespace std::chrono_literals;

namespace gui_app_page {
std::span<const shell::AssetEntry> entries();
}

namespace gui {
namespace {

using shell::Json;

// One line of a shown menu: its text, or "---" for a separator, followed by
// its shortcut in brackets when it has one.
using ShownMenu = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Finds the menu bar by assuming the window's one child is a box whose first child is a
// GtkMenuBar; any other layout gives nullptr. The list from gtk_container_get_children is freed
// here, but the widgets in it are not owned and stay alive.
GtkWidget* menu_bar_of(shell::Window& w) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(w.gtk_window()));
  if (child == nullptr || !GTK_IS_BOX(child)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(child));
  GtkWidget* bar = children && GTK_IS_MENU_BAR(children->data) ? GTK_WIDGET(children->data)
                                                               : nullptr;
  g_list_free(children);
  return bar;
}

// Reads the text of the item's label child, or "?" when the child is not a label. For an
// accelerator label with a key set, GTK's own rendering of the shortcut is added in brackets. For
// example, z with the control mask gives "Undo [Ctrl+Z]", and with Shift as well it gives "Redo
// [Shift+Ctrl+Z]", which is the form kEditLines expects.
std::string shown_text(GtkWidget* item) {
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
  if (label == nullptr || !GTK_IS_LABEL(label)) return "?";
  std::string text = gtk_label_get_text(GTK_LABEL(label));
  if (GTK_IS_ACCEL_LABEL(label)) {
    guint key = 0;
    GdkModifierType mods{};
    gtk_accel_label_get_accel(GTK_ACCEL_LABEL(label), &key, &mods);
    if (key != 0) {
      // gtk_accelerator_get_label returns a newly allocated string, so it is freed once it has
      // been copied.
      gchar* name = gtk_accelerator_get_label(key, mods);
      text += std::string(" [") + name + "]";
      g_free(name);
    }
  }
  return text;
}

// The menu bar as the user sees it: visible entries only.
ShownMenu shown_menu(shell::Window& w) {
  // An empty result means no menu bar was found, so comparing it with an expected ShownMenu fails
  // instead of crashing.
  ShownMenu out;
  GtkWidget* bar = menu_bar_of(w);
  if (bar == nullptr) return out;
  GList* tops = gtk_container_get_children(GTK_CONTAINER(bar));
  for (GList* t = tops; t != nullptr; t = t->next) {
    GtkWidget* top = GTK_WIDGET(t->data);
    // A hidden top-level entry is left out along with all its lines, so a menu the shell hides
    // compares the same as one that is not there.
    if (!gtk_widget_get_visible(top)) continue;
    std::vector<std::string> lines;
    // A top-level entry without a submenu still appears, with an empty list of lines.
    if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(top))) {
      GList* items = gtk_container_get_children(GTK_CONTAINER(sub));
      for (GList* i = items; i != nullptr; i = i->next) {
        GtkWidget* item = GTK_WIDGET(i->data);
        if (!gtk_widget_get_visible(item)) continue;
        lines.push_back(GTK_IS_SEPARATOR_MENU_ITEM(item) ? "---" : shown_text(item));
      }
      g_list_free(items);
    }
    out.emplace_back(shown_text(top), std::move(lines));
  }
  g_list_free(tops);
  return out;
}

std::string menu_label(shell::Window& w, const std::string& top, std::size_t index) {
  for (const auto& [title, lines] : shown_menu(w)) {
    if (title == top && index < lines.size()) return lines[index];
  }
  return "<none>";
}

// Activates the application's "menu" action with the entry id as its string parameter, the same
// target that "app.menu::settings" names for Ctrl+comma. Any string is accepted here, including
// ids that no entry has.
void choose(shell::App& app, const std::string& id) {
  g_action_group_activate_action(G_ACTION_GROUP(app.gtk_application()), "menu",
                                 g_variant_new_string(id.c_str()));
}

// Before a page has a URI, this gives "" instead of passing a null pointer to std::string.
std::string page_uri(shell::Window& w) {
  const char* uri = webkit_web_view_get_uri(w.web_view());
  return uri ? uri : "";
}

// Saves what the screen shows, for a person to look at.
void save_screenshot(const std::string& name) {
  // Captures the whole root window, so anything else on the display appears in the picture too.
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                               gdk_window_get_height(root));
  // ASSERT_NE in a void function only returns from this function, so a failed capture skips the
  // save but lets the test go on.
  ASSERT_NE(shot, nullptr);
  // The scratch directory may not exist yet, so it is created before writing to it.
  g_mkdir_with_parents(QUILLMERE_TEST_SCRATCH, 0755);
  const std::string path = std::string(QUILLMERE_TEST_SCRATCH) + "/" + name;
  EXPECT_TRUE(gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr)) << path;
  g_object_unref(shot);
}

// Runs tests through the program's real start-up (lib::configure, then lib::setup) instead of the
// bare router. Analytics events go to provider_, where screens_viewed counts them.
class SettingsTest : public ShellTest {
 protected:
  // An App configured by the program's start-up with "main" on the test
  // page; answers the exit status.
  int run_started(const std::function<void(shell::App&)>& body, bool sandboxed = false) {
    // A fresh Api is made on every call, so each round of a loop of runs starts from clean state.
    api_ = api::Api::create();
    shell::App app(context_ ? context_ : test_context(), 2);
    lib::Options options;
    // Analytics are built to record into provider_, which is how screen views become visible to
    // screens_viewed.
    options.analytics = [this](shell::App&) { return test::enabled_analytics({provider_}); };
    options.crash_hook = false;
    options.sandboxed = sandboxed;
    // configure runs before app.run() and setup runs once the app is ready and "main" is open.
    // body sees the fully set-up app, and request_exit(0) ends the run after body returns.
    lib::configure(app, api_, options);
    app.on_ready([&](shell::App& a) {
      open(a, "main");
      lib::setup(a, api_, options);
      body(a);
      a.request_exit(0);
    });
    const int status = app.run();
    // Listeners are detached after the loop has ended, so a later run in the same test starts
    // without them.
    lib::detach_listeners(app);
    return status;
  }

  // The name and arguments are embedded as JSON literals, so quotes in them are escaped. The
  // answer is run_js's text: the JSON of the result, or "!" followed by the error.
  std::string invoke(shell::Window& w, const std::string& name, const Json& args = Json::object()) {
    return run_js(w, "return await window.__QUILLMERE_IPC__.invoke(" + Json(name).dump() + ", " +
                         args.dump() + ");");
  }

  // Views of the settings screen; the main window records its own screens
  // (start, results) beside them.
  int screens_viewed() const {
    // Only screen_viewed events for the settings screen are counted. Each one must carry exactly
    // {"screen":"settings"} as its properties, so any extra property fails the test where it is
    // counted.
    int n = 0;
    for (const auto& e : provider_->events()) {
      if (e["name"] != "screen_viewed" || e["properties"].value("screen", "") != "settings") continue;
      EXPECT_EQ(e["properties"].dump(), R"({"screen":"settings"})");
      ++n;
    }
    return n;
  }

  std::shared_ptr<api::Api> api_;
  std::shared_ptr<test::FakeProvider> provider_ = std::make_shared<test::FakeProvider>();
  std::shared_ptr<const shell::Context> context_;  // the test page's when unset
};

// These are the nine visible Edit lines in order, separators shown as "---". Index 8 is the
// settings entry, which the relabelling tests read.
const std::vector<std::string> kEditLines{
    "Undo [Ctrl+Z]", "Redo [Shift+Ctrl+Z]", "---",   "Cut [Ctrl+X]",          "Copy [Ctrl+C]",
    "Paste [Ctrl+V]", "Select All [Ctrl+A]", "---", "Settings\u2026 [Ctrl+,]"};

TEST_F(SettingsTest, TheMenuBarShowsEditAndHelpWithTheProgramsEntries) {
  // An update endpoint is configured so that the Help menu has its update entry.
  context_ = with_update_endpoint(test_context());
  run_started([&](shell::App& app) {
    shell::Window& main = *app.window("main");
    EXPECT_EQ(shown_menu(main),
              (ShownMenu{{"Edit", kEditLines}, {"Help", {"Check for updates\u2026"}}}));

    // The model keeps the separator under the update entry; nothing follows
    // it yet, so the menu draws none.
    shell::Menu model = settings::menu(app, true).value();
    ASSERT_NE(model.find("Help"), nullptr);
    ASSERT_EQ(model.find("Help")->items.size(), 2u);
    EXPECT_EQ(model.find("Help")->items[0].id, "check-for-updates");
    EXPECT_EQ(model.find("Help")->items[1].kind, shell::MenuItem::Kind::Separator);
    const auto& edit = model.find("Edit")->items;
    EXPECT_EQ(edit.back().id, "settings");
    EXPECT_EQ(edit[edit.size() - 2].kind, shell::MenuItem::Kind::Separator);

    // Ctrl+comma is bound to the entry; the editing shortcuts stay the page's.
    gchar** accels =
        gtk_application_get_accels_for_action(app.gtk_application(), "app.menu::settings");
    ASSERT_NE(accels, nullptr);
    ASSERT_NE(accels[0], nullptr);
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(accels[0], &key, &mods);
    EXPECT_EQ(key, static_cast<guint>(GDK_KEY_comma));
    EXPECT_EQ(mods, GDK_CONTROL_MASK);
    EXPECT_EQ(accels[1], nullptr);
    g_strfreev(accels);
    // The listed descriptions are the actions that have accelerators. No "win.edit" action may
    // have one, so Ctrl+C, Ctrl+V and the rest reach the web page.
    gchar** actions = gtk_application_list_action_descriptions(app.gtk_application());
    for (gchar** a = actions; *a != nullptr; ++a) {
      EXPECT_FALSE(std::string_view(*a).starts_with("win.edit")) << *a;
    }
    g_strfreev(actions);

    ASSERT_NE(app.state<settings::SettingsMenu>(), nullptr);
    ASSERT_NE(app.state<settings::UpdatesMenu>(), nullptr);

    // Open each menu and keep a picture of it.
    GtkWidget* bar = menu_bar_of(main);
    GList* tops = gtk_container_get_children(GTK_CONTAINER(bar));
    int n = 0;
    for (GList* t = tops; t != nullptr; t = t->next) {
      // Each top-level menu is opened in turn and must be mapped before its picture is taken. It
      // is closed again before the next one opens, so only one menu is in each picture.
      gtk_menu_shell_select_item(GTK_MENU_SHELL(bar), GTK_WIDGET(t->data));
      GtkWidget* menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(t->data));
      EXPECT_TRUE(spin_until([&] { return menu != nullptr && gtk_widget_get_mapped(menu); }, 10s));
      // Pending events are drained so the menu is drawn before the capture. The result is ignored
      // because a busy loop only delays the picture.
      spin_until([] { return !gtk_events_pending(); }, 2s);  // drawn before the picture
      save_screenshot("menu-bar-" + std::to_string(n++) + ".png");
      gtk_menu_shell_deactivate(GTK_MENU_SHELL(bar));
    }
    g_list_free(tops);
    // Exactly two top-level menus, Edit and Help, are opened.
    EXPECT_EQ(n, 2);
  });
}

TEST_F(SettingsTest, WithoutAnUpdaterNoWindowOffersACheckForUpdates) {
  // A sandboxed build, and one built without an update endpoint.
  for (const bool sandboxed : {true, false}) {
    SCOPED_TRACE(sandboxed ? "sandboxed" : "no endpoint");
    // The sandboxed round keeps the endpoint and the other round has none. Both must end with no
    // updater, which shows that either condition alone removes it.
    context_ = sandboxed ? with_update_endpoint(test_context()) : test_context();
    run_started(
        [&](shell::App& app) {
          shell::Window& main = *app.window("main");
          EXPECT_FALSE(app.state<updates::Updates>()->updater());
          // "Help" would be empty, so it is not shown at all.
          EXPECT_EQ(shown_menu(main), (ShownMenu{{"Edit", kEditLines}}));
          EXPECT_EQ(app.state<settings::UpdatesMenu>(), nullptr);
          // Relabelling still answers null when there is no update entry, and the updates title is
          // simply not applied.
          EXPECT_EQ(invoke(main, "update_settings_menu",
                           {{"title", "Réglages"}, {"menuTitle", "Réglages…"},
                            {"updatesTitle", "Rechercher des mises à jour…"}}),
                    "null");
          EXPECT_EQ(menu_label(main, "Edit", 8), "Réglages… [Ctrl+,]");
          // The relabel must not bring back a hidden Help menu.
          EXPECT_EQ(shown_menu(main).size(), 1u);
          // The settings window's menu bar is the same.
          choose(app, "settings");
          ASSERT_TRUE(spin_until([&] { return app.window("settings") != nullptr; }, 10s));
          EXPECT_EQ(shown_menu(*app.window("settings")), shown_menu(main));
        },
        sandboxed);
  }
}

TEST_F(SettingsTest, APageRelabelsTheEntriesAndTheSettingsWindow) {
  context_ = with_update_endpoint(test_context());
  run_started([&](shell::App& app) {
    shell::Window& main = *app.window("main");
    // Before the window exists: only the menu changes.
    EXPECT_EQ(invoke(main, "update_settings_menu",
                     {{"title", "Einstellungen"},
                      {"menuTitle", "Einstellungen…"},
                      {"updatesTitle", "Nach Updates suchen…"}}),
              "null");
    // Relabelling before the settings window exists does not create it.
    EXPECT_EQ(app.window("settings"), nullptr);
    EXPECT_EQ(menu_label(main, "Edit", 8), "Einstellungen… [Ctrl+,]");
    EXPECT_EQ(menu_label(main, "Help", 0), "Nach Updates suchen…");

    // A window made after the last call has the default title until the next.
    EXPECT_EQ(invoke(main, "open_settings"), "null");
    shell::Window* settings = app.window("settings");
    ASSERT_NE(settings, nullptr);
    // The earlier relabel set only the menu texts, so a window made after it still has the default
    // title.
    EXPECT_EQ(settings->title(), "Settings");

    // Without an updates title the update entry keeps its text; texts are
    // shown as given, underscores included.
    EXPECT_EQ(invoke(main, "update_settings_menu",
                     {{"title", "Réglages"}, {"menuTitle", "Ré_glages…"}, {"updatesTitle", nullptr}}),
              "null");
    EXPECT_EQ(settings->title(), "Réglages");
    EXPECT_EQ(menu_label(main, "Edit", 8), "Ré_glages… [Ctrl+,]");
    EXPECT_EQ(menu_label(main, "Help", 0), "Nach Updates suchen…");
    // Every window's menu bar shows the same texts.
    EXPECT_EQ(menu_label(*settings, "Edit", 8), "Ré_glages… [Ctrl+,]");
    // The relabelled entry still opens the window.
    settings->close();
    spin_until([&] { return !settings->is_visible(); }, 10s);
    ASSERT_FALSE(settings->is_visible());
    choose(app, "settings");
    EXPECT_TRUE(spin_until([&] { return settings->is_visible(); }, 10s));
  });
}

TEST_F(SettingsTest, TheSettingsWindowIsOneWindowShownAgainAndCounted) {
  run_started([&](shell::App& app) {
    choose(app, "settings");
    ASSERT_TRUE(spin_until([&] { return app.window("settings") != nullptr; }, 10s));
    shell::Window* settings = app.window("settings");
    ASSERT_TRUE(wait_loaded(*settings));
    EXPECT_EQ(settings->title(), "Settings");
    // The settings window loads the index page with the query "settings".
    EXPECT_EQ(page_uri(*settings), "quillmere://localhost/index.html?settings");
    // The window's size is applied asynchronously, so it is polled until it reaches 490x760.
    EXPECT_TRUE(spin_until([&] { return settings->inner_size() == std::pair(490, 760); }, 10s))
        << settings->inner_size().first << "x" << settings->inner_size().second;
    EXPECT_EQ(screens_viewed(), 1);

    // Chosen again: the same window, counted again.
    choose(app, "settings");
    // Choosing the entry while the window is shown still records a view. The wait lets that event
    // arrive before counting.
    spin_until([&] { return screens_viewed() == 2; }, 10s);
    EXPECT_EQ(app.window("settings"), settings);
    EXPECT_EQ(app.window_labels(), (std::vector<std::string>{"main", "settings"}));
    EXPECT_EQ(screens_viewed(), 2);

    // Closed, it is only hidden; chosen again it comes back, page and all.
    ASSERT_TRUE(run_js(*settings, "window.kept = 42; return true;") == "true");
    settings->close();
    spin_until([&] { return !settings->is_visible(); }, 10s);
    EXPECT_FALSE(settings->is_visible());
    EXPECT_EQ(invoke(*app.window("main"), "open_settings"), "null");
    EXPECT_EQ(app.window("settings"), settings);
    EXPECT_TRUE(settings->is_visible());
    EXPECT_EQ(run_js(*settings, "return window.kept;"), "42");
    EXPECT_EQ(screens_viewed(), 3);

    // It cannot be made smaller than its minimum.
    gtk_window_resize(GTK_WINDOW(settings->gtk_window()), 100, 100);
    spin_for(300ms);
    EXPECT_GE(settings->inner_size().first, 360);
    EXPECT_GE(settings->inner_size().second, 610);
  });
}

TEST_F(SettingsTest, AFailedShowRecordsNothing) {
  // An App that never ran cannot make windows.
  shell::App app(test_context(), 1);
  shell::set_main_thread();
  app.manage(test::enabled_analytics({provider_}));
  // Both show and open_settings fail with the same message. No analytics event may be recorded for
  // an attempt that failed.
  const auto shown = settings::show(app);
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error().display(), "the application is not running");
  EXPECT_EQ(settings::open_settings(app),
            std::unexpected(std::string("the application is not running")));
  EXPECT_TRUE(provider_->events().empty());
}

TEST_F(SettingsTest, CheckForUpdatesIsSentToMainOnly) {
  context_ = with_update_endpoint(test_context());
  run_started([&](shell::App& app) {
    shell::Window& main = *app.window("main");
    choose(app, "settings");
    ASSERT_TRUE(spin_until([&] { return app.window("settings") != nullptr; }, 10s));
    shell::Window& other = *app.window("settings");
    ASSERT_TRUE(wait_loaded(other));
    const std::string listen =
        "window.heard = [];"
        "await window.shellApi.listen('check-for-updates', (e) => window.heard.push(e.payload));"
        "return true;";
    // Each page's shellApi can appear after the page starts loading, so each is polled for up to
    // 30s before its listener is added.
    for (shell::Window* w : {&main, &other}) {
      ASSERT_TRUE(spin_until(
          [&] { return run_js(*w, "return typeof window.shellApi;") == R"("object")"; }, 30s));
      ASSERT_EQ(run_js(*w, listen), "true");
    }
    // The event reaches main with a null payload, so main's list becomes [null].
    choose(app, "check-for-updates");
    EXPECT_TRUE(spin_until([&] { return run_js(main, "return window.heard;") == "[null]"; }, 10s));
    // The wait gives a delivery to the settings window time to arrive, so an empty list there is
    // meaningful.
    spin_for(200ms);
    EXPECT_EQ(run_js(other, "return window.heard;"), "[]");
    // An id with no entry is accepted and changes nothing.
    choose(app, "no-such-entry");  // nothing happens
    spin_for(200ms);
    EXPECT_EQ(run_js(main, "return window.heard;"), "[null]");
  });
}

TEST_F(SettingsTest, EditCommandsActOnTheWindowsPage) {
  run_started([&](shell::App& app) {
    shell::Window& main = *app.window("main");
    // The window is presented and its web view focused so that editing commands act on the focused
    // input.
    gtk_window_present(GTK_WINDOW(main.gtk_window()));
    gtk_widget_grab_focus(GTK_WIDGET(main.web_view()));
    ASSERT_EQ(run_js(main,
                     "for (const id of ['from', 'to']) {"
                     "  const input = document.createElement('input'); input.id = id;"
                     "  document.body.append(input); }"
                     "document.getElementById('from').value = 'copied text';"
                     "document.getElementById('from').focus(); return true;"),
              "true");
    // Runs an editing command and waits until the page shows `effect`, if any.
    auto edit = [&](const char* command, const char* effect = nullptr) {
      // Activates the window's "edit" action with the command name. When an effect is given, the
      // page is polled for up to 5s until it holds, and the assertions that follow check the
      // outcome.
      g_action_group_activate_action(G_ACTION_GROUP(main.gtk_window()), "edit",
                                     g_variant_new_string(command));
      if (effect != nullptr) {
        spin_until([&] { return run_js(main, std::string("return !!(") + effect + ");") == "true"; }, 5s);
      }
    };
    const auto from = "document.getElementById('from')";
    // "copied text" has 11 characters, so a selection end of 11 means everything in the field is
    // selected.
    edit("select-all", (std::string(from) + ".selectionEnd === 11").c_str());
    EXPECT_EQ(run_js(main,
                     "const f = document.getElementById('from');"
                     "return [f.selectionStart, f.selectionEnd];"),
              "[0,11]");
    edit("cut", (std::string(from) + ".value === ''").c_str());
    EXPECT_EQ(run_js(main, "return document.getElementById('from').value;"), R"("")");
    edit("undo", (std::string(from) + ".value === 'copied text'").c_str());
    EXPECT_EQ(run_js(main, "return document.getElementById('from').value;"), R"("copied text")");
    edit("select-all", (std::string(from) + ".selectionEnd === 11").c_str());
    // Copy has no visible effect to wait for, so paste's result is checked by polling the second
    // field.
    edit("copy");
    ASSERT_EQ(run_js(main, "document.getElementById('to').focus(); return true;"), "true");
    edit("paste");
    EXPECT_TRUE(spin_until(
        [&] {
          return run_js(main, "return document.getElementById('to').value;") ==
                 R"("copied text")";
        },
        5s));
  });
}

TEST_F(SettingsTest, CtrlCommaOpensSettingsWhileEditingKeysStayThePages) {
  run_started([&](shell::App& app) {
    shell::Window& main = *app.window("main");
    main.focus();
    ASSERT_TRUE(spin_until([&] { return main.is_focused(); }, 10s));
    gtk_widget_grab_focus(GTK_WIDGET(main.web_view()));
    ASSERT_EQ(run_js(main,
                     "window.keys = [];"
                     "document.addEventListener('keydown', (e) => {"
                     "  if (e.ctrlKey) window.keys.push(e.key); });"
                     "return true;"),
              "true");
    // Each Ctrl key must reach the page's keydown listener in order. This shows that no
    // application accelerator takes them.
    for (guint key : {GDK_KEY_c, GDK_KEY_v, GDK_KEY_x, GDK_KEY_z, GDK_KEY_a}) {
      ASSERT_TRUE(press_key(main, key, GDK_CONTROL_MASK));
    }
    EXPECT_TRUE(spin_until(
        [&] { return run_js(main, "return window.keys;") == R"(["c","v","x","z","a"])"; }, 10s))
        << run_js(main, "return window.keys;");

    // Ctrl+comma is the one shortcut the application keeps. It opens settings and records a single
    // view.
    ASSERT_TRUE(press_key(main, GDK_KEY_comma, GDK_CONTROL_MASK));
    EXPECT_TRUE(spin_until([&] { return app.window("settings") != nullptr; }, 10s));
    EXPECT_EQ(screens_viewed(), 1);
  });
}

TEST_F(SettingsTest, InTheProgramTheMenuAndCtrlCommaOpenSettingsAndALanguageRetitlesMenuAndPage) {
  // The program's main and settings pages (web/test-pages/app).
  context_ = with_update_endpoint(app_page_context());
  const auto hero = [](shell::Window& w) {
    return run_js(w, "return document.querySelector('.start-screen h1')?.textContent ?? null;");
  };
  const auto lang = [](shell::Window& w) { return run_js(w, "return document.documentElement.lang;"); };
  const std::string shortcut = " [Ctrl+,]";

  run_started([&](shell::App& app) {
    shell::Window& main = *app.window("main");
    // run_js returns JSON, so the hero text is compared with the JSON-encoded locale string. The
    // first load of the real page gets up to 30s.
    ASSERT_TRUE(spin_until([&] { return hero(main) == Json(locale_text("en", "app.heroTitle")).dump(); }, 30s))
        << hero(main);
    // The entries carry the English texts the page set, with the settings entry still followed by
    // its shortcut.
    EXPECT_EQ(menu_label(main, "Edit", 8), locale_text("en", "settings.menu") + shortcut);
    EXPECT_EQ(menu_label(main, "Help", 0), locale_text("en", "updates.menu"));

    // From the menu.
    choose(app, "settings");
    ASSERT_TRUE(spin_until([&] { return app.window("settings") != nullptr; }, 10s));
    shell::Window& settings = *app.window("settings");
    ASSERT_TRUE(spin_until(
        [&] { return run_js(settings, "return document.querySelector('.settings-window') !== null;") == "true"; },
        30s));
    EXPECT_TRUE(settings.is_visible());
    EXPECT_EQ(settings.title(), locale_text("en", "settings.title"));
    settings.close();
    ASSERT_TRUE(spin_until([&] { return !settings.is_visible(); }, 10s));

    // From Ctrl+comma in the main window.
    main.focus();
    ASSERT_TRUE(spin_until([&] { return main.is_focused(); }, 10s));
    gtk_widget_grab_focus(GTK_WIDGET(main.web_view()));
    ASSERT_TRUE(press_key(main, GDK_KEY_comma, GDK_CONTROL_MASK));
    EXPECT_TRUE(spin_until([&] { return settings.is_visible(); }, 10s));
    EXPECT_EQ(app.window_labels(), (std::vector<std::string>{"main", "settings"}));
    EXPECT_EQ(screens_viewed(), 2);

    // A language picked in the list, as React sees a user's pick.
    ASSERT_EQ(run_js(settings, pick_language_script("de")), "true");
    const std::string menu_de = locale_text("de", "settings.menu") + shortcut;
    // The German and English texts must differ, or the waits below would pass without any relabel
    // taking place.
    ASSERT_NE(menu_de, locale_text("en", "settings.menu") + shortcut);
    // A language picked in the settings page relabels the menus of both windows.
    EXPECT_TRUE(spin_until([&] { return menu_label(main, "Edit", 8) == menu_de; }, 10s))
        << menu_label(main, "Edit", 8);
    EXPECT_EQ(menu_label(main, "Help", 0), locale_text("de", "updates.menu"));
    EXPECT_EQ(menu_label(settings, "Edit", 8), menu_de);
    // The page retitles its window on its own call, apart from the menus.
    EXPECT_TRUE(spin_until([&] { return settings.title() == locale_text("de", "settings.title"); }, 10s))
        << settings.title();
    // The main page switches its document language and its start-screen heading as well.
    EXPECT_TRUE(spin_until([&] { return lang(main) == R"("de")"; }, 10s)) << lang(main);
    EXPECT_TRUE(spin_until([&] { return hero(main) == Json(locale_text("de", "app.heroTitle")).dump(); }, 10s))
        << hero(main);
    EXPECT_EQ(lang(settings), R"("de")");
  });
}

}  // namespace
}  // namespace gui
