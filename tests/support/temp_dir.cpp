/*
 * Makes a uniquely named folder under the build's scratch folder and removes it, with everything
 * below, when destroyed. Before removing, it gives back folder permissions a test took away, and
 * it falls back to descriptor-relative removal when paths grow past PATH_MAX. Most helpers build
 * fixtures by path. chain and write_deep work through open folder descriptors instead, one
 * component at a time, so they reach depths that no single path can name.
 */
#include "support/temp_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "util/file.h"

namespace test {

namespace stdfs = std::filesystem;

TempDir::TempDir() {
  stdfs::create_directories(QUILLMERE_TEST_SCRATCH);
  std::string pattern = std::string(QUILLMERE_TEST_SCRATCH) + "/t-XXXXXX";
  // mkdtemp replaces the six Xs in place, so pattern then names the new folder.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  // canonical gives an absolute path with any symlinks in the scratch path resolved.
  path_ = stdfs::canonical(pattern).string();
}

namespace {

// Removes everything below the open folder `dir`, relative to it, so depth
// is no limit; folders are made passable first.
void remove_below(int dir) {
  // Lists through a duplicate of dir, because closing the stream closes its descriptor. Names are
  // collected first, so removals do not disturb the listing.
  util::UniqueDir listing(::fdopendir(::dup(dir)));
  if (!listing) return;
  std::vector<std::string> names;
  while (struct dirent* d = ::readdir(listing.get())) {
    std::string name = d->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  for (const auto& name : names) {
    // A file or symlink unlinks at once; a folder fails here, and is then opened, emptied by
    // recursion and removed.
    if (::unlinkat(dir, name.c_str(), 0) == 0) continue;
    ::fchmodat(dir, name.c_str(), 0700, 0);
    int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) continue;
    remove_below(sub);
    ::close(sub);
    ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
  }
}

// Opens the folder at `path` one component at a time.
int open_deep(const std::string& path) {
  int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // from = 1 skips the leading slash, and empty parts from doubled slashes are passed over.
  std::size_t from = 1;
  while (fd >= 0 && from < path.size()) {
    std::size_t to = path.find('/', from);
    if (to == std::string::npos) to = path.size();
    std::string part = path.substr(from, to - from);
    from = to + 1;
    if (part.empty()) continue;
    // Each part opens relative to the last folder, whose descriptor is then closed, so only one is
    // held at a time.
    int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  // The message carries only the first 200 characters of the path.
  if (fd < 0) throw std::runtime_error("can't open " + path.substr(0, 200) + "...");
  return fd;
}

}  // namespace

TempDir::~TempDir() {
  std::error_code ec;
  // Restore permissions a test may have taken away, so removal succeeds.
  for (auto it = stdfs::recursive_directory_iterator(
           path_, stdfs::directory_options::skip_permission_denied, ec);
       it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec))
      stdfs::permissions(it->path(), stdfs::perms::owner_all, stdfs::perm_options::add, ec);
  }
  stdfs::remove_all(path_, ec);
  // The deep fallback runs only when remove_all failed and the folder is still there.
  if (ec && ::access(path_.c_str(), F_OK) == 0) {
    // Deeper than PATH_MAX: taken apart relative to each folder instead.
    int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      remove_below(fd);
      ::close(fd);
    }
    ::rmdir(path_.c_str());
  }
}

std::string TempDir::chain(const std::string& rel, const std::string& name, int levels) const {
  std::string path = mkdir(rel);
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; fd >= 0 && i < levels; ++i) {
    // A folder of that name that already exists is entered, not treated as a failure.
    if (::mkdirat(fd, name.c_str(), 0755) != 0 && errno != EEXIST) break;
    int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
    path += "/" + name;
  }
  if (fd < 0) throw std::runtime_error("can't make the chain below " + rel);
  ::close(fd);
  return path;
}

void TempDir::write_deep(const std::string& path, std::size_t bytes) const {
  auto slash = path.rfind('/');
  // The parent is opened through open_deep, and the last component is then created relative to it.
  int dir = open_deep(path.substr(0, slash));
  int fd = ::openat(dir, path.substr(slash + 1).c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC,
                    0644);
  ::close(dir);
  if (fd < 0) throw std::runtime_error("can't create a deep file");
  std::string data(bytes, 'q');
  std::size_t done = 0;
  while (done < bytes) {
    ssize_t n = ::write(fd, data.data() + done, bytes - done);
    // A failed or zero-length write ends the loop, leaving the file short.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

std::string TempDir::mkdir(const std::string& rel) const {
  std::string p = *this / rel;
  stdfs::create_directories(p);
  return p;
}

std::string TempDir::write(const std::string& rel, std::size_t bytes) const {
  std::string p = *this / rel;
  stdfs::create_directories(stdfs::path(p).parent_path());
  std::ofstream out(p, std::ios::binary);
  // Writes in 64 KiB chunks of one byte value; e.g. 100 KiB goes out as 64 KiB, then 36 KiB.
  std::string chunk(64 * 1024, 'q');
  while (bytes > 0) {
    std::size_t n = std::min(bytes, chunk.size());
    out.write(chunk.data(), static_cast<std::streamsize>(n));
    bytes -= n;
  }
  out.close();
  return p;
}

std::string TempDir::symlink(const std::string& target, const std::string& rel) const {
  std::string p = *this / rel;
  stdfs::create_directories(stdfs::path(p).parent_path());
  stdfs::create_symlink(target, p);
  return p;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // Copies the stream's whole buffer into the string at once.
  out << in.rdbuf();
  return out.str();
}

}  // namespace test
