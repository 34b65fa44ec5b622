#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <gio/gio.h>

#include "fs/fs.h"
#include "util/file.h"
#include "util/log.h"

namespace fs {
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

Metadata from_stat(const struct stat& st) {
  Metadata m;
  m.dev = static_cast<std::uint64_t>(st.st_dev);
  m.size = static_cast<std::uint64_t>(st.st_blocks) * 512;
  m.ino = st.st_ino;
  m.nlink = st.st_nlink;
  m.is_dir = (st.st_mode & 0xF000) == 0x4000;
  m.is_symlink = (st.st_mode & 0xF000) == 0xA000;
  return m;
}

Metadata from_statx(const struct statx& sx) {
  Metadata m;
  m.dev = static_cast<std::uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
  m.size = sx.stx_blocks * 512;
  m.ino = sx.stx_ino;
  m.nlink = sx.stx_nlink;
  m.is_dir = (sx.stx_mode & 0xF000) == 0x4000;
  m.is_symlink = (sx.stx_mode & 0xF000) == 0xA000;
  return m;
}

// Status of one entry relative to the open folder, links not followed.
err::Result<Metadata> stat_at(int dirfd, const char* name) {
  struct statx sx;
  if (statx(dirfd, name, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC,
            STATX_TYPE | STATX_MODE | STATX_INO | STATX_NLINK | STATX_BLOCKS, &sx) != 0)
    return err::fail_errno(errno);
  return from_statx(sx);
}


char* dent_buffer() {
  thread_local std::unique_ptr<char[]> buffer(new char[kDentBufferSize]);
  return buffer.get();
}

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <typename T>
using GRef = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};

}  // namespace

err::Result<std::vector<DirEntry>> RealFs::read_dir_std(const std::string& path) {
  util::UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return err::fail_errno(errno);
  STANDARD_LISTINGS.fetch_add(1, std::memory_order_relaxed);

  std::vector<DirEntry> entries;
  char* buf = dent_buffer();
  for (;;) {
    long n = syscall(SYS_getdents64, dir.get(), buf, kDentBufferSize);
    if (n == 0) break;
    if (n < 0) {
      // The position cannot be read; there is no way past it, so the
      // listing ends here with what it has.
      util::logger("quillmere::fs")
          ->warn("error reading entry: {} dir={:?}", err::Error::from_errno(errno).display(), path);
      break;
    }
    for (long off = 0; off < n;) {
      auto* d = reinterpret_cast<LinuxDirent64*>(buf + off);
      off += d->d_reclen;
      if (is_dot_or_dotdot(d->d_name)) continue;
      entries.push_back(DirEntry{std::string(d->d_name), stat_at(dir.get(), d->d_name)});
    }
  }
  return entries;
}

err::Result<std::vector<DirEntry>> RealFs::read_dir(const std::string& path) const {
  return read_dir_std(path);
}

err::Result<SampledDir> RealFs::sample_dir(const std::string& path, std::size_t limit) const {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), &::closedir);
  if (!dir) return err::fail_errno(errno);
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
    std::string full = path;
    if (full.empty() || full.back() != '/') full += '/';
    full += d->d_name;
    struct stat st;
    err::Result<Metadata> md = ::lstat(full.c_str(), &st) == 0
                                   ? err::Result<Metadata>(from_stat(st))
                                   : err::Result<Metadata>(err::fail_errno(errno));
    out.entries.push_back(DirEntry{d->d_name, std::move(md)});
  }
  return out;
}

err::Result<Metadata> RealFs::metadata(const std::string& path) const {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return err::fail_errno(errno);
  return from_stat(st);
}

err::Result<Metadata> RealFs::symlink_metadata(const std::string& path) const {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return err::fail_errno(errno);
  return from_stat(st);
}

err::Result<std::string> RealFs::canonicalize(const std::string& path) const {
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
  if (!is_openable(text))
    return std::unexpected("only absolute paths and web addresses can be opened");

  std::string uri;
  if (text.front() == '/') {
    GError* raw = nullptr;
    std::unique_ptr<char, GFree> made(g_filename_to_uri(text.c_str(), nullptr, &raw));
    GErrorPtr error(raw);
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
    GErrorPtr error(raw);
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
    GErrorPtr error(raw);
    last_error = error ? error->message : "couldn't start xdg-open";
  }
  return std::unexpected(last_error);
}

TextStatus RealFs::trash(const std::string& path) const {
  GRef<GFile> file(g_file_new_for_path(path.c_str()));
  GError* raw = nullptr;
  if (g_file_trash(file.get(), nullptr, &raw)) return {};
  GErrorPtr error(raw);
  return std::unexpected(std::string(error ? error->message : "couldn't move to the Trash"));
}

}  // namespace fs
