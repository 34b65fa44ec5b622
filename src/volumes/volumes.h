// The mounted volumes, from the kernel's mount table.
#pragma once

#include <vector>

#include "volumes/volume.h"

namespace volumes {

// Mounted volumes, root first, then by name ignoring case.
std::vector<Volume> list();

}  // namespace volumes
