// The AI answer cache with its file and limits.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>

namespace ai {

// The facade creates one at start-up and holds it for the whole run; the
// AI entry points use it. A new engine has nothing cached and no file bound.
class Engine {
 public:
  static constexpr const char* kCacheFile = "ai-answers-v1.json";

  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Binds the cache to kCacheFile in `folder`. Never fails; the cache stays
  // in memory only until this is called.
  void set_cache_dir(const std::filesystem::path& folder);
  // The bound file; none until set_cache_dir.
  std::optional<std::filesystem::path> cache_file() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> file_;
};

}  // namespace ai
