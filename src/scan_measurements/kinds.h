// The drive, target and file-system kinds of the scan telemetry. They are
// the volume's kinds, defined with the volumes and named here as this
// module's own.
#pragma once

#include <string_view>

#include "volumes/kinds.h"

namespace scan_measurements {

using volumes::DriveKind;
using volumes::FileSystemKind;
using volumes::TargetKind;
using volumes::to_string;

// The kind of a file-system name as the mount table or the disk query spell
// it ("ext4", "vfat", "fuse.sshfs"); ASCII case is ignored.
FileSystemKind from_name(std::string_view file_system_name);

}  // namespace scan_measurements
