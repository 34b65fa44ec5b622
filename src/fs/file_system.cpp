// What every file system answers the same way, through its own operations.
#include <algorithm>
#include <cerrno>

#include "fs/check_path.h"
#include "fs/fs.h"
#include "util/path_components.h"

namespace fs {

std::optional<ParentAndName> parent_and_name(const std::string& path) {
  auto parts = util::path_components(path);
  if (parts.size() < 2 || parts.front() != "/") return std::nullopt;
  if (std::find(parts.begin(), parts.end(), "..") != parts.end()) return std::nullopt;
  ParentAndName out;
  for (std::size_t i = 1; i + 1 < parts.size(); ++i) out.parent.emplace_back(parts[i]);
  out.name = std::string(parts.back());
  return out;
}

std::string ParentAndName::parent_text() const {
  if (parent.empty()) return "/";
  std::string out;
  for (const auto& name : parent) {
    out += '/';
    out += name;
  }
  return out;
}

namespace {

bool is(const Metadata& md, const std::optional<FileId>& expected) {
  return !expected || (md.dev && *md.dev == expected->dev && md.ino == expected->ino);
}

}  // namespace

bool as_expected(const err::Result<Metadata>& parent, const err::Result<Metadata>& item,
                 const TrashExpect& expect) {
  return parent && item && !item->is_symlink && is(*parent, expect.parent) &&
         is(*item, expect.item);
}

TrashStatus FileSystem::trash_checked(const std::string& path, const TrashExpect& expect) const {
  const TrashFailure changed{true, {}};
  auto split = parent_and_name(path);
  if (!split) return std::unexpected(changed);
  const std::string parent = split->parent_text();
  // The parent is reached without a link when resolving it changes nothing.
  auto resolved = canonicalize(parent);
  if (!resolved || !util::same_path(*resolved, parent)) return std::unexpected(changed);
  if (!as_expected(symlink_metadata(parent), symlink_metadata(path), expect))
    return std::unexpected(changed);
  if (auto moved = trash(path); !moved) return std::unexpected(TrashFailure{false, moved.error()});
  return {};
}

err::Result<Listing> FileSystem::list(const PlacePtr& place, const OpenFolder*, bool) const {
  const std::string path = place->path();
  auto entries = read_dir(path);
  if (!entries) return std::unexpected(std::move(entries.error()));
  if (place->parent()) {
    // Whatever stands in the place is listed, but not through a link: its
    // entries are refused as opening it without following would refuse it.
    auto here = symlink_metadata(path);
    if (!here) return std::unexpected(std::move(here.error()));
    if (here->is_symlink) return err::fail_errno(ELOOP);
  }
  return Listing{std::move(*entries), nullptr};
}

namespace {
thread_local std::uint64_t t_standard_listings = 0;
}  // namespace

std::uint64_t standard_listings_on_this_thread() { return t_standard_listings; }

void count_standard_listing() { ++t_standard_listings; }

}  // namespace fs
