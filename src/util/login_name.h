#pragma once

#include <optional>
#include <string>

namespace util {

// The user's login name from the password database, read once per run;
// none when it has no entry. (The user's home is home_folder.)
std::optional<std::string> login_name();

}  // namespace util
