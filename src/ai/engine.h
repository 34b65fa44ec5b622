// The AI answer cache with its file and limits.
#pragma once

namespace ai {

// The facade creates one at start-up and holds it for the whole run; the
// AI entry points use it. Until the AI features arrive it is what a new
// engine is before set_cache_dir: nothing cached, no file bound.
class Engine {
 public:
  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
};

}  // namespace ai
