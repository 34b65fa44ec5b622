// The one check every RealFs operation makes on a path before the system
// sees it. Private to the fs module.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "err/error.h"
#include "fs/fs.h"

namespace fs {

// A path holding a NUL byte would be cut short at the system call and name
// another object: refused with EINVAL.
err::Status check_path(const std::string& path);

// An absolute path as the folder that holds it (its named components, the
// root excluded) and its own name; none for the root, a relative path or a
// ".." component.
struct ParentAndName {
  std::vector<std::string> parent;
  std::string name;

  // "/a/b" for the components a, b; "/" for none.
  std::string parent_text() const;
};
std::optional<ParentAndName> parent_and_name(const std::string& path);

// Whether the parent's and the item's metadata, read just before a move to
// the trash, are what `expect` says, and the item is no link.
bool as_expected(const err::Result<Metadata>& parent, const err::Result<Metadata>& item,
                 const TrashExpect& expect);

}  // namespace fs
