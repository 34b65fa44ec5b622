#pragma once

#include <vector>

#include "util/processes.h"

namespace shell {

// This process's WebKit processes (web, network) that have not ended: its
// living children whose program lies in WebKit's folder.
std::vector<util::Child> webkit_children();

}  // namespace shell
