#pragma once

#include <optional>
#include <string>

namespace api {

// The user's login name from the password database, read once per run;
// none when it has no entry. (The user's home is util::home_folder.)
std::optional<std::string> cached_login_name();

}  // namespace api
