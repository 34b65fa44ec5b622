#include "ai/engine.h"

namespace ai {

void Engine::set_cache_dir(const std::filesystem::path& folder) {
  std::lock_guard lock(mutex_);
  file_ = folder / kCacheFile;
}

std::optional<std::filesystem::path> Engine::cache_file() const {
  std::lock_guard lock(mutex_);
  return file_;
}

}  // namespace ai
