// Putting a verified package in place of the installed AppImage.
#pragma once

#include <string>

#include "err/error.h"
#include "updates/minisign.h"

namespace updates {

// Writes the package to a new file in the target's folder, flushes it to the
// disk, makes it executable (0755) and renames it over `target` (a symbolic
// link is followed to the file it names, and that file is replaced). The
// running file is never opened for writing, so a crash at any point leaves
// either the old program or the new one, never a mix; on failure the new
// file is removed.
err::Status replace_file(const std::string& target, const VerifiedPackage& package);

// Removes the new files `replace_file` left beside `target` when the program
// ended before the rename: names of exactly its pattern, regular files of
// this user, never followed through a link, and not locked by a
// replacement that is still writing. Answers how many went.
err::Result<std::size_t> remove_stale_files(const std::string& target);

}  // namespace updates
