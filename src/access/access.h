// Per-application file-access features of other desktops: saved folder
// bookmarks and the full-disk-access guidance. Linux has nothing for them
// to act on, so they answer fixed results; a store-sandboxed build cleans
// up a bookmarks file it finds.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "err/error.h"

// Not `access`: that name is taken by the POSIX function of <unistd.h>.
namespace file_access {

using err::TextStatus;

inline constexpr std::string_view kNotInStore = "not available in the App Store version";
inline constexpr std::string_view kBookmarksFile = "access-bookmarks.json";
// Bookmarks are a few kilobytes each; a larger file was not written by us
// and counts as unreadable. Far above any real file.
inline constexpr std::size_t kMaxBookmarksFileBytes = 16 * 1024 * 1024;

// Whether this is a store-sandboxed build: APP_SANDBOX_CONTAINER_ID is set,
// to any value.
bool is_sandboxed();

// Looks up the per-user application-data folder (the shell knows it).
using AppDataDir = std::function<std::expected<std::string, std::string>()>;

// "access-bookmarks.json".
struct Saved {
  bool read_write = false;
  std::optional<std::string> last;
  std::map<std::string, std::vector<std::uint8_t>> bookmarks;  // folder -> bookmark data
};

// Fields in any order, unknown ones ignored; a duplicated field or a
// missing "bookmarks" makes the file invalid. A bookmark whose data is no
// array of bytes is dropped, the others kept.
err::Result<Saved> parse_saved(std::string_view text);
// Compact, fields "read_write", "last", "bookmarks".
std::string saved_to_json(const Saved& saved);

// The answer of saved_access_restore.
struct Restored {
  std::optional<std::string> last;
  std::vector<std::string> paths;  // ascending byte order
};
void to_json(nlohmann::ordered_json& j, const Restored& r);

// Always fails: bookmarks exist on another desktop only.
TextStatus save(const std::string& app_data_dir, const std::string& path);
// Drops every saved bookmark (none can be restored here), rewriting the
// file when it held any (a file with a malformed bookmark is first kept
// beside it, "access-bookmarks.json.bad"). Never fails; problems are logged.
Restored restore(const std::string& app_data_dir);

TextStatus saved_access_save(const AppDataDir& app_data_dir, const std::string& path);
Restored saved_access_restore(const AppDataDir& app_data_dir);

}  // namespace file_access
