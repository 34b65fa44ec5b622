#include "fs/freedesktop_trash.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

#include <gio/gunixmounts.h>

#include "util/data_home.h"
#include "util/file.h"
#include "util/utf8.h"

namespace fs {
namespace {

constexpr std::string_view kNoTrash = "Unable to find or create trash directory";
constexpr std::string_view kInternalMount = "Trashing on system internal mounts is not supported";
constexpr std::string_view kAcrossMounts = "Unable to trash file across filesystem boundaries";
constexpr std::string_view kInfoSuffix = ".trashinfo";

// Where an open object lives: its file system and the mount it was reached
// through (a bind mount of the same file system is another mount, and a
// rename between mounts fails).
struct Place {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::optional<std::uint64_t> mount_id;
  unsigned mode = 0;
  unsigned uid = 0;

  bool same_mount(const Place& o) const {
    if (dev != o.dev) return false;
    return !mount_id || !o.mount_id || *mount_id == *o.mount_id;
  }
};

err::Result<Place> place_at(int dirfd, const char* name, int flags) {
  struct statx sx;
  if (::statx(dirfd, name, flags, STATX_TYPE | STATX_MODE | STATX_INO | STATX_UID | STATX_MNT_ID,
              &sx) != 0)
    return err::fail_errno(errno);
  Place p;
  p.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  p.ino = sx.stx_ino;
  if (sx.stx_mask & STATX_MNT_ID) p.mount_id = sx.stx_mnt_id;
  p.mode = sx.stx_mode;
  p.uid = sx.stx_uid;
  return p;
}

err::Result<Place> place_of(int fd) { return place_at(fd, "", AT_EMPTY_PATH); }

// A folder below `dir`, made (mode 0700) when missing, opened without
// following a link in its place; when `owner` is given it must belong to
// that user, or another user could read what is trashed there.
err::Result<util::UniqueFd> folder_in(int dir, const std::string& name,
                                      std::optional<uid_t> owner) {
  if (::mkdirat(dir, name.c_str(), 0700) != 0 && errno != EEXIST) return err::fail_errno(errno);
  util::UniqueFd fd(::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return err::fail_errno(errno);
  if (owner) {
    auto place = place_of(fd.get());
    if (!place) return std::unexpected(std::move(place.error()));
    if (place->uid != *owner) return err::fail_errno(EPERM);
  }
  return fd;
}

// One trash: its files/ and info/ folders, and how a .trashinfo names an
// item moved into it.
struct TrashFolders {
  util::UniqueFd files;
  util::UniqueFd info;
};

err::Result<TrashFolders> open_parts(int trash, std::optional<uid_t> owner) {
  auto files = folder_in(trash, "files", owner);
  if (!files) return std::unexpected(std::move(files.error()));
  auto info = folder_in(trash, "info", owner);
  if (!info) return std::unexpected(std::move(info.error()));
  return TrashFolders{std::move(*files), std::move(*info)};
}

// The home trash, when it lies on `mount` (made with its missing parents,
// mode 0700, only then); none when it lies elsewhere. Once it is known to
// lie there, a failure to make or open it is the answer: another trash on
// the same volume would fail alike, and the reason would be lost.
err::Result<std::optional<TrashFolders>> home_trash_on(const Place& mount) {
  auto folder = home_trash_folder();
  if (!folder) return std::nullopt;
  // The nearest folder that exists holds whatever is made below it.
  std::string existing = *folder;
  std::vector<std::string> missing;
  for (;;) {
    auto place = place_at(AT_FDCWD, existing.c_str(), 0);
    if (place) {
      if (!place->same_mount(mount)) return std::nullopt;
      break;
    }
    if (!place.error().is_kind(err::Kind::NotFound)) return std::nullopt;
    const auto slash = existing.rfind('/');
    if (slash == std::string::npos || slash == 0) return std::nullopt;
    missing.push_back(existing);
    existing.resize(slash);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return err::fail_errno(errno);
  }
  util::UniqueFd trash(::open(folder->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!trash.valid()) return err::fail_errno(errno);
  auto parts = open_parts(trash.get(), std::nullopt);
  if (!parts) return std::unexpected(std::move(parts.error()));
  auto files = place_of(parts->files.get());
  if (!files) return std::unexpected(std::move(files.error()));
  if (!files->same_mount(mount)) return std::nullopt;
  return std::optional<TrashFolders>(std::move(*parts));
}

// The top folder of the volume that holds the open folder `from`, as the
// desktop finds it: the highest folder above it on the same device, and how
// many folders up it lies. Above the top of a bind mount of a folder the
// same device goes on in another mount; the walk stops there, as no move
// from `from` can reach a trash beyond it (`own_mount` false).
struct VolumeTop {
  util::UniqueFd fd;
  std::size_t levels = 0;
  bool own_mount = true;
};

err::Result<VolumeTop> volume_top(int from) {
  VolumeTop top;
  top.fd = util::UniqueFd(::openat(from, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!top.fd.valid()) return err::fail_errno(errno);
  auto here = place_of(top.fd.get());
  if (!here) return std::unexpected(std::move(here.error()));
  for (;;) {
    util::UniqueFd up(::openat(top.fd.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!up.valid()) return err::fail_errno(errno);
    auto above = place_of(up.get());
    if (!above) return std::unexpected(std::move(above.error()));
    const bool at_root = above->dev == here->dev && above->ino == here->ino;
    if (at_root || above->dev != here->dev) return top;
    if (!above->same_mount(*here)) {
      top.own_mount = false;
      return top;
    }
    top.fd = std::move(up);
    here = std::move(above);
    ++top.levels;
  }
}

// Whether the desktop keeps a trash on the mount at `top`: it neither
// trashes to nor lists the trash of a mount the mount table marks as
// system-internal (the root, tmpfs, a bind mount of a folder, ...), of one
// whose options hold x-gvfs-notrash (anywhere in the text, as the desktop
// matches it), or of one it does not know.
bool desktop_trash_on(const std::string& top) {
  std::unique_ptr<GUnixMountEntry, decltype(&g_unix_mount_free)> entry(
      g_unix_mount_at(top.c_str(), nullptr), &g_unix_mount_free);
  if (!entry || g_unix_mount_is_system_internal(entry.get())) return false;
  const char* options = g_unix_mount_get_options(entry.get());
  return options == nullptr || std::strstr(options, "x-gvfs-notrash") == nullptr;
}

// The volume's trash at `top`: the shared .Trash (a real folder, sticky and
// owned by root, so no user can swap or own it) with this user's folder in
// it, else this user's .Trash-$uid.
err::Result<TrashFolders> volume_trash_at(int top) {
  const uid_t uid = ::getuid();
  util::UniqueFd shared(::openat(top, ".Trash", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (shared.valid()) {
    auto place = place_of(shared.get());
    if (place && (place->mode & S_ISVTX) && place->uid == 0) {
      if (auto mine = folder_in(shared.get(), std::to_string(uid), uid)) {
        if (auto parts = open_parts(mine->get(), uid)) return std::move(*parts);
      }
    }
  }
  auto own = folder_in(top, ".Trash-" + std::to_string(uid), uid);
  if (!own) return std::unexpected(std::move(own.error()));
  return open_parts(own->get(), uid);
}

std::string deletion_date() {
  const std::time_t now = std::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

// The n-th name tried for `name` in the trash: the name itself, then the
// number before the first extension ("report.2.pdf"), short enough that the
// .trashinfo's name fits the system's limit. A name that is UTF-8 text is
// cut between two characters, so that it stays text; other names are bytes
// and are cut anywhere.
std::string candidate(const std::string& name, unsigned n) {
  constexpr std::size_t kMax = NAME_MAX - kInfoSuffix.size();
  std::string number = n > 1 ? "." + std::to_string(n) : std::string();
  std::size_t dot = name.find('.', 1);
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  if (stem.size() + number.size() + ext.size() > kMax) {
    ext.clear();
    std::size_t keep = std::min(stem.size(), kMax - number.size());
    if (util::is_valid_utf8(name)) {
      // Back to the first byte of the character the cut falls in.
      while (keep > 0 && keep < stem.size() &&
             (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80)
        --keep;
    }
    stem.resize(keep);
  }
  return stem + number + ext;
}

// Moves `from` in `from_dir` to `to` in `to_dir` unless something holds
// that name; answers 0 or the error code.
int rename_no_replace(int from_dir, const char* from, int to_dir, const char* to) {
  if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL) return errno;
  // A file system without the no-replace move: look first, then move.
  if (::faccessat(to_dir, to, F_OK, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return ::renameat(from_dir, from, to_dir, to) == 0 ? 0 : errno;
}

// The move goes by name, so what reached files/ as `name` may be whatever
// took the checked item's place after it was last looked at. Anything else
// goes back under its old name and the item counts as changed; what cannot
// go back stays in the trash with its .trashinfo, so it can be restored.
TrashStatus keep_if_checked(int parent, const ParentAndName& split, const TrashFolders& trash,
                            const std::string& name, const std::string& info_name,
                            const FileId& item) {
  auto landed = place_at(trash.files.get(), name.c_str(), AT_SYMLINK_NOFOLLOW);
  if (landed && landed->dev == item.dev && landed->ino == item.ino) return {};
  const int code = rename_no_replace(trash.files.get(), name.c_str(), parent, split.name.c_str());
  if (code == 0) {
    ::unlinkat(trash.info.get(), info_name.c_str(), 0);
    return std::unexpected(TrashFailure{true, {}});
  }
  return std::unexpected(TrashFailure{
      false, "Something took the item's place during the move and went to the Trash instead; "
             "it could not be put back: " +
                 err::Error::from_errno(code).display()});
}

}  // namespace

std::string trash_in(std::string_view data_dir) {
  std::string out(data_dir);
  out += "/Trash";
  return out;
}

std::optional<std::string> home_trash_folder() {
  auto data = util::user_data_dir();
  if (!data) return std::nullopt;
  return trash_in(*data);
}

std::string trashinfo_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

TrashStatus move_to_trash(int parent, const ParentAndName& split, const FileId& item) {
  auto failed = [](std::string text) {
    return std::unexpected(TrashFailure{false, std::move(text)});
  };
  auto display = [&](std::string_view what, int code) {
    return failed(std::string(what) + ": " + err::Error::from_errno(code).display());
  };
  auto no_trash = [&](const err::Error& why) {
    return failed(std::string(kNoTrash) + ": " + why.display());
  };
  auto parent_place = place_of(parent);
  if (!parent_place) return failed(parent_place.error().display());

  // The home trash on the item's own mount, or the volume's; the Path of a
  // volume's trash is relative to the volume's top folder.
  auto home = home_trash_on(*parent_place);
  if (!home) return no_trash(home.error());
  std::optional<TrashFolders> trash = std::move(*home);
  std::string original = split.parent_text();
  if (trash) {
    if (original != "/") original += '/';
    original += split.name;
  } else {
    auto top = volume_top(parent);
    if (!top) return failed(top.error().display());
    if (!top->own_mount) return failed(std::string(kAcrossMounts));
    const std::size_t levels = top->levels;
    if (levels > split.parent.size()) return failed(std::string(kNoTrash));
    const std::size_t depth = split.parent.size() - levels;
    std::string top_text;
    for (std::size_t i = 0; i < depth; ++i) top_text += '/' + split.parent[i];
    if (!desktop_trash_on(top_text.empty() ? "/" : top_text))
      return failed(std::string(kInternalMount));
    auto found = volume_trash_at(top->fd.get());
    if (!found) return no_trash(found.error());
    trash = std::move(*found);
    original.clear();
    for (std::size_t i = depth; i < split.parent.size(); ++i) original += split.parent[i] + '/';
    original += split.name;
  }

  const std::string info = "[Trash Info]\nPath=" + trashinfo_path(original) +
                           "\nDeletionDate=" + deletion_date() + "\n";
  for (unsigned n = 1;; ++n) {
    const std::string name = candidate(split.name, n);
    const std::string info_name = name + std::string(kInfoSuffix);
    // The .trashinfo claims the name: whoever creates it first owns it.
    util::UniqueFd out(::openat(trash->info.get(), info_name.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) {
      if (errno == EEXIST) continue;
      return display("Failed to create trashing info file", errno);
    }
    auto written = util::write_all(out.get(), info);
    if (written) written = out.close();
    if (!written) {
      ::unlinkat(trash->info.get(), info_name.c_str(), 0);
      return failed("Failed to create trashing info file: " + written.error().display());
    }

    // The .trashinfo already claims the name, so only a stray file without
    // one can be in the way.
    const int code =
        rename_no_replace(parent, split.name.c_str(), trash->files.get(), name.c_str());
    if (code == 0) return keep_if_checked(parent, split, *trash, name, info_name, item);
    ::unlinkat(trash->info.get(), info_name.c_str(), 0);
    if (code == EEXIST) continue;
    return display("Unable to trash file", code);
  }
}

}  // namespace fs
