// Random identifiers.
#pragma once

#include <string>

#include "err/error.h"

namespace util {

// A random (version 4) UUID, lower-case 8-4-4-4-12 hexadecimal.
err::Result<std::string> uuid_v4();

}  // namespace util
