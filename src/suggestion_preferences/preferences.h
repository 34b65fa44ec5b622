// The list of paths the user excluded from suggestions.
#pragma once

namespace suggestion_preferences {

// The facade creates one at start-up and holds it for the whole run; the
// AI entry points use it. Until the AI features arrive it is what a new
// list is before configure: no excluded paths, no file bound.
class Preferences {
 public:
  Preferences() = default;
  Preferences(const Preferences&) = delete;
  Preferences& operator=(const Preferences&) = delete;
};

}  // namespace suggestion_preferences
