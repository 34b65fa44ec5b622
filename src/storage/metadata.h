// Capacity and free space of the volume whose mount point is a scan root. The
// record lives with the volumes, below the file-system interface that
// answers it.
#pragma once

#include "volumes/volume.h"

namespace storage {

using Metadata = volumes::Figures;

}  // namespace storage
