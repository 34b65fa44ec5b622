#include "suggestion_preferences/preferences.h"

namespace suggestion_preferences {

void Preferences::configure(const std::filesystem::path& folder) {
  std::lock_guard lock(mutex_);
  file_ = folder / kFile;
}

std::optional<std::filesystem::path> Preferences::file() const {
  std::lock_guard lock(mutex_);
  return file_;
}

}  // namespace suggestion_preferences
