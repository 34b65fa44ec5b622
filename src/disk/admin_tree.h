// The tree the administrator helper sends back for one measured path. It
// travels through fs::FileSystem, so the record itself is defined there.
#pragma once

#include "fs/measured.h"

namespace disk {

using AdminTree = fs::AdminTree;

}  // namespace disk
