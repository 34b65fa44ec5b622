/*
 * Serves a FUSE connection on a thread of its own. serve() reads each request from the device into
 * a Request and usually answers it at once through answer(). An fsync of a file or folder goes to
 * flush_later() instead, which answers on a new thread after the pause, or as soon as the
 * destructor sets stopping_. answer() turns each opcode into the matching call on the backing
 * folder. Node ids map to paths relative to backing_ through nodes_ and ids_; node_for, moved and
 * gone keep the two maps in step under nodes_mutex_, and the root is FUSE_ROOT_ID with the empty
 * path.
 */
#include "support/slow_mount.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>

#include "support/fuse_mount.h"

namespace test {

// One request read from the device: its fixed header and the bytes after it, with a NUL appended
// so names can be read as C strings.
struct SlowMount::Request {
  fuse_in_header header{};
  std::vector<char> body;

  template <typename T>
  const T& in() const {
    // The caller picks T to match the opcode; the struct is read from the start of the body.
    return *reinterpret_cast<const T*>(body.data());
  }
  // The name that follows the fixed part `T` of the request.
  template <typename T = void>
  std::string_view name(std::size_t skip = 0) const {
    // Starts sizeof(T) plus skip bytes into the body and reads up to the next NUL. For two names
    // in a row, skip = first.size() + 1 steps over the first name and its NUL to reach the second.
    // An offset at or past the end gives an empty view.
    std::size_t at = 0;
    if constexpr (!std::is_void_v<T>) at = sizeof(T);
    at += skip;
    if (at >= body.size()) return {};
    return std::string_view(body.data() + at);
  }
};

namespace {

// One answer: the header, then `size` bytes at `data`.
void reply(int fd, std::uint64_t unique, int error, const void* data = nullptr,
           std::size_t size = 0) {
  fuse_out_header out{};
  // The length counts the payload only on success, so an error answer is the header alone.
  out.len = static_cast<std::uint32_t>(sizeof out + (error == 0 ? size : 0));
  // The kernel takes a negated errno, so EIO goes out as -EIO; error 0 is a plain success.
  out.error = -error;
  out.unique = unique;
  iovec parts[2] = {{&out, sizeof out}, {const_cast<void*>(data), size}};
  // A request interrupted meanwhile is refused with ENOENT: nothing to do.
  (void)::writev(fd, parts, error == 0 && size > 0 ? 2 : 1);
}

template <typename T>
void reply_with(int fd, std::uint64_t unique, const T& value) {
  // The struct's bytes are the payload, with sizeof(T) as their length.
  reply(fd, unique, 0, &value, sizeof value);
}

// Copies a stat result into the kernel's attribute record, keeping the seconds and nanoseconds of
// each time separately.
fuse_attr attr_of(const struct stat& st) {
  fuse_attr a{};
  a.ino = st.st_ino;
  a.size = static_cast<std::uint64_t>(st.st_size);
  a.blocks = static_cast<std::uint64_t>(st.st_blocks);
  a.atime = static_cast<std::uint64_t>(st.st_atim.tv_sec);
  a.mtime = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
  a.ctime = static_cast<std::uint64_t>(st.st_ctim.tv_sec);
  a.atimensec = static_cast<std::uint32_t>(st.st_atim.tv_nsec);
  a.mtimensec = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  a.ctimensec = static_cast<std::uint32_t>(st.st_ctim.tv_nsec);
  a.mode = st.st_mode;
  a.nlink = static_cast<std::uint32_t>(st.st_nlink);
  a.uid = st.st_uid;
  a.gid = st.st_gid;
  a.rdev = static_cast<std::uint32_t>(st.st_rdev);
  a.blksize = static_cast<std::uint32_t>(st.st_blksize);
  return a;
}

std::string joined(const std::string& folder, std::string_view name) {
  // The root's path is empty, so a name directly below it stays bare: joined("", "a") is "a", and
  // joined("a", "b") is "a/b".
  return folder.empty() ? std::string(name) : folder + "/" + std::string(name);
}

// The largest write the kernel is told to send in FUSE_INIT; serve() sizes its read buffer above
// it, to hold the headers too.
constexpr std::size_t kMaxWrite = 128 * 1024;

}  // namespace

SlowMount::SlowMount(std::chrono::milliseconds pause)
    : pause_(pause), path_(dir_.mkdir("slow")), backing_(dir_.mkdir("backing")) {
  // Both maps are seeded with the root so that rel_of and backing_path resolve it; later nodes
  // take ids from next_id_.
  nodes_[FUSE_ROOT_ID] = "";
  ids_[""] = FUSE_ROOT_ID;
  auto mounted = mount_fuse(path_, "quillmere-slow", ",default_permissions");
  fd_ = mounted.fd;
  why_ = std::move(mounted.why);
  // On failure the reason stays in why_ and no server thread starts, so mounted() answers false.
  if (fd_ < 0) return;
  server_ = std::thread([this] { serve(); });
}

SlowMount::~SlowMount() {
  // Setting stopping_ ends serve()'s loop within one poll timeout, and the notify wakes the
  // flushers from their pause so each answers now.
  stopping_ = true;
  stop_.notify_all();
  if (server_.joinable()) server_.join();
  // Flushers are joined only after the server thread has ended, so none can be added meanwhile;
  // they are swapped out under the lock and joined outside it, since each takes flushes_mutex_
  // itself.
  std::vector<std::thread> flushers;
  {
    std::lock_guard lock(flushes_mutex_);
    flushers.swap(flushers_);
  }
  for (auto& t : flushers) t.join();
  if (fd_ >= 0) {
    ::close(fd_);  // aborts the connection: calls still in it fail
    ::umount2(path_.c_str(), MNT_DETACH);
  }
}

// Absolute backing path for a node id, or empty for an id not in nodes_; the root maps to backing_
// itself.
std::string SlowMount::backing_path(std::uint64_t node) {
  std::lock_guard lock(nodes_mutex_);
  auto it = nodes_.find(node);
  if (it == nodes_.end()) return {};
  return it->second.empty() ? backing_ : backing_ + "/" + it->second;
}

// Gives each relative path one stable id: try_emplace leaves an existing entry alone, so only a
// new path takes next_id_. E.g. with next_id_ at 5, the first lookup of "a/b" gets 5 and next_id_
// becomes 6, while a second lookup gets 5 again.
std::uint64_t SlowMount::node_for(const std::string& rel) {
  std::lock_guard lock(nodes_mutex_);
  auto [it, made] = ids_.try_emplace(rel, next_id_);
  if (made) nodes_[next_id_++] = rel;
  return it->second;
}

void SlowMount::serve() {
  std::vector<char> buffer(kMaxWrite + 64 * 1024);
  while (!stopping_) {
    pollfd p{fd_, POLLIN, 0};
    // The 100 ms timeout lets the loop notice stopping_ even when no request arrives.
    const int ready = ::poll(&p, 1, 100);
    if (ready <= 0) continue;
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n < 0) {
      // EINTR, EAGAIN and ENOENT are passed over; any other read error ends the server thread.
      if (errno == EINTR || errno == EAGAIN || errno == ENOENT) continue;
      return;  // unmounted
    }
    // Fewer bytes than a header cannot be a request, so they are dropped.
    if (static_cast<std::size_t>(n) < sizeof(fuse_in_header)) continue;
    Request request;
    std::memcpy(&request.header, buffer.data(), sizeof request.header);
    request.body.assign(buffer.data() + sizeof request.header, buffer.data() + n);
    request.body.push_back('\0');  // names end even when the kernel's do not
    // Only fsyncs are delayed. Everything else is answered inline, so the one server thread keeps
    // answering other calls while flushes wait.
    if (request.header.opcode == FUSE_FSYNC || request.header.opcode == FUSE_FSYNCDIR) {
      flush_later(std::move(request));
    } else {
      answer(request);
    }
  }
}

void SlowMount::flush_later(Request request) {
  // flushing_ counts a flush from the moment it is handed over until its answer is written; after
  // that, flushes_ counts it.
  ++flushing_;
  // The new thread's first step also takes flushes_mutex_, so it starts its wait only after it has
  // been added to flushers_.
  std::lock_guard lock(flushes_mutex_);
  flushers_.emplace_back([this, request = std::move(request)] {
    {
      std::unique_lock wait(flushes_mutex_);
      // The predicate ends the wait early once stopping_ is set, so the destructor never waits out
      // a full pause for each flusher.
      stop_.wait_for(wait, pause_, [this] { return stopping_.load(); });
    }
    answer(request);
    --flushing_;
    ++flushes_;
  });
}

void SlowMount::answer(const Request& r) {
  const std::uint64_t unique = r.header.unique;
  const std::uint64_t node = r.header.nodeid;
  // Replies with no payload; error(0) is the success answer for calls that return nothing.
  const auto error = [&](int code) { reply(fd_, unique, code); };
  // Answers a call that names an entry: it stats the backing path without following symlinks,
  // gives the path an id through node_for, and returns both. A missing path answers its errno,
  // e.g. ENOENT.
  const auto entry = [&](const std::string& rel) {
    struct stat st {};
    const std::string at = rel.empty() ? backing_ : backing_ + "/" + rel;
    if (::lstat(at.c_str(), &st) != 0) return error(errno);
    fuse_entry_out out{};
    out.nodeid = node_for(rel);
    out.attr = attr_of(st);
    reply_with(fd_, unique, out);
  };
  // The relative path of a node id, read under the lock.
  const auto rel_of = [&](std::uint64_t id) {
    std::lock_guard lock(nodes_mutex_);
    auto it = nodes_.find(id);
    return it == nodes_.end() ? std::string() : it->second;
  };
  // A path and what lies below it now go by another name.
  const auto moved = [&](const std::string& from, const std::string& to) {
    std::lock_guard lock(nodes_mutex_);
    // Rebuilds ids_ into kept and rewrites nodes_ in the same pass. Ids at or below `to` are
    // dropped, and ids at or below `from` get `to` as their prefix. E.g. moving "a" to "b" leaves
    // id 7 for "a/x" at "b/x", while an old entry for "b" is forgotten.
    std::map<std::string, std::uint64_t> kept;
    for (auto& [rel, id] : ids_) {
      if (rel == to || rel.starts_with(to + "/")) {
        nodes_.erase(id);  // replaced: a later lookup makes a new node
        continue;
      }
      std::string now = rel;
      // substr(from.size()) keeps the tail after the old prefix, e.g. "/x" from "a/x".
      if (rel == from || rel.starts_with(from + "/")) now = to + rel.substr(from.size());
      nodes_[id] = now;
      kept[now] = id;
    }
    ids_.swap(kept);
  };
  // Forgets the one node at rel, in both maps.
  const auto gone = [&](const std::string& rel) {
    std::lock_guard lock(nodes_mutex_);
    if (auto it = ids_.find(rel); it != ids_.end()) {
      nodes_.erase(it->second);
      ids_.erase(it);
    }
  };
  // Backing path of the node the request is about.
  const std::string here = backing_path(node);

  switch (r.header.opcode) {
    case FUSE_INIT: {
      const auto& in = r.in<fuse_init_in>();
      fuse_init_out out{};
      out.major = FUSE_KERNEL_VERSION;
      // The lower of the two minor versions is answered, so both sides use the older protocol.
      out.minor = std::min<std::uint32_t>(in.minor, FUSE_KERNEL_MINOR_VERSION);
      out.max_readahead = in.max_readahead;
      out.max_background = 16;
      out.congestion_threshold = 12;
      out.max_write = kMaxWrite;
      out.time_gran = 1;
      return reply_with(fd_, unique, out);
    }
    case FUSE_FORGET:
    case FUSE_BATCH_FORGET:
    // These take no reply, and ids are not released here.
    case FUSE_INTERRUPT: return;  // no answer
    // The first lookup of a name makes its node in entry.
    case FUSE_LOOKUP: return entry(joined(rel_of(node), r.name()));
    case FUSE_GETATTR:
    case FUSE_SETATTR: {
      if (r.header.opcode == FUSE_SETATTR) {
        const auto& in = r.in<fuse_setattr_in>();
        // The attributes flagged in valid are applied one after another; the first failure answers
        // its errno, and changes already made stay.
        if ((in.valid & FATTR_MODE) && ::chmod(here.c_str(), in.mode & 07777) != 0)
          return error(errno);
        // An id of -1 leaves that owner unchanged, so a request that sets only the group passes -1
        // as the uid.
        if ((in.valid & (FATTR_UID | FATTR_GID)) &&
            ::lchown(here.c_str(), (in.valid & FATTR_UID) ? in.uid : static_cast<uid_t>(-1),
                     (in.valid & FATTR_GID) ? in.gid : static_cast<gid_t>(-1)) != 0)
          return error(errno);
        if ((in.valid & FATTR_SIZE) && ::truncate(here.c_str(), static_cast<off_t>(in.size)) != 0)
          return error(errno);
        if (in.valid & (FATTR_ATIME | FATTR_MTIME)) {
          // UTIME_OMIT leaves a time as it is, so only the flagged times change; the _NOW flags
          // ask for the current time instead of the values sent.
          timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
          if (in.valid & FATTR_ATIME)
            times[0] = (in.valid & FATTR_ATIME_NOW) ? timespec{0, UTIME_NOW}
                                                    : timespec{static_cast<time_t>(in.atime),
                                                               static_cast<long>(in.atimensec)};
          if (in.valid & FATTR_MTIME)
            times[1] = (in.valid & FATTR_MTIME_NOW) ? timespec{0, UTIME_NOW}
                                                    : timespec{static_cast<time_t>(in.mtime),
                                                               static_cast<long>(in.mtimensec)};
          if (::utimensat(AT_FDCWD, here.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
            return error(errno);
        }
      }
      struct stat st {};
      // An open file may have no name any more: its descriptor answers.
      const bool by_fd = r.header.opcode == FUSE_GETATTR &&
                         (r.in<fuse_getattr_in>().getattr_flags & FUSE_GETATTR_FH);
      // fh is the backing descriptor that OPEN or CREATE answered.
      if (by_fd ? ::fstat(static_cast<int>(r.in<fuse_getattr_in>().fh), &st) != 0
                : ::lstat(here.c_str(), &st) != 0)
        return error(errno);
      fuse_attr_out out{};
      out.attr = attr_of(st);
      return reply_with(fd_, unique, out);
    }
    case FUSE_READLINK: {
      // readlink adds no NUL; the n bytes are sent as they are.
      char target[PATH_MAX];
      const ssize_t n = ::readlink(here.c_str(), target, sizeof target);
      if (n < 0) return error(errno);
      return reply(fd_, unique, 0, target, static_cast<std::size_t>(n));
    }
    case FUSE_SYMLINK: {
      // "<name>\0<target>\0"
      const std::string_view name = r.name();
      // name.size() + 1 skips the name and its NUL to reach the target.
      const std::string_view target = r.name(name.size() + 1);
      const std::string rel = joined(rel_of(node), name);
      if (::symlink(std::string(target).c_str(), (backing_ + "/" + rel).c_str()) != 0)
        return error(errno);
      return entry(rel);
    }
    case FUSE_MKDIR: {
      const auto& in = r.in<fuse_mkdir_in>();
      const std::string rel = joined(rel_of(node), r.name<fuse_mkdir_in>());
      // The umask is applied here: e.g. mode 0777 with umask 022 makes 0755.
      if (::mkdir((backing_ + "/" + rel).c_str(), in.mode & ~in.umask) != 0) return error(errno);
      return entry(rel);
    }
    case FUSE_UNLINK:
    case FUSE_RMDIR: {
      const std::string rel = joined(rel_of(node), r.name());
      const int done = r.header.opcode == FUSE_UNLINK ? ::unlink((backing_ + "/" + rel).c_str())
                                                      : ::rmdir((backing_ + "/" + rel).c_str());
      if (done != 0) return error(errno);
      // The maps change only after the backing call succeeded, so a failure leaves the node
      // mapped.
      gone(rel);
      return error(0);
    }
    case FUSE_RENAME:
    case FUSE_RENAME2: {
      std::uint64_t to_node = 0;
      unsigned flags = 0;
      std::string_view from_name;
      std::string_view to_name;
      if (r.header.opcode == FUSE_RENAME) {
        to_node = r.in<fuse_rename_in>().newdir;
        from_name = r.name<fuse_rename_in>();
        to_name = r.name<fuse_rename_in>(from_name.size() + 1);
      } else {
        to_node = r.in<fuse_rename2_in>().newdir;
        flags = r.in<fuse_rename2_in>().flags;
        from_name = r.name<fuse_rename2_in>();
        to_name = r.name<fuse_rename2_in>(from_name.size() + 1);
      }
      const std::string from = joined(rel_of(node), from_name);
      const std::string to = joined(rel_of(to_node), to_name);
      // RENAME2's flags pass straight to renameat2; a plain RENAME passes 0.
      if (::renameat2(AT_FDCWD, (backing_ + "/" + from).c_str(), AT_FDCWD,
                      (backing_ + "/" + to).c_str(), flags) != 0)
        return error(errno);
      // The maps follow the rename, so later requests by id find the new path.
      moved(from, to);
      return error(0);
    }
    case FUSE_LINK: {
      // The existing file is found by its node id and the new name under the parent node; entry
      // then gives the new name a node of its own.
      const std::string old_path = backing_path(r.in<fuse_link_in>().oldnodeid);
      const std::string rel = joined(rel_of(node), r.name<fuse_link_in>());
      if (::link(old_path.c_str(), (backing_ + "/" + rel).c_str()) != 0) return error(errno);
      return entry(rel);
    }
    case FUSE_CREATE: {
      const auto& in = r.in<fuse_create_in>();
      const std::string rel = joined(rel_of(node), r.name<fuse_create_in>());
      // The backing descriptor itself becomes the file handle, so READ, WRITE, FSYNC and RELEASE
      // use it directly.
      const int fd = ::open((backing_ + "/" + rel).c_str(),
                            static_cast<int>(in.flags) | O_CREAT | O_CLOEXEC, in.mode & ~in.umask);
      if (fd < 0) return error(errno);
      struct stat st {};
      ::fstat(fd, &st);
      struct {
        fuse_entry_out entry;
        fuse_open_out open;
      } out{};
      out.entry.nodeid = node_for(rel);
      out.entry.attr = attr_of(st);
      out.open.fh = static_cast<std::uint64_t>(fd);
      return reply_with(fd_, unique, out);
    }
    case FUSE_OPEN:
    case FUSE_OPENDIR: {
      // Creation flags are dropped, since creating goes through FUSE_CREATE; folders always open
      // read-only.
      int flags = static_cast<int>(r.in<fuse_open_in>().flags) & ~(O_CREAT | O_EXCL | O_NOCTTY);
      if (r.header.opcode == FUSE_OPENDIR) flags = O_RDONLY | O_DIRECTORY;
      const int fd = ::open(here.c_str(), flags | O_CLOEXEC);
      if (fd < 0) return error(errno);
      fuse_open_out out{};
      out.fh = static_cast<std::uint64_t>(fd);
      return reply_with(fd_, unique, out);
    }
    case FUSE_READ: {
      const auto& in = r.in<fuse_read_in>();
      // Room for the full requested size; a short read sends only n bytes, and 0 bytes means end
      // of file.
      std::vector<char> data(in.size);
      const ssize_t n =
          ::pread(static_cast<int>(in.fh), data.data(), data.size(), static_cast<off_t>(in.offset));
      if (n < 0) return error(errno);
      return reply(fd_, unique, 0, data.data(), static_cast<std::size_t>(n));
    }
    case FUSE_WRITE: {
      const auto& in = r.in<fuse_write_in>();
      // The data follows the fuse_write_in struct in the body.
      const ssize_t n = ::pwrite(static_cast<int>(in.fh), r.body.data() + sizeof(fuse_write_in),
                                 in.size, static_cast<off_t>(in.offset));
      if (n < 0) return error(errno);
      fuse_write_out out{};
      out.size = static_cast<std::uint32_t>(n);
      return reply_with(fd_, unique, out);
    }
    case FUSE_READDIR: {
      const auto& in = r.in<fuse_read_in>();
      // Read afresh each time; the offset counts entries.
      DIR* dir = ::opendir(here.c_str());
      if (!dir) return error(errno);
      std::vector<char> out;
      std::uint64_t index = 0;
      while (const dirent* e = ::readdir(dir)) {
        // Each record's off is the index of the entry after it, so the kernel's next offset skips
        // exactly those already sent. E.g. with offset 2, the first two entries are skipped and
        // the third goes out with off 3.
        if (index++ < in.offset) continue;
        const std::size_t name_len = std::strlen(e->d_name);
        // The name starts at FUSE_NAME_OFFSET, and FUSE_DIRENT_ALIGN pads the whole record to the
        // kernel's 8-byte alignment.
        const std::size_t size = FUSE_DIRENT_ALIGN(FUSE_NAME_OFFSET + name_len);
        // Stops at the first entry that does not fit the kernel's buffer; that entry comes in the
        // next call, at that offset.
        if (out.size() + size > in.size) break;
        std::vector<char> record(size, 0);
        auto* d = reinterpret_cast<fuse_dirent*>(record.data());
        d->ino = e->d_ino;
        d->off = index;
        d->namelen = static_cast<std::uint32_t>(name_len);
        d->type = e->d_type;
        std::memcpy(record.data() + FUSE_NAME_OFFSET, e->d_name, name_len);
        out.insert(out.end(), record.begin(), record.end());
      }
      ::closedir(dir);
      return reply(fd_, unique, 0, out.data(), out.size());
    }
    case FUSE_RELEASE:
    // Closes the backing descriptor that was answered as the handle.
    case FUSE_RELEASEDIR: ::close(static_cast<int>(r.in<fuse_release_in>().fh)); return error(0);
    // A flush on close has nothing to write back here.
    case FUSE_FLUSH: return error(0);
    case FUSE_FSYNC:
    case FUSE_FSYNCDIR: {
      // Reached from a flusher thread after its pause.
      if (::fsync(static_cast<int>(r.in<fuse_fsync_in>().fh)) != 0) return error(errno);
      return error(0);
    }
    case FUSE_STATFS: {
      struct statvfs sv {};
      // Reports the file system that holds the backing folder.
      if (::statvfs(backing_.c_str(), &sv) != 0) return error(errno);
      fuse_statfs_out out{};
      out.st.blocks = sv.f_blocks;
      out.st.bfree = sv.f_bfree;
      out.st.bavail = sv.f_bavail;
      out.st.files = sv.f_files;
      out.st.ffree = sv.f_ffree;
      out.st.bsize = static_cast<std::uint32_t>(sv.f_bsize);
      out.st.namelen = static_cast<std::uint32_t>(sv.f_namemax);
      out.st.frsize = static_cast<std::uint32_t>(sv.f_frsize);
      return reply_with(fd_, unique, out);
    }
    // Any other opcode answers ENOSYS.
    default: return error(ENOSYS);
  }
}

}  // namespace test
