// What the user can do with one item besides moving it to the trash: open
// or reveal it, and for data that an application manages itself, open that
// application instead of deleting files behind its back.
#pragma once

#include <array>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "disk/tree_builder.h"
#include "fs/fs.h"

namespace item_actions {

using TextStatus = std::expected<void, std::string>;

// The item cannot be acted on: not in the scan, changed since, a link, or
// no preview on this desktop.
inline constexpr std::string_view kPreviewUnavailable = "preview_unavailable";
// No managing application can be opened.
inline constexpr std::string_view kManagedUnavailable = "managed_unavailable";

// An application that manages its own data.
struct ManagedApp {
  std::string_view name;       // shown to the user; also "manager" / "managed_by" / "app"
  std::string_view bundle_id;  // looked up with the file system's app_location
  std::optional<std::string_view> open_url;  // opens the application at its data
  std::optional<std::string_view> guide;     // web page: removing the data from inside it
};

inline constexpr std::array<ManagedApp, 4> MANAGED_APPS = {{
    {"Steam", "com.valvesoftware.steam", fs::STEAM_LIBRARY_LINK, std::nullopt},
    {"Docker Desktop", "com.docker.docker", std::nullopt,
     "https://docs.docker.com/engine/manage-resources/pruning/"},
    {"Xcode", "com.apple.dt.Xcode", std::nullopt,
     "https://developer.apple.com/documentation/xcode/installing-additional-simulator-runtimes"},
    {"Android Studio", "com.google.android.studio", std::nullopt,
     "https://developer.android.com/studio/run/managing-avds"},
}};

// "Steam" for an item inside a game folder of a Steam library (a
// steamapps/common/<game> path whose steamapps folder holds an
// appmanifest_<digits>.acf file), otherwise none.
std::optional<std::string> manager(const fs::FileSystem& file_system, std::string_view path);

// An item of the scan as it is on the disk now.
struct AsScanned {
  fs::Metadata metadata;  // of the item itself, a final link not followed
  std::string parent;     // its parent folder, rebuilt from the path
};

// Why the disk no longer holds the item as scanned.
struct NotAsScanned {
  enum class Kind {
    Unreadable,  // reading the item or resolving its parent failed: `error`
    Symlink,     // the item is a link, or its parent is reached through one
    Changed,     // another kind, another inode, or (files) another size
  };
  Kind kind = Kind::Changed;
  std::optional<err::Error> error;
};

// Whether the absolute `path` still holds the scan's `item`, reached without
// a link: the item is read at the path rebuilt from its components (with a
// trailing "/" the system would follow a final link and report its target),
// its kind must agree, a non-zero inode on both sides must be equal, with
// `compare_size` a file's allocated size must be the scanned one, and the
// parent folder must resolve to itself. The trash and the item actions
// share it; only the trash compares sizes.
std::expected<AsScanned, NotAsScanned> as_scanned(const fs::FileSystem& file_system,
                                                  std::string_view path,
                                                  const disk::ScannedItem& item,
                                                  bool compare_size);

// Reply of the item_actions command.
struct Actions {
  bool can_preview = false;  // no preview facility on this desktop
  std::optional<std::string> managed_by;

  friend bool operator==(const Actions&, const Actions&) = default;
};
void to_json(nlohmann::ordered_json& j, const Actions& actions);

// Through which application an item is removed (carried by AI suggestions).
struct Remover {
  std::string app;
  bool installed = false;
  std::optional<std::string> guide;

  friend bool operator==(const Remover&, const Remover&) = default;
};
void to_json(nlohmann::ordered_json& j, const Remover& remover);

// The remover of `row` for an item whose managing application (as
// `manager` found it) is `item_manager`.
Remover remover(const fs::FileSystem& file_system, const ManagedApp& row,
                const std::optional<std::string>& item_manager);

// The actions of `path`, an item of the current scan as the page writes it
// (`builder` null: no scan yet), or kPreviewUnavailable when it is not one
// as scanned, or disk::alike_code's code when it reads like another.
std::expected<Actions, std::string> actions(const fs::FileSystem& file_system,
                                            const disk::TreeBuilder* builder,
                                            const std::string& path);
// Opens the application managing `path`.
TextStatus open_managed(const fs::FileSystem& file_system, const disk::TreeBuilder* builder,
                        const std::string& path);
// Opens the application of the row named exactly `app`.
TextStatus open_remover(const fs::FileSystem& file_system, std::string_view app);
// A preview of the item: this desktop has no preview facility, so it is
// never available (an item that is not one of the scan is refused first).
TextStatus preview(const fs::FileSystem& file_system, const disk::TreeBuilder* builder,
                   const std::string& path);

// Shows an item selected in the desktop's file manager.
using Reveal = std::function<TextStatus(const std::string& path)>;

// Through org.freedesktop.FileManager1.ShowItems on the session bus.
TextStatus reveal_in_file_manager(const std::string& path);

// The page's "open" and "show in file manager": a folder opens as a folder;
// anything else is revealed, never launched (a file opened with its default
// handler could be a script, a launcher or an executable image), falling
// back to opening its parent folder; web addresses only as http, https and
// mailto. Relative paths and other texts are refused.
TextStatus open_path(const fs::FileSystem& file_system, const std::string& text,
                     const Reveal& reveal = reveal_in_file_manager);

}  // namespace item_actions
