// The list of paths the user excluded from suggestions.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>

namespace suggestion_preferences {

// The facade creates one at start-up and holds it for the whole run; the
// AI entry points use it. A new list has no excluded paths and no file bound.
class Preferences {
 public:
  static constexpr const char* kFile = "excluded-suggestions.json";

  Preferences() = default;
  Preferences(const Preferences&) = delete;
  Preferences& operator=(const Preferences&) = delete;

  // Binds the list to kFile in `folder`. Never fails; the list stays in
  // memory only until this is called.
  void configure(const std::filesystem::path& folder);
  // The bound file; none until configure.
  std::optional<std::filesystem::path> file() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> file_;
};

}  // namespace suggestion_preferences
