// The drive, target and file-system kinds of the scan telemetry. The usage
// events carry them too, so they are defined with the events and named here
// as this module's own.
#pragma once

#include <string_view>

#include "analytics/kinds.h"

namespace scan_measurements {

using analytics::event::DriveKind;
using analytics::event::FileSystemKind;
using analytics::event::TargetKind;
using analytics::event::to_string;

// The kind of a file-system name as the mount table or the disk query spell
// it ("ext4", "vfat", "fuse.sshfs"); ASCII case is ignored.
FileSystemKind from_name(std::string_view file_system_name);

}  // namespace scan_measurements
