/*
 * Decides whether an item lies inside a Steam library's game folder by walking its path
 * components. `is_app_manifest` is the test applied to each entry of the steamapps folder that the
 * walk lists.
 */
#include "item_actions/manager.h"

#include <algorithm>

#include "util/path_components.h"
#include "util/utf8.h"

namespace item_actions {
namespace {

// Same rule as the trash's names: valid UTF-8, same length, ASCII case
// folded only.
bool name_is(std::string_view component, std::string_view name) {
  if (component.size() != name.size() || !util::is_valid_utf8(component)) return false;
  return std::equal(component.begin(), component.end(), name.begin(), [](char a, char b) {
    // Folds only A to Z, so bytes of multi-byte characters must match exactly.
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return fold(a) == fold(b);
  });
}

}  // namespace

bool is_app_manifest(const fs::DirEntry& entry) {
  constexpr std::string_view kPrefix = "appmanifest_";
  constexpr std::string_view kSuffix = ".acf";
  const std::string name = util::utf8_lossy(entry.name);
  // At least one digit is needed between prefix and suffix.
  if (name.size() <= kPrefix.size() + kSuffix.size()) return false;
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
  std::string_view digits(name);
  digits = digits.substr(kPrefix.size(), digits.size() - kPrefix.size() - kSuffix.size());
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  return entry.metadata && !entry.metadata->is_dir && !entry.metadata->is_symlink;
}

std::optional<std::string> manager(const fs::FileSystem& file_system, std::string_view path) {
  auto parts = util::path_components(path);
  std::string built;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i] == "/") {
      built.assign(1, '/');
      continue;
    }
    if (!built.empty() && built.back() != '/') built.push_back('/');
    // `built` holds the path through parts[i], so on a steamapps match it is that folder:
    // "/d/SteamApps/common/G" lists "/d/SteamApps".
    built.append(parts[i]);
    if (!name_is(parts[i], "steamapps")) continue;
    if (i + 1 >= parts.size() || !name_is(parts[i + 1], "common")) continue;
    // Only the first steamapps/common pair counts, and only with a game
    // folder below "common".
    if (i + 2 >= parts.size()) return std::nullopt;
    auto listing = file_system.read_dir(built);
    if (!listing) return std::nullopt;
    if (std::any_of(listing->begin(), listing->end(), is_app_manifest)) return "Steam";
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace item_actions
