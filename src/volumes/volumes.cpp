#include "volumes/volumes.h"

namespace volumes {

// Neutral answer until the mount-table reader lands.
std::vector<Volume> list() { return {}; }

}  // namespace volumes
