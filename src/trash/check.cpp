// trash::check: the location rules first, then the tree and the disk.
#include <algorithm>
#include <cstdlib>

#include "item_actions/item_actions.h"
#include "trash/trash.h"
#include "util/path_components.h"

namespace trash {
namespace {

using Code = Refusal::Code;

std::unexpected<Refusal> refuse(Code code) { return std::unexpected(Refusal::of(code)); }

// Not found is "missing"; anything else is the system's own text.
std::unexpected<Refusal> refuse_read(const err::Error& error) {
  if (error.is_kind(err::Kind::NotFound)) return refuse(Code::Missing);
  return std::unexpected(Refusal::error(error.display()));
}

// `folder` followed by `rest` (which begins with a separator).
std::string joined(std::string_view folder, std::string_view rest) {
  std::string out;
  out.reserve(folder.size() + rest.size());
  out.append(folder);
  out.append(rest);
  return out;
}

bool is_absolute_env(const char* value) { return value != nullptr && value[0] == '/'; }

bool inside_or_same(std::span<const std::string_view> path,
                    std::span<const std::string_view> folder) {
  return !folder.empty() && folder.size() <= path.size() &&
         std::equal(folder.begin(), folder.end(), path.begin());
}

}  // namespace

std::optional<std::string> home_trash(const std::optional<std::string>& home) {
  if (const char* data = std::getenv("XDG_DATA_HOME"); is_absolute_env(data))
    return joined(data, "/Trash");
  if (!home || home->empty()) return std::nullopt;
  return joined(*home, "/.local/share/Trash");
}

Context Context::read(const fs::FileSystem& file_system, const std::optional<std::string>& home) {
  Context out;
  out.volume_paths = file_system.volume_paths();

  // The desktop's trash may take its home from $HOME while the facade takes
  // it from the password database: refuse every folder it could be.
  std::vector<std::string> given;
  if (auto t = home_trash(home)) given.push_back(*t);
  if (const char* env_home = std::getenv("HOME"); is_absolute_env(env_home))
    given.push_back(joined(env_home, "/.local/share/Trash"));
  if (home && !home->empty()) given.push_back(joined(*home, "/.local/share/Trash"));

  auto add = [&](std::vector<std::string>& to, std::string folder) {
    if (std::none_of(to.begin(), to.end(),
                     [&](const std::string& known) { return util::same_path(known, folder); }))
      to.push_back(std::move(folder));
  };
  std::vector<std::string> distinct;
  for (auto& folder : given) add(distinct, std::move(folder));
  for (auto& folder : distinct) {
    // Also as resolved, in case the home is reached through a link.
    if (auto resolved = file_system.canonicalize(folder))
      add(out.home_trash_folders, std::move(*resolved));
    add(out.home_trash_folders, std::move(folder));
  }
  return out;
}

std::optional<Refusal> check_location(std::string_view root_path, std::string_view path,
                                      const Context& context) {
  // 1-2: an absolute path without "..".
  if (path.empty() || path.front() != '/') return Refusal::of(Code::NotInScan);
  const auto all = util::path_components(path);  // "/" first
  const std::span<const std::string_view> names = std::span(all).subspan(1);
  if (std::find(names.begin(), names.end(), "..") != names.end())
    return Refusal::of(Code::NotInScan);

  // 3-4: inside the scan, and not the scan root itself.
  const auto root = util::path_components(root_path);
  if (root.size() > all.size() || !std::equal(root.begin(), root.end(), all.begin()))
    return Refusal::of(Code::NotInScan);
  if (root.size() == all.size()) return Refusal::of(Code::ScanRoot);

  // 5-11: what the names alone say.
  if (auto refused = protected_location(names)) return refused;

  // The desktop's own home trash and anything in it.
  for (const auto& folder : context.home_trash_folders) {
    if (inside_or_same(all, util::path_components(folder))) return Refusal::of(Code::System);
  }
  return std::nullopt;
}

Checked check(const fs::FileSystem& file_system, const disk::TreeBuilder& builder,
              std::string_view path, const Context& context) {
  if (auto refused = check_location(builder.root_path(), path, context))
    return std::unexpected(std::move(*refused));

  // 12: an item of the tree.
  auto item = builder.scanned_item(path);
  if (!item) return refuse(Code::NotInScan);

  // 13: a mounted volume.
  for (const auto& volume : context.volume_paths) {
    if (util::same_path(volume, path)) return refuse(Code::VolumeRoot);
  }

  // 14-18: still what the scan measured, and reached without a link.
  auto on_disk = item_actions::as_scanned(file_system, path, *item, true);
  if (!on_disk) {
    using Kind = item_actions::NotAsScanned::Kind;
    switch (on_disk.error().kind) {
      case Kind::Unreadable:
        return refuse_read(*on_disk.error().error);
      case Kind::Symlink:
        return refuse(Code::Symlink);
      case Kind::Changed:
        break;
    }
    return refuse(Code::Changed);
  }
  const fs::Metadata& md = on_disk->metadata;
  const std::string& parent = on_disk->parent;

  // 19: another file system mounted here.
  if (auto parent_md = file_system.symlink_metadata(parent);
      parent_md && parent_md->dev && md.dev && *parent_md->dev != *md.dev)
    return refuse(Code::VolumeRoot);

  // 20: data an application must remove itself.
  if (auto manager = item_actions::manager(file_system, path))
    return std::unexpected(Refusal::managed_app(std::move(*manager)));

  return *item;
}

}  // namespace trash
