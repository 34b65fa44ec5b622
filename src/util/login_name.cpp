#include "util/login_name.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace util {

std::optional<std::string> login_name() {
  static const std::optional<std::string> login = []() -> std::optional<std::string> {
    std::vector<char> buf(4096);
    struct passwd pw;
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
        found->pw_name && found->pw_name[0] != '\0')
      return std::string(found->pw_name);
    return std::nullopt;
  }();
  return login;
}

}  // namespace util
