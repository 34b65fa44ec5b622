#include "storage/storage.h"

namespace storage {

// Neutral answers until the volume probe lands.
std::optional<bool> is_network(const std::string&) { return std::nullopt; }
std::optional<Metadata> for_mount_point(const std::string&) { return std::nullopt; }

}  // namespace storage
