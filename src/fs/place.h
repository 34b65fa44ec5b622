// Where a folder lies, and the open folder its subfolders are opened from.
// A full path costs as much as the folder is deep: a scan that wrote one out
// for every folder of a deep chain, and had the system walk it again, would
// cost the square of the depth. A Place names its folder by its parent's
// place and its own name, and spells the full path only when asked.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "util/once_cell.h"

namespace fs {

// What an object is, whatever path reaches it.
struct FileId {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;

  friend bool operator==(const FileId&, const FileId&) = default;
};

class Place;
using PlacePtr = std::shared_ptr<const Place>;

// A folder kept open by a file system for the folders inside it; only the
// file system that made it knows what it holds.
class OpenFolder {
 public:
  virtual ~OpenFolder() = default;
};
using OpenFolderPtr = std::shared_ptr<const OpenFolder>;

// Open folders held against a limit, so that many folders waiting for their
// subfolders cannot use up the process's descriptors. A folder counts from
// `hold` until the last copy of what `hold` answered goes, on any thread.
class HoldBudget {
 public:
  explicit HoldBudget(std::size_t most);

  // `folder`, counted; none when `most` are held already or there is none.
  OpenFolderPtr hold(OpenFolderPtr folder) const;
  // The most held at once so far.
  std::size_t peak() const;

 private:
  struct Count;
  std::shared_ptr<Count> count_;
};

class Place {
 public:
  // The folder at `path`, named in full: the top of a tree of places.
  static PlacePtr top(std::string path);
  // The folder `name` inside `parent`.
  static PlacePtr below(PlacePtr parent, std::string name);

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
  // The folder a file system opened at this place, while something still
  // holds it open: the folders below are opened from it, by their names,
  // whatever was renamed above it meanwhile.
  OpenFolderPtr held() const;
  // Notes the folder opened here; a later note replaces it.
  void note_held(const OpenFolderPtr& folder) const;
  // Lets go of a noted folder that is gone, so that nothing of it stays
  // with the place.
  void forget_held() const;
  // What the folder at this place was while a file system held it open,
  // where one noted it. An inode number stays the same only while the inode
  // is held: a folder reached later another way, and found to be this one,
  // is this one; found to be another, it may still be (some file systems
  // number an inode afresh each time they read it again), which only
  // another way can tell.
  std::optional<FileId> held_as() const;
  // Notes it; the first note stands.
  void note_held_as(FileId id) const;

 private:
  Place(PlacePtr parent, std::string name);

  PlacePtr parent_;
  std::string name_;
  std::size_t depth_ = 0;
  std::size_t path_size_ = 0;
  bool ends_in_slash_ = false;  // path() does
  mutable std::atomic<std::weak_ptr<const OpenFolder>> held_;
  // Noted for few places (those a route may turn in): held apart, a place
  // without one costs 8 bytes less.
  mutable util::OnceCell<std::unique_ptr<const FileId>> held_as_;
};

}  // namespace fs
