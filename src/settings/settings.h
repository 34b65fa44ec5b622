// The program's own native surfaces besides the main window: its two menu
// entries (the settings window, a manual update check), their relabelling
// in the user's language, and the settings window itself.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "err/error.h"
#include "shell/shell.h"

namespace settings {

inline constexpr std::string_view kWindowLabel = "settings";
inline constexpr std::string_view kSettingsEntry = "settings";
inline constexpr std::string_view kUpdatesEntry = "check-for-updates";

// Shared state: the menu entries, so their texts can be changed later.
// `placed` is false when the menu had no submenu to put the entry in (it
// then exists but is shown nowhere).
struct SettingsMenu {
  std::string id;
  bool placed = false;
};
struct UpdatesMenu {
  std::string id;
  bool placed = false;
};

// The application menu: the shell's default with "Settings…" (Ctrl+comma)
// after a separator at the end of "Edit" and, when the program has an
// updater (not sandboxed, and the build names an update endpoint), "Check
// for updates…" and a separator at the top of "Help". Stores the entries as
// shared state of `app`.
err::Result<shell::Menu> menu(shell::App& app, bool with_updater);
// The update entry of `menu`; called by `menu` only.
err::Status add_updates_item(shell::App& app, shell::Menu& menu);

// Relabels the two entries and the settings window's title (when the window
// exists). Without `updates_title` the update entry keeps its text.
std::expected<void, std::string> update_settings_menu(
    shell::App& app, const std::string& title, const std::string& menu_title,
    const std::optional<std::string>& updates_title);

// The window "settings": created on first use, brought back afterwards.
shell::WindowDefinition window_definition();
// Shows the settings window (creating it the first time) and records
// "screen_viewed" for it. Any thread.
err::Status show(shell::App& app);
// `show` for the page: the failure as its text.
std::expected<void, std::string> open_settings(shell::App& app);

}  // namespace settings
