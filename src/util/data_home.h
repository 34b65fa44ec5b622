// Where this user's data files go, by the XDG base-directory rules: the one
// place that decides it, for the program's own data folder and for the
// home trash alike.
#pragma once

#include <optional>
#include <string>

namespace util {

// $XDG_DATA_HOME when it holds an absolute path. A relative value is invalid
// and ignored, as if unset: taken as given it would name a folder relative
// to whatever the working folder happens to be.
std::optional<std::string> xdg_data_home();

// This user's data folder: xdg_data_home(), else <home>/.local/share with the
// home from $HOME when absolute, else from the password database; none
// without either. Always absolute.
std::optional<std::string> user_data_dir();

}  // namespace util
