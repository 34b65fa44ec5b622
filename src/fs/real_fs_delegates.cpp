// The operations of RealFs whose bodies live in other modules.
#include "fs/fs.h"
#include "fs/check_path.h"
#include "volumes/volumes.h"

namespace fs {

// A path that check_path refuses answers nullopt, and volumes::is_network is never asked about it.
std::optional<bool> RealFs::is_network(const std::string& path) const {
  if (!check_path(path)) return std::nullopt;
  return volumes::is_network(path);
}

// Every path is checked first, and the first refused one fails the whole call with its own error.
// Only after that is a missing helper reported, so an empty list goes straight to the helper
// check.
err::Result<std::vector<Measured>> RealFs::measure_as_admin(
    const std::vector<std::string>& paths) const {
  for (const auto& path : paths)
    if (auto usable = check_path(path); !usable) return std::unexpected(std::move(usable.error()));
  if (!measure_as_admin_) return err::fail("the administrator helper is not available");
  return measure_as_admin_(paths);
}

std::vector<volumes::Volume> RealFs::volumes() const { return volumes::list(); }

std::vector<std::string> RealFs::volume_paths() const { return volumes::mount_points(); }

std::vector<std::string> RealFs::mount_points() const { return volumes::all_mount_points(); }

// As in is_network, a refused path answers nullopt and the volume is not queried.
std::optional<volumes::Figures> RealFs::storage(const std::string& path) const {
  if (!check_path(path)) return std::nullopt;
  return volumes::for_mount_point(path);
}

}  // namespace fs
