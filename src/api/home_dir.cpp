#include "api/home_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace api {
namespace {

// One field of this user's entry in the password database, when set.
std::optional<std::string> password_entry(char* passwd::*field) {
  std::vector<char> buf(4096);
  struct passwd pw;
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
      found->*field && (found->*field)[0] != '\0')
    return std::string(found->*field);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> home_dir() {
  if (auto home = password_entry(&passwd::pw_dir)) return home;
  // A relative value would name a folder below the working folder.
  for (const char* name : {"HOME", "USERPROFILE"})
    if (const char* home = std::getenv(name); home != nullptr && home[0] == '/')
      return std::string(home);
  return std::nullopt;
}

std::optional<std::string> cached_home_dir() {
  static const std::optional<std::string> home = home_dir();
  return home;
}

std::optional<std::string> cached_login_name() {
  static const std::optional<std::string> login = password_entry(&passwd::pw_name);
  return login;
}

}  // namespace api
