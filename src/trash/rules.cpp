// The location rules: what the names of a path's components alone say.
#include <algorithm>
#include <array>
#include <initializer_list>

#include "trash/trash.h"
#include "util/utf8.h"

namespace trash {
namespace {

using Names = std::initializer_list<std::string_view>;

// Sequences of leading components that are system locations with
// everything below them.
const std::array<Names, 24> kSystemPrefixes{{
    {"System"},
    {"bin"},
    {"sbin"},
    {"etc"},
    {"dev"},
    {"proc"},
    {"sys"},
    {"boot"},
    {"lib"},
    {"lib32"},
    {"lib64"},
    {"libx32"},
    {"private", "etc"},
    {"private", "var", "db"},
    {"var", "db"},
    {"var", "lib"},
    {"Windows"},
    {"Program Files"},
    {"Program Files (x86)"},
    {"System Volume Information"},
    {"Recovery"},
    {"pagefile.sys"},
    {"hiberfil.sys"},
    {"swapfile.sys"},
}};

// Folders directly below the root that are refused themselves; what they
// hold is judged by the other rules.
constexpr std::array<std::string_view, 16> kSystemTopFolders{
    "Applications", "Library", "Users", "home",  "root", "Volumes", "opt",  "var",
    "tmp",          "private", "mnt",   "media", "srv",  "snap",    "nix",  "ProgramData"};

const std::array<Names, 2> kSystemSecondFolders{{{"private", "var"}, {"private", "tmp"}}};

constexpr std::array<std::string_view, 11> kHomeStandardFolders{
    "Applications", "AppData", "Desktop", "Documents", "Downloads", "Library",
    "Movies",       "Music",   "Pictures", "Public",   "Videos"};

constexpr std::array<std::string_view, 3> kTrashNames{".trash", ".trashes", "$recycle.bin"};

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_names(std::span<const std::string_view> components, Names names) {
  return starts_with(components, std::span<const std::string_view>(names.begin(), names.size()));
}

bool in(std::string_view component, std::span<const std::string_view> names) {
  return std::any_of(names.begin(), names.end(),
                     [&](std::string_view name) { return eq(component, name); });
}

bool is_trash_folder(std::string_view component) {
  // The volume trash prefix is matched exactly, unlike every other name.
  return in(component, kTrashNames) || component.starts_with(".Trash-");
}

// The text after the last ".", unless that "." is the first character.
bool has_app_extension(std::string_view component) {
  auto dot = component.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  if (!util::is_valid_utf8(component)) return false;
  return eq(component.substr(dot + 1), "app");
}

}  // namespace

bool is_home_standard_folder(std::string_view name) { return in(name, kHomeStandardFolders); }

bool eq(std::string_view component, std::string_view name) {
  if (component.size() != name.size()) return false;
  if (!util::is_valid_utf8(component)) return false;
  return std::equal(component.begin(), component.end(), name.begin(),
                    [](char a, char b) { return fold(a) == fold(b); });
}

bool starts_with(std::span<const std::string_view> components,
                 std::span<const std::string_view> names) {
  if (components.size() < names.size()) return false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!eq(components[i], names[i])) return false;
  }
  return true;
}

std::optional<Protection> location_protection(std::span<const std::string_view> c) {
  using Code = Refusal::Code;
  constexpr bool kWithContents = true;
  const std::size_t n = c.size();
  if (n == 0) return Protection{Code::VolumeRoot};

  // /usr belongs to the system, but what is strictly below /usr/local is
  // the administrator's own: /usr and /usr/local are refused themselves, any
  // other folder of /usr with what it holds.
  if (eq(c[0], "usr") && !(n >= 3 && eq(c[1], "local")))
    return Protection{Code::System, n >= 2 && !eq(c[1], "local")};

  for (const Names& prefix : kSystemPrefixes) {
    if (starts_with_names(c, prefix)) return Protection{Code::System, kWithContents};
  }
  if (std::any_of(c.begin(), c.end(), is_trash_folder))
    return Protection{Code::System, kWithContents};
  if (std::any_of(c.begin(), c.end(), has_app_extension))
    return Protection{Code::AppBundle, kWithContents};

  if (n == 1 && in(c[0], kSystemTopFolders)) return Protection{Code::System};
  if (n == 2) {
    for (const Names& pair : kSystemSecondFolders) {
      if (starts_with_names(c, pair)) return Protection{Code::System};
    }
  }

  if (eq(c[0], "Users") || eq(c[0], "home")) {
    if (n == 2) return Protection{Code::UserFolder};
    if (n == 3 && in(c[2], kHomeStandardFolders)) return Protection{Code::UserFolder};
    if (n == 4 && (eq(c[2], "Library") || eq(c[2], "AppData"))) return Protection{Code::System};
  }
  return std::nullopt;
}

std::vector<std::string> system_locations() {
  std::vector<std::string> out;
  out.reserve(kSystemPrefixes.size());
  for (const Names& prefix : kSystemPrefixes) {
    std::string path;
    for (std::string_view name : prefix) {
      path += '/';
      path += name;
    }
    out.push_back(std::move(path));
  }
  return out;
}

std::optional<Refusal> protected_location(std::span<const std::string_view> c) {
  if (auto found = location_protection(c)) return Refusal::of(found->code);
  return std::nullopt;
}

}  // namespace trash
