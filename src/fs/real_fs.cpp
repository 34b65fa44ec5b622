#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include <gio/gio.h>

#include "fs/fs.h"
#include "fs/check_path.h"
#include "fs/freedesktop_trash.h"
#include "util/file.h"
#include "util/glib_ref.h"
#include "util/log.h"

namespace fs {

err::Status check_path(const std::string& path) {
  if (path.find('\0') != std::string::npos) return err::fail_errno(EINVAL);
  return {};
}

namespace {

struct LinuxDirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

// Large enough that most folders list in one or two calls.
constexpr std::size_t kDentBufferSize = 256 * 1024;

bool is_dot_or_dotdot(const char* n) {
  return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'));
}

Metadata from_statx(const struct statx& sx) {
  Metadata m;
  m.dev = static_cast<std::uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
  m.size = sx.stx_blocks * 512;
  m.ino = sx.stx_ino;
  m.nlink = sx.stx_nlink;
  m.is_dir = (sx.stx_mode & 0xF000) == 0x4000;
  m.is_symlink = (sx.stx_mode & 0xF000) == 0xA000;
  if (sx.stx_mask & STATX_MNT_ID) m.mount_id = sx.stx_mnt_id;
  return m;
}

constexpr unsigned kStatxMask =
    STATX_TYPE | STATX_MODE | STATX_INO | STATX_NLINK | STATX_BLOCKS | STATX_MNT_ID;

// Status of `name` relative to `dirfd` as stat gives it; links followed
// unless `flags` says otherwise.
err::Result<Metadata> statx_at(int dirfd, const char* name, int flags) {
  struct statx sx;
  if (statx(dirfd, name, flags, kStatxMask, &sx) != 0) return err::fail_errno(errno);
  return from_statx(sx);
}

// Status of one entry relative to the open folder, links not followed; what
// the file system has at hand is enough for a listing.
err::Result<Metadata> stat_at(int dirfd, const char* name) {
  return statx_at(dirfd, name, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC);
}

char* dent_buffer() {
  thread_local std::unique_ptr<char[]> buffer(new char[kDentBufferSize]);
  return buffer.get();
}

// A path as the system calls take it: a folder descriptor and a name
// relative to it. Every operation on a path goes through here, so a NUL
// byte (which would silently cut the path short at the system call) is
// refused in one place, and a path longer than the kernel accepts in one
// call is reached folder by folder instead of failing.
class SysPath {
 public:
  static err::Result<SysPath> of(const std::string& path) {
    if (auto usable = check_path(path); !usable) return std::unexpected(std::move(usable.error()));
    if (path.size() < PATH_MAX) return SysPath(AT_FDCWD, path.c_str());
    return walk(path);
  }

  int dir() const { return owned_.valid() ? owned_.get() : AT_FDCWD; }
  const char* name() const { return name_ ? name_ : tail_.c_str(); }

 private:
  SysPath(int, const char* name) : name_(name) {}
  SysPath(util::UniqueFd dir, std::string tail) : owned_(std::move(dir)), tail_(std::move(tail)) {}

  // Opens the parent folder in pieces shorter than PATH_MAX, each relative
  // to the folder the previous one reached; symbolic links on the way are
  // followed as a whole-path lookup would.
  static err::Result<SysPath> walk(const std::string& path) {
    std::size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    std::size_t slash = path.rfind('/', end - 1);
    if (slash == std::string::npos || slash == 0) return err::fail_errno(ENAMETOOLONG);
    std::string tail = path.substr(slash + 1);  // keeps trailing slashes

    util::UniqueFd dir;
    std::size_t from = 0;
    while (from < slash) {
      std::size_t to = slash;
      if (to - from >= PATH_MAX) {
        // The longest piece that ends at a separator and still fits.
        to = path.rfind('/', from + PATH_MAX - 1);
        if (to == std::string::npos || to <= from) return err::fail_errno(ENAMETOOLONG);
      }
      std::string piece = path.substr(from, to - from);
      if (piece.empty()) piece = "/";
      int base = dir.valid() ? dir.get() : AT_FDCWD;
      util::UniqueFd next(::openat(base, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!next.valid()) return err::fail_errno(errno);
      dir = std::move(next);
      from = to + 1;
    }
    return SysPath(std::move(dir), std::move(tail));
  }

  const char* name_ = nullptr;
  util::UniqueFd owned_;
  std::string tail_;
};

// Whether the kernel takes openat2; unknown until the first call.
std::atomic<int> g_openat2{0};  // 0: unknown, 1: yes, -1: no

// openat2 of `rel` from the folder open at `dir`, resolved as `resolve`
// says. None where the kernel has no openat2, or a sandbox filters it (its
// EPERM on the first call; once a call went through, EPERM is an open's own
// answer): the caller then goes one name at a time. On failure the
// descriptor is invalid and errno says why.
std::optional<util::UniqueFd> openat2_or_none(int dir, const char* rel, int flags,
                                              std::uint64_t resolve) {
  const int known = g_openat2.load(std::memory_order_relaxed);
  if (known < 0) return std::nullopt;
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = resolve;
  const long fd = ::syscall(SYS_openat2, dir, rel, &how, sizeof how);
  if (fd < 0 && (errno == ENOSYS || (errno == EPERM && known == 0))) {
    g_openat2.store(-1, std::memory_order_relaxed);
    return std::nullopt;
  }
  // Written once: every thread opens folders through here, and a write per
  // open would move the line between their caches.
  if (known == 0) {
    const int saved = errno;
    g_openat2.store(1, std::memory_order_relaxed);
    errno = saved;
  }
  return util::UniqueFd(static_cast<int>(fd));
}

// A folder opened without following any link on the way, the last
// component included: openat2 refuses links where the kernel has it, and
// otherwise the folder is opened component by component with O_NOFOLLOW.
err::Result<util::UniqueFd> open_folder_without_links(const ParentAndName& split) {
  const std::string folder = split.parent_text();
  constexpr int kFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  if (folder.size() < PATH_MAX) {
    if (auto fd = openat2_or_none(AT_FDCWD, folder.c_str(), kFlags, RESOLVE_NO_SYMLINKS)) {
      if (!fd->valid()) return err::fail_errno(errno);
      return std::move(*fd);
    }
  }
  util::UniqueFd dir(::open("/", kFlags));
  if (!dir.valid()) return err::fail_errno(errno);
  for (const auto& name : split.parent) {
    // A link opened with O_PATH | O_NOFOLLOW is the link itself, which
    // O_DIRECTORY then refuses.
    util::UniqueFd next(::openat(dir.get(), name.c_str(), kFlags | O_NOFOLLOW));
    if (!next.valid()) return err::fail_errno(errno);
    dir = std::move(next);
  }
  return dir;
}

// The NUL check as display text, for the operations that report text.
std::optional<std::string> refused_text(const std::string& path) {
  if (auto usable = check_path(path); !usable) return usable.error().display();
  return std::nullopt;
}

}  // namespace

namespace {

constexpr int kStepFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
constexpr int kListFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// No link followed, no mount crossed.
constexpr std::uint64_t kInPlace = RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV;

// The mount of the object open at `fd` (its device where the kernel has no
// mount ids).
std::optional<std::uint64_t> mount_of(int fd) {
  struct statx sx;
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &sx) != 0)
    return std::nullopt;
  if (sx.stx_mask & STATX_MNT_ID) return sx.stx_mnt_id;
  return static_cast<std::uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
}

// One step of a way through the tree: the single name `name` (or "..")
// opened from the folder open at `dir`, without following a link and
// without entering another mount. On failure the descriptor is invalid and
// errno says why.
util::UniqueFd open_step(int dir, const char* name, int flags) {
  if (auto fd = openat2_or_none(dir, name, flags, kInPlace)) return std::move(*fd);
  // Without openat2: a link is refused by O_NOFOLLOW (O_PATH would open the
  // link itself, which O_DIRECTORY then refuses), and the mount compared.
  util::UniqueFd fd(::openat(dir, name, flags | O_NOFOLLOW));
  if (!fd.valid()) return fd;
  const auto here = mount_of(dir);
  const auto there = mount_of(fd.get());
  if (!here || !there || *here != *there) {
    errno = EXDEV;
    return {};
  }
  return fd;
}

// A name a step can take: one component. Names of a listing are; a place
// made by hand may not be.
bool is_single_name(const std::string& name) {
  return name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// The folder open at `fd`.
std::optional<FileId> id_of_open(int fd) {
  struct statx sx;
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_INO, &sx) != 0) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor)),
                static_cast<std::uint64_t>(sx.stx_ino)};
}

// A folder RealFs keeps open for the folders near it, and its place.
class HeldFolder final : public OpenFolder {
 public:
  HeldFolder(util::UniqueFd fd, PlacePtr place) : fd_(std::move(fd)), place_(std::move(place)) {}
  // The place keeps no trace of it: places outlive their folders.
  ~HeldFolder() override { place_->forget_held(); }
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;
  int fd() const { return fd_.get(); }
  const Place& place() const { return *place_; }

 private:
  util::UniqueFd fd_;
  PlacePtr place_;
};

// How to reach the folder at `to` from the open folder at `from`: this many
// ".." steps, then these names down (the last one `to`'s own). None when
// the two lie in different trees of places or the route is longer than
// `most` steps.
struct Route {
  std::size_t ups = 0;
  std::vector<const std::string*> downs;
};

std::optional<Route> route(const Place& from, const Place& to, std::size_t most) {
  Route r;
  const Place* a = &from;
  const Place* b = &to;
  auto too_long = [&] { return r.ups + r.downs.size() > most; };
  while (a && b && a->depth() > b->depth()) {
    a = a->parent();
    ++r.ups;
  }
  while (a && b && b->depth() > a->depth()) {
    r.downs.push_back(&b->name());
    b = b->parent();
  }
  while (a && b && a != b && !too_long()) {
    a = a->parent();
    ++r.ups;
    r.downs.push_back(&b->name());
    b = b->parent();
  }
  if (!a || !b || a != b || too_long()) return std::nullopt;
  std::reverse(r.downs.begin(), r.downs.end());
  return r;
}

// Opens the folder at `to` for listing along the route from `from`. A step
// costs a system call, where a path costs a lookup per component inside
// one: a route is taken only while it is much shorter than the path.
// A step down from a folder held open lands in its place. Steps up through
// ".." land in the folders that hold the one they came from now, which are
// in their places only while nothing on the way was moved: where the route
// turns down again, the folder reached must be the one its place held open
// earlier (Place::held_as). Answers none where no route is taken, a step
// up failed (a folder that lists but cannot be entered has no way up) or is
// not proved, or a step on the way down failed; then the folder is opened
// below the nearest folder held open above it. A failure of the last step
// down is the folder's own: it was taken in its parent.
std::optional<err::Result<util::UniqueFd>> open_by_route(const HeldFolder& from, const Place& to) {
  auto r = route(from.place(), to, std::max<std::size_t>(2, to.depth() / 16));
  if (!r) return std::nullopt;
  for (const std::string* name : r->downs)
    if (!is_single_name(*name)) return std::nullopt;
  util::UniqueFd at;
  auto here = [&] { return at.valid() ? at.get() : from.fd(); };
  const std::size_t steps = r->ups + r->downs.size();
  const Place* turn = &from.place();  // where the route turns down
  for (std::size_t k = 0; k < steps; ++k) {
    const bool up = k < r->ups;
    const bool last = k + 1 == steps;
    const char* name = up ? ".." : r->downs[k - r->ups]->c_str();
    util::UniqueFd next = open_step(here(), name, last ? kListFlags : kStepFlags);
    if (!next.valid()) {
      if (last && !up) return err::Result<util::UniqueFd>(err::fail_errno(errno));
      return std::nullopt;
    }
    if (up) turn = turn->parent();
    at = std::move(next);
    if (up && k + 1 == r->ups) {
      // Held now, its number is its own: the folder reached is the one
      // seen in this place before, or the way is not taken.
      const auto was = turn->held_as();
      if (!was || id_of_open(at.get()) != was) return std::nullopt;
    }
  }
  if (!at.valid()) {
    // The folder itself, opened again for a listing of its own.
    at = util::UniqueFd(::openat(from.fd(), ".", kListFlags));
    if (!at.valid()) return err::Result<util::UniqueFd>(err::fail_errno(errno));
  }
  return err::Result<util::UniqueFd>(std::move(at));
}

// The entries of the folder open at `dir`; `path` names it in the warning
// about a position that cannot be read.
template <typename Path>
std::vector<DirEntry> entries_of(int dir, const Path& path) {
  count_standard_listing();
  std::vector<DirEntry> entries;
  char* buf = dent_buffer();
  for (;;) {
    long n = syscall(SYS_getdents64, dir, buf, kDentBufferSize);
    if (n == 0) break;
    if (n < 0) {
      // The position cannot be read; there is no way past it, so the
      // listing ends here with what it has.
      util::log<"quillmere::fs">().warn("error reading entry: {} dir={:?}", err::Error::from_errno(errno).display(), path());
      break;
    }
    // Counted first: growing the vector entry by entry costs a copy of
    // every entry per doubling.
    std::size_t records = 0;
    for (long off = 0; off < n; ++records)
      off += reinterpret_cast<LinuxDirent64*>(buf + off)->d_reclen;
    entries.reserve(entries.size() + records);
    for (long off = 0; off < n;) {
      auto* d = reinterpret_cast<LinuxDirent64*>(buf + off);
      off += d->d_reclen;
      if (is_dot_or_dotdot(d->d_name)) continue;
      entries.push_back(DirEntry{std::string(d->d_name), stat_at(dir, d->d_name)});
    }
  }
  return entries;
}

// Opens the folder at `path` for listing.
err::Result<util::UniqueFd> open_listing(const std::string& path) {
  auto at = SysPath::of(path);
  if (!at) return std::unexpected(std::move(at.error()));
  util::UniqueFd dir(::openat(at->dir(), at->name(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return err::fail_errno(errno);
  return dir;
}

// Opens the folder `names` leads to from the folder open at `at`, one name
// a step: no link followed, no mount crossed, nothing above `at` reached.
// In as few lookups as the kernel takes: pieces of whole names shorter than
// PATH_MAX, each resolved beneath the folder the last one reached.
err::Result<util::UniqueFd> open_below(int at, const std::vector<const std::string*>& names) {
  util::UniqueFd opened;
  auto here = [&] { return opened.valid() ? opened.get() : at; };
  std::size_t k = 0;
  while (k < names.size()) {
    std::string piece;
    std::size_t end = k;
    while (end < names.size() && (end == k || piece.size() + 1 + names[end]->size() < PATH_MAX)) {
      if (end != k) piece += '/';
      piece += *names[end];
      ++end;
    }
    const int flags = end == names.size() ? kListFlags : kStepFlags;
    util::UniqueFd next;
    if (auto fd = openat2_or_none(here(), piece.c_str(), flags, kInPlace | RESOLVE_BENEATH)) {
      next = std::move(*fd);
      if (!next.valid()) return err::fail_errno(errno);
    } else {
      // One name at a time where the kernel has no openat2.
      for (std::size_t j = k; j < end; ++j) {
        util::UniqueFd step = open_step(next.valid() ? next.get() : here(), names[j]->c_str(),
                                        j + 1 == end ? flags : kStepFlags);
        if (!step.valid()) return err::fail_errno(errno);
        next = std::move(step);
      }
    }
    opened = std::move(next);
    k = end;
  }
  return opened;
}

// Opens the folder at `place` from the nearest folder held open at or above
// it, by the names below that one, with no link followed and no mount
// crossed: a folder renamed or moved above the held one changes nothing.
// Where none is held, the top place's folder is opened by its path as the
// user gave it.
err::Result<util::UniqueFd> open_in_place(const Place& place) {
  std::vector<const std::string*> names;
  OpenFolderPtr base;
  const HeldFolder* held = nullptr;
  const Place* at = &place;
  for (;;) {
    base = at->held();
    held = dynamic_cast<const HeldFolder*>(base.get());
    if (held || !at->parent()) break;
    if (!is_single_name(at->name())) return err::fail_errno(EINVAL);
    names.push_back(&at->name());
    at = at->parent();
  }
  std::reverse(names.begin(), names.end());
  util::UniqueFd top;
  if (!held) {
    auto opened = open_listing(at->name());
    if (!opened || names.empty()) return opened;
    top = std::move(*opened);
  }
  const int from = held ? held->fd() : top.get();
  if (names.empty()) {
    // The held folder itself, opened again for a listing of its own.
    util::UniqueFd again(::openat(from, ".", kListFlags));
    if (!again.valid()) return err::fail_errno(errno);
    return again;
  }
  return open_below(from, names);
}

}  // namespace

err::Result<std::vector<DirEntry>> RealFs::read_dir_std(const std::string& path) {
  auto dir = open_listing(path);
  if (!dir) return std::unexpected(std::move(dir.error()));
  return entries_of(dir->get(), [&]() -> const std::string& { return path; });
}

err::Result<Listing> RealFs::list(const PlacePtr& place, const OpenFolder* from, bool keep) const {
  const auto* held = dynamic_cast<const HeldFolder*>(from);
  // The folder that listed this one, where something still holds it open:
  // one step from there, whatever was renamed above it meanwhile.
  OpenFolderPtr parent;
  if (place->parent() && (!held || &held->place() != place->parent())) {
    parent = place->parent()->held();
    if (const auto* p = dynamic_cast<const HeldFolder*>(parent.get())) held = p;
  }
  std::optional<err::Result<util::UniqueFd>> opened;
  if (held) opened = open_by_route(*held, *place);
  if (!opened) opened = open_in_place(*place);
  if (!*opened) return std::unexpected(std::move(opened->error()));
  util::UniqueFd dir = std::move(**opened);
  Listing out;
  out.entries = entries_of(dir.get(), [&] { return place->path(); });
  if (keep) {
    std::size_t folders = 0;
    for (const auto& e : out.entries) folders += e.metadata && e.metadata->is_dir ? 1 : 0;
    auto folder = std::make_shared<HeldFolder>(std::move(dir), place);
    // The folders inside are opened from this one while it is held.
    if (folders >= 1) place->note_held(folder);
    // A route between two of them turns here: what it is now, held open,
    // proves later that the folder a route reaches is this one.
    if (folders >= 2 && !place->held_as())
      if (const auto id = id_of_open(folder->fd())) place->note_held_as(*id);
    out.folder = std::move(folder);
  }
  return out;
}

err::Result<std::vector<DirEntry>> RealFs::read_dir(const std::string& path) const {
  return read_dir_std(path);
}

err::Result<SampledDir> RealFs::sample_dir(const std::string& path, std::size_t limit) const {
  auto at = SysPath::of(path);
  if (!at) return std::unexpected(std::move(at.error()));
  util::UniqueFd fd(::openat(at->dir(), at->name(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return err::fail_errno(errno);
  util::UniqueDir dir(::fdopendir(fd.get()));
  if (!dir) return err::fail_errno(errno);
  (void)fd.release();  // closed with the stream now
  SampledDir out;
  for (;;) {
    errno = 0;
    struct dirent* d = ::readdir(dir.get());
    if (!d) {
      if (errno != 0) return err::fail_errno(errno);
      break;
    }
    if (is_dot_or_dotdot(d->d_name)) continue;
    if (out.entries.size() == limit) {
      out.more = true;
      break;
    }
    // Relative to the open folder: the same object as the entry's full
    // path, also where that path would be too long.
    out.entries.push_back(DirEntry{d->d_name, stat_at(::dirfd(dir.get()), d->d_name)});
  }
  return out;
}

err::Result<Metadata> RealFs::metadata(const std::string& path) const {
  auto at = SysPath::of(path);
  if (!at) return std::unexpected(std::move(at.error()));
  return statx_at(at->dir(), at->name(), 0);
}

err::Result<Metadata> RealFs::symlink_metadata(const std::string& path) const {
  auto at = SysPath::of(path);
  if (!at) return std::unexpected(std::move(at.error()));
  return statx_at(at->dir(), at->name(), AT_SYMLINK_NOFOLLOW);
}

namespace {

// The folder an open descriptor stands for, as the kernel names it; none
// when it cannot say for sure (no /proc, a name that does not fit, an object
// removed meanwhile or out of this process's reach).
std::optional<std::string> descriptor_path(int fd) {
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  std::string out(PATH_MAX, '\0');
  const ssize_t n = ::readlink(link, out.data(), out.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= out.size()) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  // The kernel marks an object that lost its name; a real name can end so
  // too, which the slow way below tells apart.
  if (out.front() != '/' || out.ends_with(" (deleted)")) return std::nullopt;
  return out;
}

}  // namespace

err::Result<std::string> RealFs::canonicalize(const std::string& path) const {
  if (auto usable = check_path(path); !usable) return std::unexpected(std::move(usable.error()));
  // One walk: opening resolves every link on the way once, and the
  // descriptor's link names where it ended. realpath instead reads every
  // component again for each component of a deep path. The open fails as
  // realpath would (not found, not a folder, no search permission, a loop).
  util::UniqueFd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!fd.valid()) return err::fail_errno(errno);
  if (auto named = descriptor_path(fd.get())) return std::move(*named);

  // An answer must fit PATH_MAX anyway, so the whole path goes to realpath.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return err::fail_errno(errno);
  return std::string(resolved.get());
}

bool is_openable(const std::string& text) {
  if (text.empty() || text.find('\0') != std::string::npos) return false;
  if (text.front() == '/') return true;
  if (text == STEAM_LIBRARY_LINK) return true;
  for (const char* scheme : {"http://", "https://", "mailto:"}) {
    if (g_ascii_strncasecmp(text.c_str(), scheme, std::strlen(scheme)) == 0) return true;
  }
  return false;
}

TextStatus RealFs::open(const std::string& text) const {
  if (auto refused = refused_text(text)) return std::unexpected(*refused);
  if (!is_openable(text))
    return std::unexpected("only absolute paths and web addresses can be opened");

  std::string uri;
  if (text.front() == '/') {
    GError* raw = nullptr;
    util::GMem<char> made(g_filename_to_uri(text.c_str(), nullptr, &raw));
    util::GErrorPtr error(raw);
    if (!made) return std::unexpected(std::string(error->message));
    uri = made.get();
  } else {
    uri = text;
  }

  // Launchers in order: the desktop's default handler through GIO, then
  // xdg-open, started detached with an argument vector (never a shell).
  std::string last_error;
  {
    GError* raw = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) return {};
    util::GErrorPtr error(raw);
    last_error = error ? error->message : "couldn't open with the default application";
  }
  {
    const char* argv[] = {"xdg-open", uri.c_str(), nullptr};
    GError* raw = nullptr;
    if (g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                               G_SPAWN_STDERR_TO_DEV_NULL),
                      nullptr, nullptr, nullptr, &raw))
      return {};
    util::GErrorPtr error(raw);
    last_error = error ? error->message : "couldn't start xdg-open";
  }
  return std::unexpected(last_error);
}

namespace {

// The move both forms of `trash` share. The parent folder is opened without
// following a link, and the move goes through it: whatever is put in the
// checked folder's place by name from now on is never looked at. What lands
// in the trash is compared with the item seen just before the move.
// `expect` given (the checked form): a link or nothing where the folder or
// the item was, or another folder or item than expected, fails as changed.
// Without it: the system's text for those, and a link as the item moves
// itself, as any other entry.
TrashStatus move_seen(const ParentAndName& split, const TrashExpect* expect) {
  const TrashFailure changed{true, {}};
  auto parent = open_folder_without_links(split);
  if (!parent) {
    int code = parent.error().os_code().value_or(0);
    if (expect && (code == ELOOP || code == ENOTDIR || code == ENOENT))
      return std::unexpected(changed);
    return std::unexpected(TrashFailure{false, parent.error().display()});
  }
  auto parent_md = statx_at(parent->get(), "", AT_EMPTY_PATH);
  auto item_md = statx_at(parent->get(), split.name.c_str(), AT_SYMLINK_NOFOLLOW);
  if (expect) {
    if (!as_expected(parent_md, item_md, *expect)) return std::unexpected(changed);
  } else if (!item_md) {
    return std::unexpected(TrashFailure{false, item_md.error().display()});
  }
  return move_to_trash(parent->get(), split, FileId{item_md->dev.value_or(0), item_md->ino});
}

}  // namespace

TextStatus RealFs::trash(const std::string& path) const {
  if (auto refused = refused_text(path)) return std::unexpected(*refused);
  auto split = parent_and_name(path);
  if (!split) return std::unexpected(err::Error::from_errno(EINVAL).display());
  // A folder reached through a link is named as it really is: the
  // .trashinfo names where the item lies, a volume's trash from the
  // volume's top down. Where it cannot be resolved, the move says why.
  if (auto folder = canonicalize(split->parent_text())) {
    if (auto resolved = parent_and_name(*folder + "/" + split->name)) split = std::move(resolved);
  }
  auto moved = move_seen(*split, nullptr);
  if (moved) return {};
  if (moved.error().changed)
    return std::unexpected(std::string("The item changed while it was moved to the Trash"));
  return std::unexpected(std::move(moved.error().text));
}

TrashStatus RealFs::trash_checked(const std::string& path, const TrashExpect& expect) const {
  if (auto refused = refused_text(path)) return std::unexpected(TrashFailure{false, *refused});
  auto split = parent_and_name(path);
  if (!split) return std::unexpected(TrashFailure{true, {}});
  return move_seen(*split, &expect);
}

}  // namespace fs
