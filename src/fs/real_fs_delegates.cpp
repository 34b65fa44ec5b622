// The operations of RealFs whose bodies live in their own modules.
#include "elevated/elevated.h"
#include "fs/fs.h"
#include "storage/storage.h"
#include "volumes/volumes.h"

namespace fs {

std::optional<bool> RealFs::is_network(const std::string& path) const {
  return storage::is_network(path);
}

err::Result<std::vector<elevated::Measured>> RealFs::measure_as_admin(
    const std::vector<std::string>& paths) const {
  return elevated::measure_as_admin(paths);
}

std::vector<volumes::Volume> RealFs::volumes() const { return volumes::list(); }

std::vector<std::string> RealFs::volume_paths() const { return volumes::mount_points(); }

std::optional<storage::Metadata> RealFs::storage(const std::string& path) const {
  return storage::for_mount_point(path);
}

}  // namespace fs
