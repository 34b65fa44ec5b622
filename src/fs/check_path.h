// The one check every RealFs operation makes on a path before the system
// sees it. Private to the fs module.
#pragma once

#include <string>

#include "err/error.h"

namespace fs {

// A path holding a NUL byte would be cut short at the system call and name
// another object: refused with EINVAL.
err::Status check_path(const std::string& path);

}  // namespace fs
