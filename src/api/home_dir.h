#pragma once

#include <optional>
#include <string>

namespace api {

// The user's home folder: from the password database, else HOME (even
// empty), else USERPROFILE; none when all three are missing.
std::optional<std::string> home_dir();

}  // namespace api
