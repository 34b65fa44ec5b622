#pragma once

#include <optional>
#include <string>

namespace api {

// The user's home folder: from the password database, else HOME, else
// USERPROFILE, each only when it holds an absolute path; none without any.
std::optional<std::string> home_dir();
// home_dir read once per run: its answer does not change while the program
// runs, and reading the password database costs more than a whole trash
// check of a path.
std::optional<std::string> cached_home_dir();

// The user's login name from the password database, read once per run;
// none when it has no entry.
std::optional<std::string> cached_login_name();

}  // namespace api
