// Which application manages an item, so that its data is removed from
// inside that application instead of behind its back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "fs/fs.h"

namespace item_actions {

// "Steam" for a game folder of a Steam library, or anything inside one,
// whose steamapps folder holds an application manifest; otherwise none.
// A steamapps folder that cannot be listed answers none.
std::optional<std::string> manager(const fs::FileSystem& file_system, std::string_view path);

// Whether a folder entry is a Steam application manifest:
// "appmanifest_<digits>.acf", a file (neither a folder nor a link) whose
// metadata was read.
bool is_app_manifest(const fs::DirEntry& entry);

}  // namespace item_actions
