/*
 * Reads login names from the password database with the reentrant getpwuid_r, keeping the real
 * user's answer for the whole run.
 */
#include "util/login_name.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace util {

std::optional<std::string> login_name() {
  static const std::optional<std::string> login = login_name_of(::getuid());
  return login;
}

std::optional<std::string> login_name_of(uid_t uid) {
  // A fixed 16 KiB buffer: an entry that needs more makes getpwuid_r fail, which is answered as
  // none.
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name &&
      found->pw_name[0] != '\0')
    return std::string(found->pw_name);
  return std::nullopt;
}

}  // namespace util
