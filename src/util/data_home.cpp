#include "util/data_home.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace util {
namespace {

bool is_absolute(const char* value) { return value != nullptr && value[0] == '/'; }

std::optional<std::string> home() {
  if (const char* env = std::getenv("HOME"); is_absolute(env)) return std::string(env);
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !is_absolute(found->pw_dir))
    return std::nullopt;
  return std::string(found->pw_dir);
}

}  // namespace

std::optional<std::string> xdg_data_home() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); is_absolute(data)) return std::string(data);
  return std::nullopt;
}

std::optional<std::string> user_data_dir() {
  if (auto data = xdg_data_home()) return data;
  if (auto folder = home()) return *folder + "/.local/share";
  return std::nullopt;
}

}  // namespace util
