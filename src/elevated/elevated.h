// Re-measuring folders with administrator rights through the program's own
// helper mode.
#pragma once

#include <string>
#include <vector>

#include "elevated/measured.h"
#include "err/error.h"

namespace elevated {

err::Result<std::vector<Measured>> measure_as_admin(const std::vector<std::string>& paths);

}  // namespace elevated
