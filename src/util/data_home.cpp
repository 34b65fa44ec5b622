#include "util/data_home.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string_view>

namespace util {
namespace {

bool is_absolute(const char* value) { return value != nullptr && value[0] == '/'; }

std::optional<std::string> absolute_env(const char* name) {
  if (const char* value = std::getenv(name); is_absolute(value)) return std::string(value);
  return std::nullopt;
}

std::optional<std::string> base_dir(const char* variable, const char* below_home) {
  if (auto given = absolute_env(variable)) return given;
  if (auto home = home_folder()) return *home + below_home;
  return std::nullopt;
}

// The kinds a desktop knows, as they stand in "XDG_<KIND>_DIR".
constexpr std::array<std::string_view, 8> kSpecialKinds{
    "DESKTOP", "DOCUMENTS", "DOWNLOAD", "MUSIC", "PICTURES", "PUBLICSHARE", "TEMPLATES", "VIDEOS"};

// One line's folder: XDG_<KIND>_DIR="$HOME/..." or XDG_<KIND>_DIR="/...",
// shell-quoted; nullopt for anything else.
std::optional<std::pair<std::string_view, std::string>> special_dir_line(
    std::string_view line, const std::optional<std::string>& home) {
  auto skip_blanks = [&] {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  };
  skip_blanks();
  if (!line.starts_with("XDG_")) return std::nullopt;
  line.remove_prefix(4);
  std::optional<std::string_view> kind;
  for (std::string_view k : kSpecialKinds) {
    if (line.starts_with(k) && line.substr(k.size()).starts_with("_DIR")) {
      kind = k;
      line.remove_prefix(k.size() + 4);
      break;
    }
  }
  if (!kind) return std::nullopt;
  skip_blanks();
  if (!line.starts_with('=')) return std::nullopt;
  line.remove_prefix(1);
  skip_blanks();
  if (!line.starts_with('"')) return std::nullopt;
  line.remove_prefix(1);

  std::string value;
  bool closed = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      value += line[++i];
    } else if (line[i] == '"') {
      closed = true;
      break;
    } else {
      value += line[i];
    }
  }
  if (!closed) return std::nullopt;

  std::string path;
  if (value.starts_with("$HOME") && (value.size() == 5 || value[5] == '/')) {
    if (!home) return std::nullopt;
    path = *home + value.substr(5);
  } else if (value.starts_with('/')) {
    path = value;
  } else {
    return std::nullopt;
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::string home_itself = home.value_or("");
  while (home_itself.size() > 1 && home_itself.back() == '/') home_itself.pop_back();
  if (path == home_itself || path == "/") return std::nullopt;
  return std::pair(*kind, std::move(path));
}

}  // namespace

std::optional<std::string> home_folder() {
  if (auto env = absolute_env("HOME")) return env;
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !is_absolute(found->pw_dir))
    return std::nullopt;
  return std::string(found->pw_dir);
}

std::optional<std::string> xdg_data_home() { return absolute_env("XDG_DATA_HOME"); }

std::optional<std::string> user_data_dir() { return base_dir("XDG_DATA_HOME", "/.local/share"); }
std::optional<std::string> user_config_dir() { return base_dir("XDG_CONFIG_HOME", "/.config"); }
std::optional<std::string> user_cache_dir() { return base_dir("XDG_CACHE_HOME", "/.cache"); }

void settle_environment() {
  for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
    if (!absolute_env(variable)) ::unsetenv(variable);
  if (auto home = home_folder())
    ::setenv("HOME", home->c_str(), 1);
  else
    ::unsetenv("HOME");
}

std::vector<std::string> user_special_dirs() {
  auto config = user_config_dir();
  if (!config) return {};
  std::ifstream file(*config + "/user-dirs.dirs");
  if (!file) return {};
  const auto home = home_folder();
  // As the file is sourced by a shell: a later line for a kind wins.
  std::map<std::string_view, std::string> by_kind;
  for (std::string line; std::getline(file, line);)
    if (auto found = special_dir_line(line, home)) by_kind[found->first] = std::move(found->second);
  std::vector<std::string> out;
  for (auto& [kind, path] : by_kind) out.push_back(std::move(path));
  return out;
}

}  // namespace util
