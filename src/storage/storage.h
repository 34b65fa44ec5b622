// Storage figures of a scanned volume and the network test.
#pragma once

#include <optional>
#include <string>

#include "storage/metadata.h"

namespace storage {

// true: network file system; false: local; none: unknown.
std::optional<bool> is_network(const std::string& path);

// Figures of the volume whose mount point is exactly `path`.
std::optional<Metadata> for_mount_point(const std::string& path);

}  // namespace storage
