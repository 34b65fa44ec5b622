#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace util {

// The user's login name from the password database, read once per run;
// none when it has no entry. (The user's home is home_folder.)
std::optional<std::string> login_name();

// The login name of user `uid` from the password database, read afresh;
// none when it has no entry or an empty name.
std::optional<std::string> login_name_of(uid_t uid);

}  // namespace util
