// trash::check: the location rules first, then the tree and the disk.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include <glib.h>
#include <unistd.h>

#include "fs/freedesktop_trash.h"
#include "item_actions/item_actions.h"
#include "trash/trash.h"
#include "util/data_home.h"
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

// Adds `folder` unless an equal path is there already.
void add_distinct(std::vector<std::string>& to, std::string folder) {
  if (std::none_of(to.begin(), to.end(),
                   [&](const std::string& known) { return util::same_path(known, folder); }))
    to.push_back(std::move(folder));
}

// Each folder as given and, in case it is reached through a link (a home
// under /var/home reached as /home/u), as resolved.
std::vector<std::string> given_and_resolved(const fs::FileSystem& file_system,
                                            const std::vector<std::string>& given) {
  std::vector<std::string> distinct;
  for (const auto& folder : given) add_distinct(distinct, folder);
  std::vector<std::string> out;
  for (auto& folder : distinct) {
    if (auto resolved = file_system.canonicalize(folder)) add_distinct(out, std::move(*resolved));
    add_distinct(out, std::move(folder));
  }
  return out;
}

// `folder` resolved as far as it exists, the rest appended as given: a home
// trash not made yet still lies below a linked folder that does exist, and
// the move would make it there. None when no folder above it resolves.
std::optional<std::string> resolved_below_existing(const fs::FileSystem& file_system,
                                                   const std::string& folder) {
  std::string head = folder;
  std::string tail;
  for (;;) {
    auto resolved = file_system.canonicalize(head);
    if (resolved) return *resolved == "/" && !tail.empty() ? tail : *resolved + tail;
    if (!resolved.error().is_kind(err::Kind::NotFound)) return std::nullopt;
    while (head.size() > 1 && head.back() == '/') head.pop_back();
    const auto slash = head.rfind('/');
    if (slash == std::string::npos || head.size() <= 1) return std::nullopt;
    tail.insert(0, head, slash);
    head.resize(slash == 0 ? 1 : slash);
  }
}

// Each folder as given and as resolved as far as it exists.
std::vector<std::string> given_and_resolved_below_existing(const fs::FileSystem& file_system,
                                                           const std::vector<std::string>& given) {
  std::vector<std::string> out;
  for (const auto& folder : given) {
    if (auto resolved = resolved_below_existing(file_system, folder))
      add_distinct(out, std::move(*resolved));
    add_distinct(out, folder);
  }
  return out;
}

// The path as its components joined again ("/a/b"), for a plain text
// comparison with the mount table's canonical paths.
std::string joined_components(std::span<const std::string_view> names) {
  std::string out;
  for (std::string_view name : names) {
    out += '/';
    out += name;
  }
  return out;
}

// Whether a mount point lies strictly below `folder` (given as joined
// components): the folder would go to the trash with the mounted files.
bool holds_mount(const std::string& folder, const std::vector<std::string>& mount_points) {
  return std::any_of(mount_points.begin(), mount_points.end(), [&](const std::string& point) {
    return point.size() > folder.size() + 1 && point.starts_with(folder) &&
           point[folder.size()] == '/';
  });
}

// Whether one of `folders` lies strictly below `path`: moving the path
// would take that folder with it.
bool holds_any(std::span<const std::string_view> path, const std::vector<std::string>& folders) {
  return std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) {
    const auto inner = util::path_components(folder);
    return inner.size() > path.size() && std::equal(path.begin(), path.end(), inner.begin());
  });
}

// The desktop's own home trash and anything in it, and the program's own
// data folder and its files, which the running program goes on using.
bool in_home_trash_or_own_folder(std::span<const std::string_view> all, const Context& context) {
  for (const auto* folders : {&context.home_trash_folders, &context.own_folders}) {
    for (const auto& folder : *folders) {
      if (inside_or_same(all, util::path_components(folder))) return true;
    }
  }
  return false;
}

// What the names of a path inside the scan, and not its root, call for:
// the fixed rules, then the context's folders by name. `all` begins with
// "/".
std::optional<Refusal> location_rules(std::span<const std::string_view> all,
                                      const Context& context) {
  // 5-11: what the names alone say.
  if (auto refused = protected_location(all.subspan(1))) return refused;

  if (in_home_trash_or_own_folder(all, context)) return Refusal::of(Code::System);
  // The home folder and its standard folders wherever they are, not only
  // under /home by name.
  const auto parent = all.first(all.size() - 1);
  for (const auto& folder : context.home_folders) {
    const auto home = util::path_components(folder);
    if (std::equal(home.begin(), home.end(), all.begin(), all.end()) ||
        (is_home_standard_folder(all.back()) &&
         std::equal(home.begin(), home.end(), parent.begin(), parent.end())))
      return Refusal::of(Code::UserFolder);
  }
  for (const auto& folder : context.standard_folders) {
    const auto standard = util::path_components(folder);
    if (std::equal(standard.begin(), standard.end(), all.begin(), all.end()))
      return Refusal::of(Code::UserFolder);
  }
  return std::nullopt;
}

// The refusal of everything inside the folder at `all`, whatever its
// names, by the rules of location_rules that reach that far: those of a
// system or trash folder or a bundle, the home trash and the program's
// data folder. The folder's own refusal may come from another rule first
// (a data folder kept in Documents is a standard folder itself).
std::optional<Code> contents_refusal(std::span<const std::string_view> all,
                                     const Context& context) {
  if (auto found = location_protection(all.subspan(1)); found && found->contents)
    return found->code;
  if (in_home_trash_or_own_folder(all, context)) return Code::System;
  return std::nullopt;
}

// 13, and a folder with something mounted inside it: the mounted files
// would go with it, and emptying the trash would delete them.
bool mounted_at_or_below(std::span<const std::string_view> all, const Context& context) {
  for (const auto& volume : context.volume_paths) {
    const auto mounted = util::path_components(volume);
    if (std::equal(mounted.begin(), mounted.end(), all.begin(), all.end())) return true;
  }
  return holds_mount(joined_components(all.subspan(1)), context.mount_points);
}

// A folder that holds one of the context's folders, which would go along.
std::optional<Refusal> holding_rules(std::span<const std::string_view> all,
                                     const Context& context) {
  // The home or a standard folder, wherever they are (/data/users above
  // /data/users/alice).
  if (holds_any(all, context.home_folders) || holds_any(all, context.standard_folders))
    return Refusal::of(Code::UserFolder);
  // The home trash (~/.local, a folder above $XDG_DATA_HOME) or the
  // program's own files: the move would go into a folder of its own, or
  // take those files away while the program runs.
  if (holds_any(all, context.home_trash_folders) || holds_any(all, context.own_folders))
    return Refusal::of(Code::System);
  return std::nullopt;
}

// The refusal a folder gets at its own path `all`, which no link leads
// through, from its names, the mounts and the context's folders.
// `parent` is its parent folder's metadata (none for the root).
std::optional<Code> own_refusal(std::span<const std::string_view> all, const fs::Metadata& md,
                                const std::optional<fs::Metadata>& parent, const Context& context) {
  if (auto refused = location_rules(all, context)) return refused->code;
  if (mounted_at_or_below(all, context)) return Code::VolumeRoot;
  if (parent && parent->dev && md.dev && *parent->dev != *md.dev) return Code::VolumeRoot;
  if (auto refused = holding_rules(all, context)) return refused->code;
  return std::nullopt;
}

auto identity_key(const fs::FileId& id) { return std::tie(id.dev, id.ino); }

// The folders inside each home that its standard names refuse (Documents,
// documents, Library, ...), as they are on the disk.
std::vector<std::string> named_standard_folders(const fs::FileSystem& file_system,
                                                const Context& context) {
  std::vector<std::string> out;
  for (const auto& home : context.home_folders) {
    auto entries = file_system.read_dir(home);
    if (!entries) continue;
    for (const auto& entry : *entries) {
      if (entry.metadata && entry.metadata->is_dir && is_home_standard_folder(entry.name))
        out.push_back(joined(home, "/" + entry.name));
    }
  }
  return out;
}

// Volumes whose top did not answer in time. A dead network share would
// otherwise hold every later context for the whole time limit again, and
// leave one more reader stuck each time; it is asked again once it has left
// the mount table and come back.
struct SilentVolumes {
  std::mutex mutex;
  std::vector<std::string> points;
};

SilentVolumes& silent_volumes() {
  static SilentVolumes silent;
  return silent;
}

// The volumes whose trash folders are looked for: at most kMostVolumes of
// them, in mount-table order, and none that did not answer before.
constexpr std::size_t kMostVolumes = 64;

std::vector<std::string> volumes_to_read(const std::vector<std::string>& volume_paths) {
  auto& silent = silent_volumes();
  std::lock_guard lock(silent.mutex);
  std::erase_if(silent.points, [&](const std::string& point) {
    return std::find(volume_paths.begin(), volume_paths.end(), point) == volume_paths.end();
  });
  std::vector<std::string> out;
  for (const auto& volume : volume_paths) {
    if (out.size() == kMostVolumes) break;
    if (std::find(silent.points.begin(), silent.points.end(), volume) == silent.points.end())
      out.push_back(volume);
  }
  return out;
}

void mark_silent(const std::string& volume) {
  auto& silent = silent_volumes();
  std::lock_guard lock(silent.mutex);
  if (std::find(silent.points.begin(), silent.points.end(), volume) == silent.points.end())
    silent.points.push_back(volume);
}

// The names of the trash folders the desktop makes at the top of a volume:
// this user's own, and the one shared by all users (which holds a folder
// per user).
std::array<std::string, 2> volume_trash_names() {
  return {".Trash-" + std::to_string(::getuid()), ".Trash"};
}

// Reads protected folders by identity from their own paths, where no bind
// hides what they are: each with the refusal it gets there and the refusal
// of what it holds, where its rule reaches that far. Every read goes
// through the file system given, so a caller that limits the time of each
// read keeps a dead mount from holding the context.
class IdentityReader {
 public:
  IdentityReader(const fs::FileSystem& file_system, const Context& context)
      : file_system_(file_system), context_(context) {}

  // The folder and each folder above it, each read once; the folder's
  // status when it is a folder of its own (no link).
  std::optional<fs::Metadata> walk(const std::string& folder) {
    const auto all = util::path_components(folder);
    std::optional<fs::Metadata> parent;
    for (std::size_t k = 1; k <= all.size(); ++k) {
      const auto head = std::span(all).first(k);
      const std::string path = k == 1 ? std::string("/") : joined_components(head.subspan(1));
      auto [at, fresh] = read_.try_emplace(path);
      if (fresh) {
        auto md = file_system_.symlink_metadata(path);
        if (md && !md->is_symlink && md->dev) {
          at->second = *md;
          note(head, *md, parent);
        }
      }
      if (!at->second) return std::nullopt;
      parent = at->second;
    }
    return parent;
  }

  // The folder at `all`, read already, with its parent's status.
  void note(std::span<const std::string_view> all, const fs::Metadata& md,
            const std::optional<fs::Metadata>& parent) {
    if (md.is_symlink || !md.dev) return;
    if (auto code = own_refusal(all, md, parent, context_))
      found_.push_back(
          Context::Protected{fs::FileId{*md.dev, md.ino}, *code, contents_refusal(all, context_)});
  }

  const fs::FileSystem& file_system() const { return file_system_; }
  std::vector<Context::Protected> take() { return std::move(found_); }

 private:
  const fs::FileSystem& file_system_;
  const Context& context_;
  std::map<std::string, std::optional<fs::Metadata>> read_;
  std::vector<Context::Protected> found_;
};

// The system locations at the root, the folders of /usr (one listing of
// it), and the trash folders at the top of each volume, by their exact
// names, never by a listing of the volume's top. Their names alone decide
// their refusals, so the context's own folders change none of them.
std::vector<Context::Protected> read_system_and_volume_trash(IdentityReader& reader,
                                                             const Context& context) {
  for (const auto& folder : system_locations()) reader.walk(folder);
  if (auto usr = reader.walk("/usr")) {
    if (auto entries = reader.file_system().read_dir("/usr")) {
      for (const auto& entry : *entries) {
        if (!entry.metadata) continue;
        const std::string path = "/usr/" + entry.name;
        reader.note(util::path_components(path), *entry.metadata, usr);
      }
    }
  }

  for (const auto& volume : volumes_to_read(context.volume_paths)) {
    std::string top = volume;
    while (top.size() > 1 && top.back() == '/') top.pop_back();
    if (top.empty() || top.front() != '/') continue;
    for (const auto& name : volume_trash_names()) {
      const std::string path = top == "/" ? "/" + name : joined(top, "/" + name);
      auto md = reader.file_system().symlink_metadata(path);
      if (!md) {
        if (!md.error().is_kind(err::Kind::TimedOut)) continue;
        mark_silent(volume);
        break;
      }
      reader.note(util::path_components(path), *md, std::nullopt);
    }
  }
  return reader.take();
}

// The identity table: every folder of the context's lists and every folder
// above one (a folder reached through a link is left to its resolved form,
// which the lists hold too), and the system and volume trash folders read
// with the context.
void read_identities(const fs::FileSystem& file_system, Context& context) {
  IdentityReader reader(file_system, context);
  std::vector<std::string> named = named_standard_folders(file_system, context);
  for (const auto* folders : {&context.home_folders, &named, &context.standard_folders,
                              &context.home_trash_folders, &context.own_folders}) {
    for (const auto& folder : *folders) reader.walk(folder);
  }
  std::vector<Context::Protected> found = reader.take();
  found.insert(found.end(), context.system_identities.begin(), context.system_identities.end());

  // Of two names of one folder, the first read keeps its refusal, and what
  // it holds is refused when either name refuses it.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return identity_key(a.id) < identity_key(b.id);
  });
  context.identities.clear();
  for (const auto& p : found) {
    if (!context.identities.empty() && context.identities.back().id == p.id) {
      if (!context.identities.back().inside) context.identities.back().inside = p.inside;
      continue;
    }
    context.identities.push_back(p);
  }
}

// The protected folder with this identity, if it is one.
const Context::Protected* protected_folder(const Context& context, const fs::FileId& id) {
  auto at = std::lower_bound(context.identities.begin(), context.identities.end(), id,
                             [](const Context::Protected& p, const fs::FileId& v) {
                               return identity_key(p.id) < identity_key(v);
                             });
  if (at == context.identities.end() || !(at->id == id)) return nullptr;
  return &*at;
}

// The refusal of what lies inside the folder with this identity, if it is a
// protected folder that refuses its contents.
std::optional<Code> refused_inside(const Context& context, const fs::FileId& id) {
  const Context::Protected* found = protected_folder(context, id);
  return found ? found->inside : std::nullopt;
}

// The identities of the scan root and of each folder above it, the root
// first, from the context's copy when it holds this root's.
std::expected<std::shared_ptr<const std::vector<fs::FileId>>, Refusal> root_and_above(
    const fs::FileSystem& file_system, const std::string& root, const Context& context) {
  auto& kept = *context.root_folders;
  {
    std::lock_guard lock(kept.mutex);
    if (kept.ids && kept.root == root) return kept.ids;
  }
  const auto all = util::path_components(root);
  auto ids = std::make_shared<std::vector<fs::FileId>>();
  for (std::size_t k = all.size(); k >= 1; --k) {
    const auto head = std::span(all).first(k);
    const std::string path = k == 1 ? std::string("/") : joined_components(head.subspan(1));
    auto md = file_system.symlink_metadata(path);
    if (!md) return refuse_read(md.error());
    if (md->dev) ids->push_back(fs::FileId{*md->dev, md->ino});
  }
  std::lock_guard lock(kept.mutex);
  kept.root = root;
  kept.ids = ids;
  return ids;
}

// Whether the item lies inside a protected folder that refuses what it
// holds, reached under any name: its folders are the parent as it is now,
// those the tree passed on the way down to it (on the root's device, as the
// scan enters no other mount) and the scan root with the folders above it.
// Each of these is known by identity, so a bind mount or a second mount of
// the drive shows it as what it is. The nearest such folder gives the reason.
std::optional<Refusal> inside_protected_folder(const fs::FileSystem& file_system,
                                               const std::string& root,
                                               const err::Result<fs::Metadata>& parent_md,
                                               std::span<const std::uint64_t> tree_folders,
                                               const Context& context) {
  if (parent_md && parent_md->dev) {
    if (auto code = refused_inside(context, fs::FileId{*parent_md->dev, parent_md->ino}))
      return Refusal::of(*code);
  }
  auto read = root_and_above(file_system, root, context);
  if (!read) return std::move(read.error());
  const std::vector<fs::FileId>& above = **read;
  if (!above.empty()) {
    const std::uint64_t dev = above.front().dev;
    for (auto it = tree_folders.rbegin(); it != tree_folders.rend(); ++it) {
      if (*it == 0) continue;  // the root, or a folder the tree has no number for
      if (auto code = refused_inside(context, fs::FileId{dev, *it})) return Refusal::of(*code);
    }
  }
  for (const auto& id : above) {
    if (auto code = refused_inside(context, id)) return Refusal::of(*code);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> home_trash(const std::optional<std::string>& home) {
  auto data = util::data_dir_for(home && !home->empty() ? home : std::nullopt);
  if (!data) return std::nullopt;
  return fs::trash_in(*data);
}

Context Context::read(const fs::FileSystem& file_system, const util::KnownHomes& known,
                      const std::vector<std::string>& standard) {
  Context out;
  out.volume_paths = file_system.volume_paths();
  out.mount_points = file_system.mount_points();

  // Every home the run knows of and the desktop's standard folders,
  // wherever they are.
  std::vector<std::string> homes;
  for (const auto& home : known.homes)
    if (is_absolute_env(home.c_str())) homes.push_back(home);
  out.home_folders = given_and_resolved(file_system, homes);
  std::vector<std::string> absolute;
  for (const auto& folder : standard)
    if (is_absolute_env(folder.c_str())) absolute.push_back(folder);
  out.standard_folders = given_and_resolved(file_system, absolute);

  // The desktop's trash follows $XDG_DATA_HOME when set, and each user's
  // own runs keep theirs in their data folder: refuse every folder it could
  // be.
  std::vector<std::string> given;
  for (const auto& data : known.data_dirs)
    if (is_absolute_env(data.c_str())) given.push_back(fs::trash_in(data));

  out.home_trash_folders = given_and_resolved_below_existing(file_system, given);
  IdentityReader reader(file_system, out);
  out.system_identities = read_system_and_volume_trash(reader, out);
  read_identities(file_system, out);
  return out;
}

void Context::add_own_folders(const fs::FileSystem& file_system,
                              const std::vector<std::string>& folders) {
  std::vector<std::string> absolute;
  for (const auto& folder : folders)
    if (is_absolute_env(folder.c_str())) absolute.push_back(folder);
  if (absolute.empty()) return;
  for (auto& known : given_and_resolved_below_existing(file_system, absolute))
    add_distinct(own_folders, std::move(known));
  read_identities(file_system, *this);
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

  return location_rules(all, context);
}

Checked check(const fs::FileSystem& file_system, const disk::TreeBuilder& builder,
              std::string_view path, const Context& context) {
  auto accepted = check_for_move(file_system, builder, path, context);
  if (!accepted) return std::unexpected(std::move(accepted.error()));
  return accepted->item;
}

std::expected<Accepted, Refusal> check_for_move(const fs::FileSystem& file_system,
                                                const disk::TreeBuilder& builder,
                                                std::string_view shown, const Context& context) {
  // The page's text of the path, read as the item it shows; every rule
  // below is about that item's own bytes.
  auto resolved = builder.resolve_shown(shown);
  if (!resolved) {
    if (auto refused = check_location(builder.root_path(), shown, context))
      return std::unexpected(std::move(*refused));
    if (auto code = disk::alike_code(resolved.error()))
      return std::unexpected(Refusal::of_code(*code).value_or(Refusal::of(Code::NotInScan)));
    return refuse(Code::NotInScan);
  }
  const std::string& path = *resolved;
  if (auto refused = check_location(builder.root_path(), path, context))
    return std::unexpected(std::move(*refused));

  // 12: an item of the tree, and the folders it lies inside.
  std::vector<std::uint64_t> tree_folders;
  tree_folders.reserve(32);
  auto item = builder.scanned_item(path, tree_folders);
  if (!item) return refuse(Code::NotInScan);

  // 13: a mounted volume, or a folder with one inside it.
  const auto components = util::path_components(path);
  if (mounted_at_or_below(components, context)) return refuse(Code::VolumeRoot);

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

  // A protected folder, or one that holds it, under another name: a bind
  // mount is no link, so only its identity gives it away. So is anything
  // inside a protected folder that refuses what it holds.
  if (md.dev) {
    if (const auto* found = protected_folder(context, fs::FileId{*md.dev, md.ino}))
      return refuse(found->code);
  }
  auto parent_md = file_system.symlink_metadata(parent);
  if (auto refused =
          inside_protected_folder(file_system, builder.root_path(), parent_md, tree_folders, context))
    return std::unexpected(std::move(*refused));

  // 19: another file system mounted here.
  if (parent_md && parent_md->dev && md.dev && *parent_md->dev != *md.dev)
    return refuse(Code::VolumeRoot);

  // 20: data an application must remove itself.
  if (auto manager = item_actions::manager(file_system, path))
    return std::unexpected(Refusal::managed_app(std::move(*manager)));

  // Last, so that a path some rule above already refuses keeps that reason.
  if (auto refused = holding_rules(components, context))
    return std::unexpected(std::move(*refused));

  // What the move must still find: the parent folder and the item.
  fs::TrashExpect seen;
  if (parent_md && parent_md->dev) seen.parent = fs::FileId{*parent_md->dev, parent_md->ino};
  if (md.dev) seen.item = fs::FileId{*md.dev, md.ino};
  return Accepted{*item, seen, path};
}

}  // namespace trash
