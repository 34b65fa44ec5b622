// Every access of the back end to the disk, the mount table and the desktop
// goes through fs::FileSystem, so scans can run on fixtures and fakes.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "err/error.h"
#include "fs/measured.h"
#include "fs/place.h"
#include "volumes/volume.h"

namespace fs {

// One file-system object as the scanner sees it.
struct Metadata {
  std::optional<std::uint64_t> dev;
  std::uint64_t size = 0;  // allocated bytes: 512-byte blocks x 512, not the length
  std::uint64_t ino = 0;
  std::uint64_t nlink = 0;
  bool is_dir = false;
  bool is_symlink = false;
  bool cloud_placeholder = false;  // never set on Linux
  // The mount the object was reached through, where the system tells it: a
  // bind mount of the same file system has the same device but its own id.
  std::optional<std::uint64_t> mount_id = std::nullopt;

  friend bool operator==(const Metadata&, const Metadata&) = default;
};

// One entry of a listing: raw name bytes and its metadata (links not
// followed) or the error met reading it.
struct DirEntry {
  std::string name;
  err::Result<Metadata> metadata;
};

// A folder's entries and, when asked for, the folder kept open for the
// folders inside it (null where the file system keeps none).
struct Listing {
  std::vector<DirEntry> entries;
  OpenFolderPtr folder;
};

struct SampledDir {
  std::vector<DirEntry> entries;
  bool more = false;  // entries exist beyond the limit
};

struct Mount {
  std::string path;
  std::string device;
};

// What the trash rules saw when they accepted a path: the move goes ahead
// only while the path's parent folder and the item are still these.
struct TrashExpect {
  std::optional<FileId> parent;
  std::optional<FileId> item;
};

// Why a checked move to the trash did not happen: the parent folder or the
// item is no longer the one checked (`changed`), or the trash's own text.
struct TrashFailure {
  bool changed = false;
  std::string text;

  friend bool operator==(const TrashFailure&, const TrashFailure&) = default;
};
using TrashStatus = std::expected<void, TrashFailure>;

// Folders the calling thread listed through a file system's standard
// listing so far; only grows. A caller counts its own listings as the
// difference around them, so no other caller's listings enter its count.
std::uint64_t standard_listings_on_this_thread();
// Counts one such listing: read_dir calls it once the folder is open.
void count_standard_listing();

// Error texts of open and trash reach the user unchanged.
using err::TextStatus;

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual std::optional<bool> is_network(const std::string& path) const = 0;
  virtual err::Result<SampledDir> sample_dir(const std::string& path, std::size_t limit) const = 0;
  virtual std::optional<std::uint64_t> last_opened(const std::string& path) const = 0;
  virtual err::Result<Metadata> metadata(const std::string& path) const = 0;
  virtual err::Result<std::vector<DirEntry>> read_dir(const std::string& path) const = 0;
  // read_dir of the folder that stands at `place` now, whatever its parent's
  // listing said of it: a folder replaced since is listed as it is now, and
  // one gone, or no longer a folder, fails as the listing of its path would.
  // No link is followed below the top place, and no mount is crossed there.
  // `from` (a folder this file system kept open: its parent's, or one near
  // it in the same tree of places) makes the open cost the same at any
  // depth; with `keep`, the answer also holds the folder open for the
  // folders near it. This default lists by the full path, refuses a link
  // in the folder's own place, and keeps nothing.
  virtual err::Result<Listing> list(const PlacePtr& place, const OpenFolder* from, bool keep) const;
  virtual TextStatus open(const std::string& path_or_address) const = 0;
  virtual err::Result<std::vector<Measured>> measure_as_admin(
      const std::vector<std::string>& paths) const = 0;
  virtual std::vector<volumes::Volume> volumes() const = 0;
  virtual std::optional<volumes::Figures> storage(const std::string& path) const = 0;
  virtual err::Result<Metadata> symlink_metadata(const std::string& path) const = 0;
  virtual err::Result<std::string> canonicalize(const std::string& path) const = 0;
  // Answered by the interface itself; meaningful on other desktops only.
  virtual std::vector<Mount> mounts() const { return {}; }
  virtual std::optional<std::uint64_t> volume_used_bytes(const std::string&) const {
    return std::nullopt;
  }
  virtual std::vector<std::string> firmlinks() const { return {}; }
  virtual std::optional<std::string> app_location(const std::string&) const {
    return std::nullopt;
  }
  virtual TextStatus trash(const std::string& path) const = 0;
  // `trash`, but only while the parent folder (reached without following a
  // link) and the item are still what `expect` says: a parent swapped for a
  // link after the check must not move another folder's item. This default
  // compares through symlink_metadata, then calls `trash`.
  virtual TrashStatus trash_checked(const std::string& path, const TrashExpect& expect) const;
  // The mount points of `volumes` without their sizes: what the trash rules
  // compare paths with. Implementations whose volume list may block (a dead
  // network mount) answer from the mount table instead.
  virtual std::vector<std::string> volume_paths() const {
    std::vector<std::string> out;
    for (auto& v : volumes()) out.push_back(std::move(v.path));
    return out;
  }
  // Every mount point of the mount table, bind mounts and virtual file
  // systems included, without reading any file system's statistics: a folder
  // holding one must not go to the trash with the mounted files.
  virtual std::vector<std::string> mount_points() const { return volume_paths(); }
};

// How RealFs runs the administrator re-measure. The helper that measures
// uses the scan engine, which sits above this module, so whoever builds the
// RealFs hands the launcher in.
using AdminMeasure =
    std::function<err::Result<std::vector<Measured>>(const std::vector<std::string>& paths)>;

// The Linux implementation. Holds nothing but the launcher: one instance
// serves the process.
class RealFs final : public FileSystem {
 public:
  // Without a launcher, measure_as_admin fails (checked paths first).
  RealFs() = default;
  explicit RealFs(AdminMeasure measure_as_admin) : measure_as_admin_(std::move(measure_as_admin)) {}

  std::optional<bool> is_network(const std::string& path) const override;
  err::Result<SampledDir> sample_dir(const std::string& path, std::size_t limit) const override;
  std::optional<std::uint64_t> last_opened(const std::string&) const override {
    return std::nullopt;
  }
  err::Result<Metadata> metadata(const std::string& path) const override;
  err::Result<std::vector<DirEntry>> read_dir(const std::string& path) const override;
  err::Result<Listing> list(const PlacePtr& place, const OpenFolder* from, bool keep) const override;
  TextStatus open(const std::string& path_or_address) const override;
  err::Result<std::vector<Measured>> measure_as_admin(
      const std::vector<std::string>& paths) const override;
  std::vector<volumes::Volume> volumes() const override;
  std::optional<volumes::Figures> storage(const std::string& path) const override;
  err::Result<Metadata> symlink_metadata(const std::string& path) const override;
  err::Result<std::string> canonicalize(const std::string& path) const override;
  // Both move through the parent folder opened without following a link,
  // and keep in the trash only the item seen just before the move: what took
  // its place meanwhile goes back, and the move fails as changed. `trash`
  // resolves a linked parent folder first, so the item is named where it
  // lies.
  TextStatus trash(const std::string& path) const override;
  TrashStatus trash_checked(const std::string& path, const TrashExpect& expect) const override;
  std::vector<std::string> volume_paths() const override;
  std::vector<std::string> mount_points() const override;

  // The listing itself, without the time limit the scanner puts around it.
  static err::Result<std::vector<DirEntry>> read_dir_std(const std::string& path);

 private:
  AdminMeasure measure_as_admin_;
};

// The Steam client's own link to its library of games: the one address
// besides web ones that `open` passes on (item actions open the client
// there instead of deleting its games behind its back).
inline constexpr std::string_view STEAM_LIBRARY_LINK = "steam://open/games";

// Whether `open` may hand this text to the desktop: absolute paths, http,
// https and mailto addresses, and exactly STEAM_LIBRARY_LINK.
bool is_openable(const std::string& path_or_address);

}  // namespace fs
