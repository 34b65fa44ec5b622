/*
 * Builds the application menu with its Settings and update-check entries, stores each entry's id
 * and whether it was placed as shared state of the app, and later relabels them from that state.
 * menu calls add_updates_item only when with_updater is set. update_settings_menu and show each
 * run their work as one job on the main thread. show brings back the window labelled "settings" if
 * it exists, otherwise creates it from window_definition, then records a screen view when the app
 * holds analytics state.
 */
#include "settings/settings.h"

#include <nlohmann/json.hpp>

#include "analytics/analytics.h"
#include "analytics/event.h"

namespace settings {

err::Result<shell::Menu> menu(shell::App& app, bool with_updater) {
  shell::Menu built = shell::default_menu();
  const std::string id(kSettingsEntry);
  bool placed = false;
  // Without an "Edit" submenu the entry's id is still stored, with placed false, so
  // update_settings_menu later skips relabelling it.
  if (shell::Submenu* edit = built.find("Edit")) {
    edit->items.push_back(shell::MenuItem::separator());
    edit->items.push_back(shell::MenuItem::entry(id, "Settings\u2026", "<Control>comma"));
    placed = true;
  }
  app.manage(std::make_shared<SettingsMenu>(SettingsMenu{id, placed}));
  if (with_updater) {
    // An error from add_updates_item becomes this function's error, and the menu built so far is
    // discarded.
    if (auto added = add_updates_item(app, built); !added) return std::unexpected(added.error());
  }
  return built;
}

err::Status add_updates_item(shell::App& app, shell::Menu& menu) {
  const std::string id(kUpdatesEntry);
  bool placed = false;
  if (shell::Submenu* help = menu.find("Help")) {
    // Inserting the entry and then the separator at begin puts both at the top of Help, above its
    // existing items.
    help->items.insert(help->items.begin(),
                       {shell::MenuItem::entry(id, "Check for updates\u2026"),
                        shell::MenuItem::separator()});
    placed = true;
  }
  app.manage(std::make_shared<UpdatesMenu>(UpdatesMenu{id, placed}));
  return {};
}

std::expected<void, std::string> update_settings_menu(
    shell::App& app, const std::string& title, const std::string& menu_title,
    const std::optional<std::string>& updates_title) {
  // One job on the main thread: no window ever shows one entry in the new
  // language and the other in the old.
  return shell::run_on_main([&]() -> std::expected<void, std::string> {
    if (auto entry = app.state<SettingsMenu>(); entry && entry->placed) {
      if (auto done = app.set_menu_text(entry->id, menu_title); !done) {
        return std::unexpected(done.error().display());
      }
    }
    // The update entry keeps its text unless it was placed and a new title was given.
    if (auto entry = app.state<UpdatesMenu>(); entry && entry->placed && updates_title) {
      if (auto done = app.set_menu_text(entry->id, *updates_title); !done) {
        return std::unexpected(done.error().display());
      }
    }
    // The title is applied only to a window that exists now.
    if (shell::Window* window = app.window(kWindowLabel)) window->set_title(title);
    return {};
  });
}

shell::WindowDefinition window_definition() {
  shell::WindowDefinition def;
  def.label = std::string(kWindowLabel);
  def.title = "Settings";
  def.page = "index.html?settings";
  def.width = 490;
  def.height = 760;
  def.min_width = 360;
  def.min_height = 610;
  def.visible = true;
  // The window is made by show on first use, not at start-up.
  def.create_at_start = false;
  return def;
}

err::Status show(shell::App& app) {
  auto shown = shell::run_on_main([&app]() -> err::Status {
    if (shell::Window* window = app.window(kWindowLabel)) {
      // Closing only hid it: bring back the same window, page and all.
      window->unminimize();
      window->show();
      window->focus();
      return {};
    }
    auto created = app.create_window(window_definition());
    if (!created) return std::unexpected(std::move(created.error()));
    return {};
  });
  // A failed show records no screen view.
  if (!shown) return shown;
  if (auto analytics = app.state<analytics::Analytics>()) {
    analytics->track(analytics::event::Event::screen_viewed({analytics::event::Screen::settings}));
  }
  return {};
}

std::expected<void, std::string> open_settings(shell::App& app) {
  if (auto shown = show(app); !shown) return std::unexpected(shown.error().display());
  return {};
}

}  // namespace settings
