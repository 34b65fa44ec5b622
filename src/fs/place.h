// Where a folder lies, and the open folder its subfolders are opened from.
// A full path costs as much as the folder is deep: a scan that wrote one out
// for every folder of a deep chain, and had the system walk it again, would
// cost the square of the depth. A Place names its folder by its parent's
// place and its own name, and spells the full path only when asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace fs {

// What an object is, whatever path reaches it.
struct FileId {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;

  friend bool operator==(const FileId&, const FileId&) = default;
};

class Place;
using PlacePtr = std::shared_ptr<const Place>;

class Place {
 public:
  // The folder at `path`, named in full; `listed` as for below().
  static PlacePtr top(std::string path, std::optional<FileId> listed = std::nullopt);
  // The folder `name` inside `parent`; `listed`: what the parent's listing
  // said it is.
  static PlacePtr below(PlacePtr parent, std::string name,
                        std::optional<FileId> listed = std::nullopt);

  // Releases a chain of parents held by nothing else one after the other:
  // released from the bottom, a deep chain would otherwise release each
  // parent inside its child's destructor, one stack frame per level.
  ~Place();
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;

  const Place* parent() const { return parent_.get(); }
  // The full path for a top place, else the single name.
  const std::string& name() const { return name_; }
  // Places above this one (0 for a top place).
  std::size_t depth() const { return depth_; }
  // The length of path(), known without spelling it.
  std::size_t path_size() const { return path_size_; }
  // The full path; costs as much as the place is deep.
  std::string path() const;
  // What its parent's listing said the folder is, where one did: a folder
  // opened for this place stands for it only while it is still that one.
  std::optional<FileId> listed() const {
    return has_listed_ ? std::optional(listed_) : std::nullopt;
  }

 private:
  Place(PlacePtr parent, std::string name, std::optional<FileId> listed);

  PlacePtr parent_;
  std::string name_;
  std::size_t depth_ = 0;
  std::size_t path_size_ = 0;
  FileId listed_;
  bool has_listed_ = false;
  bool ends_in_slash_ = false;  // path() does
};

// A folder kept open by a file system for the folders inside it; only the
// file system that made it knows what it holds.
class OpenFolder {
 public:
  virtual ~OpenFolder() = default;
};
using OpenFolderPtr = std::shared_ptr<const OpenFolder>;

}  // namespace fs
