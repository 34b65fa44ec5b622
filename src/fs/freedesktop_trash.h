// The freedesktop trash, written by hand so that the move itself goes
// through an already opened folder: a path looked up again by name could
// meanwhile lead through a link into another folder. Private to the fs module.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "err/error.h"
#include "fs/check_path.h"

namespace fs {

// Moves the entry `split.name` of the open folder `parent` (a descriptor of
// the folder `split.parent`) into the trash of the same mount: the home trash
// when it lies there, otherwise the volume's .Trash/$uid or .Trash-$uid at
// the volume's top, where the desktop looks for it. A volume whose top lies
// beyond the item's mount, or whose mount the desktop counts as
// system-internal, has no trash: refused before anything is made. The
// .trashinfo is written first under a name no other item holds, and removed
// again when the move fails. What arrives in the trash must be `item`:
// anything else is put back and the move fails as changed. Other failures
// carry a display text that keeps the system's reason.
TrashStatus move_to_trash(int parent, const ParentAndName& split, const FileId& item);

// The freedesktop home trash that a data folder holds: <data>/Trash.
std::string trash_in(std::string_view data_dir);
// This user's home trash: the one in their data folder
// (util::user_data_dir); none without one.
std::optional<std::string> home_trash_folder();

// A path as a .trashinfo's Path holds it: every byte but unreserved URI
// characters and "/" percent-encoded.
std::string trashinfo_path(std::string_view path);

}  // namespace fs
