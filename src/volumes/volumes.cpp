/*
 * Lists mounted volumes by parsing the text of /proc/self/mounts, keeping device-backed and
 * network mounts outside system folders, measuring each with statvfs and sorting the root first,
 * then by case-folded name. Network mounts are measured on detached helper threads that are all
 * abandoned at one shared deadline. A StuckPaths set keeps a path whose helper is still blocked
 * from starting a second thread. Bare mount points come from a cache that rereads the table only
 * when a zero-timeout poll on the open table reports a change. The imp functions take the table
 * text and the statvfs function as parameters; the public entry points pass the real ones.
 */
#include "volumes/volumes.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <fstream>
#include <sstream>

#include "util/file.h"
#include "util/glib_ref.h"
#include "util/json_fields.h"
#include "util/thread.h"
#include "util/utf8.h"

namespace volumes {
namespace {

// Matched exactly by is_network_type, so "fuse.sshfs" counts as network but no other "fuse." type
// does.
constexpr std::array<std::string_view, 6> kNetworkTypes{"nfs",  "nfs4",  "cifs",
                                                        "smb3", "smbfs", "fuse.sshfs"};
// These are dropped even when their device field starts with "/dev/".
constexpr std::array<std::string_view, 3> kMediaTypes{"udf", "iso9660", "squashfs"};
// Matched as whole path components by is_system_mount_point, never as bare string prefixes.
constexpr std::array<std::string_view, 8> kSystemPrefixes{"/boot", "/efi", "/snap", "/proc",
                                                          "/sys",  "/dev", "/run",  "/var/lib"};

bool contains(const auto& table, std::string_view value) {
  return std::find(table.begin(), table.end(), value) != table.end();
}

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// A network type is kept whatever its device field holds (e.g. "server:/export"). Anything else
// needs a "/dev/" device, so lines whose device field is "tmpfs" or "proc" are dropped.
bool kept_type(const imp::MountEntry& m) {
  if (is_network_type(m.fs_type)) return true;
  return m.device.starts_with("/dev/") && !contains(kMediaTypes, m.fs_type);
}

bool is_system_mount_point(std::string_view path) {
  for (std::string_view prefix : kSystemPrefixes) {
    if (path == prefix) return true;
    // "/boot/efi" matches the "/boot" prefix here, "/bootcamp" does not. The first prefix that
    // matches decides: "/run/media/usb" matches "/run" and is kept because of the "/run/media/"
    // exception, while "/run/media" itself is a system mount point.
    if (path.size() > prefix.size() && path.starts_with(prefix) && path[prefix.size()] == '/')
      return !path.starts_with("/run/media/");
  }
  return false;
}

// Everything after the last slash: "/mnt/data" gives "data", and a path without a slash is
// returned whole.
std::string volume_name(const std::string& path) {
  if (path == "/") return "/";
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The explicit length keeps g_utf8_strdown from stopping at the first NUL. GMem releases GLib's
// copy once it has been turned into a std::string.
std::string lower(const std::string& text) {
  // Names are valid UTF-8 by now; GLib folds the whole of Unicode.
  util::GMem<gchar> folded(g_utf8_strdown(text.data(), static_cast<gssize>(text.size())));
  return std::string(folded.get());
}

// Helpers capture copies of this shared_ptr, so the set stays alive while any of them is still
// blocked, even after this static has been destroyed.
const std::shared_ptr<imp::StuckPaths>& process_stuck_paths() {
  static const auto paths = std::make_shared<imp::StuckPaths>();
  return paths;
}

// The lines of the table that are listed as volumes: the kept types, no
// system mount points, the first mount of each device.
std::vector<imp::MountEntry> kept_mounts(std::string_view mount_table) {
  std::vector<imp::MountEntry> kept;
  std::vector<std::string> devices;
  for (imp::MountEntry& m : imp::parse_mount_table(mount_table)) {
    // Filtering comes before the device check, so a device whose first mount is dropped can still
    // be listed through a later mount.
    if (!kept_type(m)) continue;
    if (is_system_mount_point(m.mount_point)) continue;
    // Only the first kept mount of each device is listed; later bind mounts of it are skipped.
    // Devices are compared as raw, undecoded fields.
    if (std::find(devices.begin(), devices.end(), m.device) != devices.end()) continue;
    devices.push_back(m.device);
    kept.push_back(std::move(m));
  }
  return kept;
}

// The mount points, parsed again only when the kernel reports that the
// mount table changed (a watched /proc/self/mounts polls with POLLPRI).
struct MountPoints {
  std::vector<std::string> volumes;  // as mount_points answers
  std::vector<std::string> all;
};

// Both lists come from one text, so they always describe the same table.
MountPoints mount_points_of(std::string_view table) {
  return {imp::mount_points_from(table), imp::all_mount_points_from(table)};
}

// One instance, guarded by its mutex, serves all callers.
struct MountPointCache {
  std::mutex mutex;
  util::UniqueFd table;
  // Set after the first open attempt, so a failed open is not retried; from then on every call
  // reads the table afresh.
  bool opened = false;
  // Empty before the first read and after a failed one, which forces the next call to read.
  std::optional<MountPoints> points;
};

std::optional<std::string> read_table(int fd) {
  // The same descriptor is read again and again, so every read must start at offset 0 to see the
  // whole table.
  if (::lseek(fd, 0, SEEK_SET) != 0) return std::nullopt;
  auto text = util::read_all(fd);
  if (!text) return std::nullopt;
  return std::move(*text);
}

MountPoints cached_mount_points() {
  static MountPointCache cache;
  // The lock is held across the read, so concurrent callers wait for a single reread instead of
  // each doing their own.
  std::lock_guard lock(cache.mutex);
  if (!cache.opened) {
    cache.opened = true;
    // O_CLOEXEC keeps spawned programs from inheriting the watched descriptor.
    cache.table = util::UniqueFd(::open("/proc/self/mounts", O_RDONLY | O_CLOEXEC));
  }
  if (!cache.table.valid())
    return mount_points_of(imp::read_mount_table());  // nothing to watch: read each time
  // The poll takes note of the change it reports, so a change made while
  // the table is read below shows at the next call.
  pollfd watch{cache.table.get(), POLLPRI, 0};
  // A zero timeout makes the poll a check that never waits. The kernel signals a mount-table
  // change on this file with POLLPRI together with POLLERR, so either bit counts.
  const bool changed = ::poll(&watch, 1, 0) > 0 && (watch.revents & (POLLPRI | POLLERR)) != 0;
  // On the first call points is empty, which forces the first read.
  if (changed || !cache.points) {
    auto text = read_table(cache.table.get());
    if (!text) {
      // A failed read is never kept: the next call tries again.
      cache.points.reset();
      return mount_points_of(imp::read_mount_table());
    }
    cache.points = mount_points_of(*text);
  }
  return *cache.points;
}

}  // namespace

std::vector<std::string> mount_points() { return cached_mount_points().volumes; }

std::vector<std::string> all_mount_points() { return cached_mount_points().all; }

// imp::list keeps table order; the sorting happens only here.
std::vector<Volume> list() {
  auto found = imp::list();
  imp::sort(found);
  return found;
}

// ordered_json keeps insertion order, so keys always come out as name, path, total_bytes,
// free_bytes.
void to_json(nlohmann::ordered_json& j, const Volume& v) {
  j = nlohmann::ordered_json::object();
  j["name"] = v.name;
  j["path"] = v.path;
  j["total_bytes"] = util::json_fields::or_null(v.total_bytes);
  j["free_bytes"] = util::json_fields::or_null(v.free_bytes);
}

bool is_network_type(std::string_view fs_type) { return contains(kNetworkTypes, fs_type); }

namespace imp {

// "/mnt/my\040disk" becomes "/mnt/my disk". A backslash is decoded only when three octal digits
// follow inside the field, so a trailing "\04" stays as written.
std::string decode_octal_escapes(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && is_octal(field[i + 1]) &&
        is_octal(field[i + 2]) && is_octal(field[i + 3])) {
      // "\134" gives 1*64 + 3*8 + 4 = 92, a backslash. Three octal digits reach 0777 = 511, so
      // "\400" and above fail the next test and stay literal.
      int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      if (value <= 0377) {
        out.push_back(static_cast<char>(value));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

// The last line is parsed even without a newline after it; a trailing "\r" is stripped.
std::vector<MountEntry> parse_mount_table(std::string_view text) {
  std::vector<MountEntry> entries;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);

    std::array<std::string_view, 3> fields;
    std::size_t count = 0, i = 0;
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; };
    // Only the first three fields are read; mount options and the two numbers after them are
    // ignored.
    while (count < 3 && i < line.size()) {
      while (i < line.size() && space(line[i])) ++i;
      std::size_t from = i;
      while (i < line.size() && !space(line[i])) ++i;
      if (i > from) fields[count++] = line.substr(from, i - from);
    }
    // Lines with fewer than three fields are skipped without notice.
    if (count < 3) continue;
    // Only the mount point is decoded; the device keeps its escapes, which is why kept_mounts
    // compares devices in escaped form.
    entries.push_back({std::string(fields[0]), decode_octal_escapes(fields[1]),
                       std::string(fields[2])});
  }
  return entries;
}

std::string read_mount_table() {
  std::ifstream in("/proc/self/mounts", std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  // A failed open or read gives empty text, and list_from then lists only "/".
  return in.bad() ? std::string() : std::move(text).str();
}

bool StuckPaths::try_claim(const std::string& path) {
  std::lock_guard lock(mutex_);
  // insert reports false when the path is already present, so two claims on one path never both
  // succeed.
  return paths_.insert(path).second;
}

void StuckPaths::release(const std::string& path) {
  std::lock_guard lock(mutex_);
  paths_.erase(path);
}

bool StuckPaths::contains(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return paths_.contains(path);
}

Sizes sizes(const std::string& path) { return sizes_with(path, ::statvfs); }

Sizes sizes_with(const std::string& path, const StatvfsFn& statvfs) {
  // c_str would end the path at the NUL, so statvfs would look at a different path.
  if (path.find('\0') != std::string::npos) return {};
  struct statvfs st {};
  if (statvfs(path.c_str(), &st) != 0) return {};
  // Counts are in units of f_frsize. 1000 blocks of 4096 bytes give 4,096,000. f_bavail counts the
  // blocks an unprivileged user may use, which can be fewer than the free blocks.
  auto fragment = static_cast<std::uint64_t>(st.f_frsize);
  return {fragment * static_cast<std::uint64_t>(st.f_blocks),
          fragment * static_cast<std::uint64_t>(st.f_bavail)};
}

namespace {

// A statvfs running on its helper thread; the helper may outlive the caller,
// so everything it touches is shared.
struct PendingSizes {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<Sizes> answer;
};

// Null when the path is already stuck or no thread could be started.
std::shared_ptr<PendingSizes> start_sizes(const std::string& path, const StatvfsFn& statvfs,
                                          const std::shared_ptr<StuckPaths>& stuck) {
  // A null stuck set falls back to the process-wide one.
  std::shared_ptr<StuckPaths> registry = stuck ? stuck : process_stuck_paths();
  // The claim comes before the thread starts, so a path whose earlier helper is still blocked gets
  // null and, through await_sizes, no sizes at once.
  if (!registry->try_claim(path)) return nullptr;
  auto pending = std::make_shared<PendingSizes>();
  // Everything is captured by value, so the helper uses nothing from the caller's frame, which may
  // be gone before statvfs returns.
  bool started = util::spawn_detached("quillmere-statvfs", [path, statvfs, pending, registry] {
    Sizes answer = sizes_with(path, statvfs);
    // The path is released before the answer is published, so a caller that has seen an answer can
    // claim the path again.
    registry->release(path);
    std::lock_guard lock(pending->mutex);
    pending->answer = answer;
    pending->done.notify_all();
  });
  // Without this release, a path whose thread never started would stay claimed and get no sizes
  // from then on.
  if (!started) {
    registry->release(path);
    return nullptr;
  }
  return pending;
}

Sizes await_sizes(const std::shared_ptr<PendingSizes>& pending,
                  std::chrono::steady_clock::time_point deadline) {
  if (!pending) return {};
  std::unique_lock lock(pending->mutex);
  // The predicate catches an answer set before the wait begins and ignores spurious wakeups. On
  // timeout the helper later writes into pending, which its own captured copy keeps alive.
  if (!pending->done.wait_until(lock, deadline, [&] { return pending->answer.has_value(); }))
    return {};
  return *pending->answer;
}

}  // namespace

Sizes bounded_sizes(const std::string& path, const StatvfsFn& statvfs,
                    std::chrono::milliseconds limit, const std::shared_ptr<StuckPaths>& stuck) {
  // The deadline is set before the thread is started, so starting the thread counts against the
  // limit.
  auto deadline = std::chrono::steady_clock::now() + limit;
  return await_sizes(start_sizes(path, statvfs, stuck), deadline);
}

std::vector<Volume> list_from(std::string_view mount_table, const SizeOptions& options) {
  struct Kept {
    std::string mount_point;  // raw bytes, for statvfs
    Volume volume;
    bool network = false;
    // Left null when start_sizes refused the path or could not start a thread.
    std::shared_ptr<PendingSizes> pending;  // null for a network mount still stuck
  };
  std::vector<Kept> kept;
  for (MountEntry& m : kept_mounts(mount_table)) {
    // The lossy UTF-8 form is used for display, while the raw bytes stay in mount_point for
    // statvfs.
    std::string path = util::utf8_lossy(m.mount_point);
    Kept k{std::move(m.mount_point), Volume{volume_name(path), path, {}, {}},
           is_network_type(m.fs_type), nullptr};
    // Network mounts are measured on helpers, all at once, so several dead
    // shares cost one limit, not one each.
    if (k.network) k.pending = start_sizes(k.mount_point, options.statvfs, options.stuck);
    kept.push_back(std::move(k));
  }

  // One deadline for every await, set only after all helpers have started: three dead shares with
  // a 2000 ms limit wait about 2 s in total.
  auto deadline = std::chrono::steady_clock::now() + options.network_limit;
  std::vector<Volume> found;
  found.reserve(kept.size() + 1);
  for (Kept& k : kept) {
    // Local mounts are measured here on the caller's thread, with no limit.
    Sizes s = k.network ? await_sizes(k.pending, deadline)
                        : sizes_with(k.mount_point, options.statvfs);
    k.volume.total_bytes = s.total;
    k.volume.free_bytes = s.free;
    found.push_back(std::move(k.volume));
  }
  // If no kept line had "/" as its path (e.g. a root whose device field is not under "/dev/"), the
  // root is measured directly and appended last.
  if (std::none_of(found.begin(), found.end(), [](const Volume& v) { return v.path == "/"; })) {
    Sizes s = sizes_with("/", options.statvfs);
    found.push_back({"/", "/", s.total, s.free});
  }
  return found;
}

std::vector<Volume> list() { return list_from(read_mount_table()); }

// No filtering and no device deduplication: every parsed line gives one entry, so repeated mount
// points stay repeated.
std::vector<std::string> all_mount_points_from(std::string_view mount_table) {
  std::vector<std::string> out;
  for (MountEntry& m : parse_mount_table(mount_table)) out.push_back(std::move(m.mount_point));
  return out;
}

// Uses the same filter as list_from, without sizes. "/" is compared as raw bytes.
std::vector<std::string> mount_points_from(std::string_view mount_table) {
  std::vector<std::string> out;
  for (MountEntry& m : kept_mounts(mount_table)) out.push_back(std::move(m.mount_point));
  if (std::find(out.begin(), out.end(), "/") == out.end()) out.push_back("/");
  return out;
}

void sort(std::vector<Volume>& volumes) {
  struct Keyed {
    bool not_root;
    std::string name;
    Volume volume;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(volumes.size());
  // Each key is computed once per volume, not once per comparison. The volume is moved out, and
  // its slot in `volumes` is cleared before being refilled below.
  for (Volume& v : volumes) keyed.push_back({v.path != "/", lower(v.name), std::move(v)});
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    // The root sorts before every other volume, whatever the names.
    if (a.not_root != b.not_root) return !a.not_root;
    return a.name < b.name;  // bytewise; a prefix sorts first
  });
  volumes.clear();
  for (Keyed& k : keyed) volumes.push_back(std::move(k.volume));
}

}  // namespace imp
}  // namespace volumes
