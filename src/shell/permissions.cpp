/*
 * Resolves capability documents into a lookup table of which plugin commands each window label may
 * run. A fixed list of plugin definitions, built once, gives each plugin's IPC name, permission
 * prefix, grantable commands and default set. PermissionTable::resolve expands every permission
 * identifier in a capability into keys of the form "plugin:<ipc>|<command>", attaching that
 * capability's grant to allowed keys and collecting denied keys in a separate set. allows then
 * refuses any denied key outright, and otherwise accepts when some grant for the key matches the
 * window label by glob and, for local-only grants, the page is local.
 */
#include "shell/permissions.h"

#include <string>
#include <utility>

namespace shell {
namespace {

struct PluginDefinition {
  std::string_view ipc_name;   // "window" -> "plugin:window|..."
  std::string_view permission; // "core:window", "dialog"
  std::vector<std::string_view> commands;
  std::vector<std::string_view> defaults;
};

// The shell's own services ("core:...") and its add-ons. `commands` lists what
// may be granted one by one; `defaults` is what "<permission>:default" grants.
const std::vector<PluginDefinition>& definitions() {
  // Built on first use by a lambda and kept for the program's life; the string_views point at
  // string literals.
  static const std::vector<PluginDefinition> defs = [] {
    std::vector<PluginDefinition> d;
    // commands is defaults plus extra, so every default command can also be granted alone, and
    // extra ones only through allow-; for core:window, "hide" is grantable but not part of
    // core:window:default.
    auto both = [&](std::string_view ipc, std::string_view perm,
                    std::vector<std::string_view> defaults,
                    std::vector<std::string_view> extra = {}) {
      std::vector<std::string_view> all = defaults;
      all.insert(all.end(), extra.begin(), extra.end());
      d.push_back({ipc, perm, std::move(all), std::move(defaults)});
    };
    both("app", "core:app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
          "supports_multiple_windows", "version", "shell_version"},
         {"set_app_theme", "default_window_icon", "app_show", "app_hide"});
    both("event", "core:event", {"emit", "emit_to", "listen", "unlisten"});
    both("image", "core:image", {"from_bytes", "from_path", "new", "rgba", "size"});
    both("menu", "core:menu",
         {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
          "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
          "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
          "set_checked", "set_enabled", "set_icon", "set_text", "text"});
    both("path", "core:path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory"});
    both("resources", "core:resources", {"close"});
    both("tray", "core:tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
          "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
          "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"});
    both("webview", "core:webview",
         {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"},
         {"create_webview", "create_webview_window", "print", "set_webview_focus",
          "set_webview_size", "set_webview_position", "webview_close"});
    both("window", "core:window",
         {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size",
          "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused",
          "is_decorated", "is_resizable", "is_maximizable", "is_minimizable", "is_closable",
          "is_visible", "is_enabled", "title", "current_monitor", "primary_monitor",
          "monitor_from_point", "available_monitors", "cursor_position", "theme",
          "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize"},
         {"hide", "show", "close", "destroy", "set_title", "set_position", "set_size",
          "set_progress_bar", "set_focus", "minimize", "unminimize", "maximize", "unmaximize",
          "set_min_size", "set_max_size", "set_icon", "start_dragging", "set_theme"});
    // An empty default list: clipboard-manager:default grants nothing, and each command needs its
    // own allow- identifier.
    both("clipboard-manager", "clipboard-manager", {},
         {"write_text", "read_text", "write_html", "write_image", "read_image", "clear"});
    both("dialog", "dialog", {"message", "open", "save"}, {"ask", "confirm"});
    std::vector<std::string_view> macos = {
        "check_accessibility_permission",      "request_accessibility_permission",
        "check_camera_permission",             "request_camera_permission",
        "check_full_disk_access_permission",   "request_full_disk_access_permission",
        "check_input_monitoring_permission",   "request_input_monitoring_permission",
        "check_microphone_permission",         "request_microphone_permission",
        "check_screen_recording_permission",   "request_screen_recording_permission"};
    both("macos-permissions", "macos-permissions", macos);
    both("notification", "notification", {}, {"notify", "is_permission_granted",
                                               "request_permission"});
    both("updater", "updater", {}, {"check", "download", "install", "download_and_install"});
    return d;
  }();
  return defs;
}

// Permission suffixes use dashes and command names underscores: "set-title" becomes "set_title".
std::string command_from_permission(std::string_view suffix) {
  std::string out(suffix);
  for (char& c : out) {
    if (c == '-') c = '_';
  }
  return out;
}

}  // namespace

bool label_matches(std::string_view pattern, std::string_view label) {
  // Classic iterative glob with backtracking to the last '*'.
  std::size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
  // Trace of "a*c" against "abbc": 'a' matches, '*' sets star=1 and mark=1, 'b' fails against 'c'
  // twice and each time the star swallows one more character, then 'c' matches and the pattern is
  // used up, so the result is true.
  while (l < label.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      l = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Trailing stars were skipped just before, so "main*" matches "main"; an empty pattern matches
  // only an empty label.
  return p == pattern.size();
}

err::Result<PermissionTable> PermissionTable::resolve(const nlohmann::json& capabilities) {
  PermissionTable table;
  // A single capability object is treated as a list of one.
  const nlohmann::json list =
      capabilities.is_array() ? capabilities : nlohmann::json::array({capabilities});
  for (const auto& cap : list) {
    if (!cap.is_object() || !cap.contains("permissions") || !cap.contains("windows")) {
      return err::fail("capability without permissions or windows");
    }
    Grant grant;
    // A capability that omits local is local-only.
    grant.local = cap.value("local", true);
    for (const auto& w : cap.at("windows")) grant.windows.push_back(w.get<std::string>());

    for (const auto& id_json : cap.at("permissions")) {
      const std::string id = id_json.get<std::string>();
      bool found = false;
      for (const auto& def : definitions()) {
        std::string_view rest = id;
        // For "core:window:allow-hide" against core:window, removing the prefix leaves
        // ":allow-hide"; the colon test below rejects ids where the prefix is only the start of a
        // longer name.
        if (!rest.starts_with(def.permission)) continue;
        rest.remove_prefix(def.permission.size());
        // "core:default" expands every core service's default set.
        if (!rest.starts_with(':')) continue;
        rest.remove_prefix(1);
        auto key = [&](std::string_view cmd) {
          return "plugin:" + std::string(def.ipc_name) + "|" + std::string(cmd);
        };
        if (rest == "default") {
          for (auto cmd : def.defaults) table.allowed_[key(cmd)].push_back(grant);
          found = true;
        } else if (rest.starts_with("allow-") || rest.starts_with("deny-")) {
          const bool allow = rest.starts_with("allow-");
          // "allow-" is six characters and "deny-" five; "deny-set-title" yields "set_title".
          const std::string cmd =
              command_from_permission(rest.substr(allow ? 6 : 5));
          bool known = false;
          for (auto c : def.commands) known = known || c == cmd;
          // An allow or deny naming a command outside this plugin's list fails the whole resolve,
          // not just this identifier.
          if (!known) return err::fail("unknown permission: " + id);
          if (allow) {
            table.allowed_[key(cmd)].push_back(grant);
          } else {
            // Denials carry no grant: the key is refused for every window, whatever any capability
            // allows.
            table.denied_.insert(key(cmd));
          }
          found = true;
        }
        // Stops at the first definition that handled the identifier; a rest that is neither
        // default nor allow-/deny- leaves found false and the search goes on.
        if (found) break;
      }
      // No definition's prefix matches "core:default", so it is handled here by granting every
      // core: plugin's defaults to this grant.
      if (!found && id == "core:default") {
        for (const auto& def : definitions()) {
          if (!def.permission.starts_with("core:")) continue;
          for (auto cmd : def.defaults) {
            table.allowed_["plugin:" + std::string(def.ipc_name) + "|" + std::string(cmd)]
                .push_back(grant);
          }
        }
        found = true;
      }
      if (!found) return err::fail("unknown permission: " + id);
    }
  }
  return table;
}

bool PermissionTable::allows(std::string_view key, std::string_view label,
                             bool local_page) const {
  // The deny set is checked first, so a deny from any capability overrides every allow.
  if (denied_.contains(key)) return false;
  auto it = allowed_.find(key);
  if (it == allowed_.end()) return false;
  for (const auto& grant : it->second) {
    // A local-only grant is skipped for pages that are not local; other grants match by label
    // pattern alone.
    if (grant.local && !local_page) continue;
    for (const auto& pattern : grant.windows) {
      if (label_matches(pattern, label)) return true;
    }
  }
  return false;
}

}  // namespace shell
