// The helper's measurement of one path: a plain depth-first walk over the
// real file system that keeps the scanner's rules (allocated bytes, hard
// links counted once, other devices left out, files of 100 MiB or more as
// nodes, unlistable folders flagged). It stands in until the helper can run
// the scan engine itself.
#include <cerrno>
#include <set>
#include <utility>

#include "elevated/elevated.h"
#include "fs/fs.h"
#include "util/utf8.h"

namespace elevated {
namespace {

constexpr std::uint64_t kLargeFile = 104'857'600;

struct Scope {
  const fs::FileSystem& file_system;
  std::optional<std::uint64_t> device;  // of the measured root; none = no restriction
  std::set<std::pair<std::uint64_t, std::uint64_t>> linked;  // (device, inode) counted
};

std::string join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Lists the folder at `path` into `node` (whose name and inode are set) and
// then each of its subfolders. Only the folder's own listing failure is
// returned; a subfolder that fails stays in the tree as unreadable.
err::Status fill(Scope& scope, const std::string& path, disk::AdminTree& node) {
  auto listing = scope.file_system.read_dir(path);
  if (!listing) {
    node.unreadable = true;
    node.privacy_protected = listing.error().os_code() == EPERM;
    return std::unexpected(std::move(listing.error()));
  }
  std::vector<std::string> raw_names;  // per child, for building its path
  for (auto& entry : *listing) {
    if (!entry.metadata) continue;
    const fs::Metadata& md = *entry.metadata;
    if (md.is_dir) {
      if (md.dev && scope.device && *md.dev != *scope.device) continue;
      disk::AdminTree child;
      child.name = util::utf8_lossy(entry.name);
      child.inode = md.ino;
      child.unreadable = md.cloud_placeholder;
      node.children.push_back(std::move(child));
      raw_names.push_back(std::move(entry.name));
      node.self_size += md.size;
      continue;
    }
    if (md.dev && md.nlink != 1 && !scope.linked.emplace(*md.dev, md.ino).second) continue;
    if (md.size >= kLargeFile) {
      disk::AdminTree file;
      file.name = util::utf8_lossy(entry.name);
      file.self_size = md.size;
      file.inode = md.ino;
      file.is_file = true;
      node.children.push_back(std::move(file));
      raw_names.push_back(std::move(entry.name));
    } else {
      node.file_count += 1;
      node.self_size += md.size;
    }
  }
  for (std::size_t i = 0; i < node.children.size(); ++i) {
    disk::AdminTree& child = node.children[i];
    if (child.is_file || child.unreadable) continue;
    (void)fill(scope, join(path, raw_names[i]), child);
  }
  return {};
}

}  // namespace

err::Result<disk::AdminTree> measure_path(const std::string& path) {
  fs::RealFs real;
  Scope scope{real, std::nullopt, {}};
  if (auto md = real.metadata(path)) scope.device = md->dev;
  disk::AdminTree root;
  root.name = util::utf8_lossy(path);
  if (auto s = fill(scope, path, root); !s) return std::unexpected(std::move(s.error()));
  return root;
}

}  // namespace elevated
