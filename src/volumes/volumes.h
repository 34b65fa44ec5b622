// The mounted volumes, from the kernel's mount table.
#pragma once

#include <sys/statvfs.h>
#include <sys/vfs.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "volumes/volume.h"

namespace volumes {

// Mounted volumes, root first, then by name ignoring case.
std::vector<Volume> list();

// The mount points of the volumes `list` gives, as the mount table's raw
// bytes, without reading any file system's statistics: a dead network mount
// cannot block this. In mount-table order, "/" last when the table had none.
// The table is read again only after the kernel reports a change to it.
std::vector<std::string> mount_points();

// Every mount point of the mount table (bind mounts, virtual and network
// file systems alike), as raw bytes, in table order; read and kept as
// mount_points is, without statistics.
std::vector<std::string> all_mount_points();

// {"name", "path", "total_bytes", "free_bytes"}; unknown sizes are null.
void to_json(nlohmann::ordered_json& j, const Volume& v);

// File-system types that live on another machine, whatever the device field.
bool is_network_type(std::string_view fs_type);

// true: network file system; false: local; none: unknown (FUSE, which may be
// either, or statfs failed).
std::optional<bool> is_network(const std::string& path);
// The same decision from a statfs f_type.
std::optional<bool> is_network_magic(std::uint64_t fs_magic);

// statfs as the network test sees it; replaceable so tests can make one
// that hangs.
using StatfsFn = std::function<int(const char* path, struct statfs* out)>;

// is_network on a helper thread, given up (none) after `limit`: statfs on a
// dead network mount never returns. While one test of a path is still stuck,
// later ones for the same path answer none at once instead of leaving one
// more thread behind.
std::optional<bool> bounded_is_network(const std::string& path, std::chrono::milliseconds limit);
std::optional<bool> bounded_is_network_with(const std::string& path, const StatfsFn& statfs,
                                            std::chrono::milliseconds limit);

// Figures of the volume whose mount point is exactly `path` (compared
// component by component); none for any other path, a volume without sizes,
// a capacity of 0 or free bytes above the capacity.
std::optional<Figures> for_mount_point(const std::string& path);
std::optional<Figures> for_mount_point_in(const std::vector<Volume>& sorted_volumes,
                                          const std::string& path);

namespace imp {

struct Sizes {
  std::optional<std::uint64_t> total;
  std::optional<std::uint64_t> free;

  friend bool operator==(const Sizes&, const Sizes&) = default;
};

// One line of the mount table: the first three fields, the mount point
// with its octal escapes decoded (raw bytes, possibly not UTF-8).
struct MountEntry {
  std::string device;  // as written, undecoded
  std::string mount_point;
  std::string fs_type;
};

// "\040" and friends back to bytes; other backslashes stay.
std::string decode_octal_escapes(std::string_view field);

// Every line with at least three fields, in table order.
std::vector<MountEntry> parse_mount_table(std::string_view text);

// The whole of /proc/self/mounts; empty when it can't be read.
std::string read_mount_table();

// statvfs as the sizes see it; replaceable so tests can make one that hangs.
using StatvfsFn = std::function<int(const char* path, struct statvfs* out)>;

// Paths whose bounded statvfs has not returned yet. While one is stuck, later
// calls for the same path answer no sizes at once instead of leaving one more
// thread behind.
class StuckPaths {
 public:
  // True when `path` was not stuck; it is then marked until released.
  bool try_claim(const std::string& path);
  void release(const std::string& path);
  bool contains(const std::string& path) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> paths_;
};

// How list_from sizes each volume.
struct SizeOptions {
  StatvfsFn statvfs = ::statvfs;
  // A network mount's statvfs that has not answered by then is abandoned
  // and the volume is listed without sizes.
  std::chrono::milliseconds network_limit{2000};
  std::shared_ptr<StuckPaths> stuck;  // null: the process-wide set
};

// Sizes of `path` from a statvfs call: fragment size x total and x available
// blocks; none when the call fails or the path holds a NUL byte.
Sizes sizes(const std::string& path);
Sizes sizes_with(const std::string& path, const StatvfsFn& statvfs);
// The same on a helper thread, given up after `limit`; the helper may stay
// blocked in the kernel, nobody waits for it.
Sizes bounded_sizes(const std::string& path, const StatvfsFn& statvfs,
                    std::chrono::milliseconds limit, const std::shared_ptr<StuckPaths>& stuck);

// The volumes of a mount-table text, in table order, "/" appended last when
// the table had no root.
std::vector<Volume> list_from(std::string_view mount_table, const SizeOptions& options = {});
// The same for this process's mount table.
std::vector<Volume> list();

// The mount points of a mount-table text, as mount_points() answers.
std::vector<std::string> mount_points_from(std::string_view mount_table);
// Every mount point of a mount-table text, as all_mount_points answers.
std::vector<std::string> all_mount_points_from(std::string_view mount_table);

// Root first, then by lower-cased name; equal keys keep their order.
void sort(std::vector<Volume>& volumes);

}  // namespace imp
}  // namespace volumes
