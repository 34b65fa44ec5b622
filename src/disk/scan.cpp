#include "disk/scan.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/task_group.h>
#include <oneapi/tbb/task_scheduler_observer.h>

#include "disk/path.h"
#include "timed_read/timed_read.h"
#include "util/handoff.h"
#include "util/log.h"


namespace disk {
namespace {

using Clock = std::chrono::steady_clock;

// A scan nests nothing per folder level (see scan_from), so a worker needs
// no more stack than a program's main thread has.
constexpr std::size_t kWorkerStackBytes = 8u << 20;

std::mutex g_pool_mutex;
int g_pool_threads = 0;  // 0: one per processor

spdlog::logger& disk_log() { return util::log<"quillmere::disk">(); }

void bump_max(std::atomic<std::uint64_t>& counter, std::uint64_t value) {
  std::uint64_t seen = counter.load(std::memory_order_relaxed);
  while (seen < value &&
         !counter.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

bool contains(const std::vector<std::uint64_t>& list, std::uint64_t v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// A folder on another device, or the mount point of another mount of the
// same file system (a bind mount, which would count its contents again), is
// left out like the rest of another volume.
bool may_enter(const ScanScope& scope, const fs::Metadata& md) {
  if (md.dev && !scope.allowed_devices.empty() && !contains(scope.allowed_devices, *md.dev))
    return false;
  if (md.mount_id && scope.root_mount && *md.mount_id != *scope.root_mount) return false;
  return true;
}

const std::uint64_t* known_size_of(const ScanScope& scope, const std::string& path) {
  for (const auto& [p, size] : scope.known_sizes)
    if (p == path) return &size;
  return nullptr;
}

bool is_excluded(const ScanScope& scope, const std::string& path) {
  return std::find(scope.excluded.begin(), scope.excluded.end(), path) != scope.excluded.end();
}

// The same two rules for a folder named by its place: its path is spelled
// only when it is as long as a path of the rule, so a deep folder costs
// nothing here.
bool same_spelling(const fs::Place& place, const std::string& path) {
  return place.path_size() == path.size() && place.path() == path;
}

const std::uint64_t* known_size_of(const ScanScope& scope, const fs::Place& place) {
  for (const auto& [p, size] : scope.known_sizes)
    if (same_spelling(place, p)) return &size;
  return nullptr;
}

bool is_excluded(const ScanScope& scope, const fs::Place& place) {
  for (const auto& p : scope.excluded)
    if (same_spelling(place, p)) return true;
  return false;
}

// Whether the entry `name` of the folder at `place` has a known size.
bool known_size_below(const ScanScope& scope, const fs::PlacePtr& place, const std::string& name) {
  if (scope.known_sizes.empty()) return false;
  return known_size_of(scope, *fs::Place::below(place, name)) != nullptr;
}

// Whether the folder at `path` with status `md`, met in a listing, is
// listed in turn: the choice build_node and scan_folder make.
bool enters(const ScanScope& scope, const std::string& path, const fs::Metadata& md) {
  return md.is_dir && may_enter(scope, md) && !md.cloud_placeholder && !is_excluded(scope, path) &&
         !known_size_of(scope, path);
}

// What one listing turned into: the folder's new node, and which of its
// children are folders still to scan.
struct Listed {
  std::shared_ptr<Node> node;
  std::vector<std::size_t> to_scan;
};

Listed build_node(ScanScope& scope, const Node& previous, const fs::PlacePtr& place,
                  std::vector<fs::DirEntry> entries, std::uint64_t listing_us) {
  std::vector<NodePtr> children;
  std::vector<std::size_t> to_scan;
  std::uint64_t self_size = 0, small_files = 0, files = 0, repeats = 0;

  // A folder that lists but may not be searched answers every entry's
  // status with a permission error: it is as unreadable as one that cannot
  // be listed, whatever of it could be measured.
  std::optional<int> denied;

  // Spelled once for the folder's warnings, and only where they are
  // written: a path costs as much as the folder is deep.
  std::optional<std::string> folder_path;
  for (auto& entry : entries) {
    if (!entry.metadata) {
      const err::Error& error = entry.metadata.error();
      if (!denied && error.is_kind(err::Kind::PermissionDenied)) denied = error.os_code();
      if (disk_log().should_log(spdlog::level::warn)) {
        if (!folder_path) folder_path = place->path();
        disk_log().warn("error getting filesize metadata: {} dir={}", error.display(),
                        disk::quoted(path::join(*folder_path, entry.name)));
      }
      continue;
    }
    const fs::Metadata& md = *entry.metadata;
    if (md.is_dir) {
      if (!may_enter(scope, md) && !known_size_below(scope, place, entry.name)) continue;
      if (md.cloud_placeholder)
        scope.stats->cloud_skipped_folders.fetch_add(1, std::memory_order_relaxed);
      auto child = std::make_shared<Node>();
      child->name = std::move(entry.name);
      child->inode = md.ino;
      child->unreadable = md.cloud_placeholder;
      if (!md.cloud_placeholder) to_scan.push_back(children.size());
      children.push_back(std::move(child));
      self_size += md.size;
      continue;
    }
    if (md.dev && md.nlink != 1 && !scope.first_sighting(*md.dev, md.ino, md.nlink)) {
      ++repeats;
      continue;
    }
    ++files;
    if (md.size >= kLargeFileBytes) {
      auto child = std::make_shared<Node>();
      child->name = std::move(entry.name);
      child->self_size = md.size;
      child->inode = md.ino;
      child->is_file = true;
      children.push_back(std::move(child));
    } else {
      ++small_files;
      self_size += md.size;
    }
  }

  std::uint64_t bytes = self_size;
  for (const auto& c : children)
    if (c->is_file) bytes += c->self_size;
  scope.scanned_bytes->fetch_add(bytes, std::memory_order_relaxed);

  Stats& st = *scope.stats;
  st.folder_count.fetch_add(1, std::memory_order_relaxed);
  st.file_count.fetch_add(files, std::memory_order_relaxed);
  st.hard_link_count.fetch_add(repeats, std::memory_order_relaxed);
  st.listing_us.fetch_add(listing_us, std::memory_order_relaxed);
  bump_max(st.slowest_listing_us, listing_us);
  bump_max(st.largest_folder_entries, entries.size());

  auto node = std::make_shared<Node>();
  node->name = previous.name;
  node->inode = previous.inode;
  node->self_size = self_size;
  node->file_count = small_files;
  node->was_unreadable = previous.unreadable || previous.was_unreadable;
  if (denied) {
    node->unreadable = true;
    node->privacy_protected = *denied == EPERM;
  }
  node->children = std::vector<Slot>(children.size());
  for (std::size_t i = 0; i < children.size(); ++i) node->children[i].store(std::move(children[i]));
  index_children(*node);
  return Listed{std::move(node), std::move(to_scan)};
}

}  // namespace

std::size_t DevInoHash::operator()(const std::pair<std::uint64_t, std::uint64_t>& key) const {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::uint64_t part : {key.first, key.second}) {
    for (int i = 0; i < 8; ++i) {
      h ^= (part >> (8 * i)) & 0xff;
      h *= 0x100000001b3ull;
    }
  }
  return static_cast<std::size_t>(h);
}

bool ScanScope::first_sighting(std::uint64_t dev, std::uint64_t ino, std::uint64_t nlink) {
  if (nlink == 1) return true;
  if (nlink == 0) {
    // The whole of ino >> 16 is the page: inodes differing only in their
    // high bits must not share one.
    std::lock_guard lock(zero_link_pages.mutex);
    auto& page = zero_link_pages.pages[{dev, ino >> 16}];
    if (!page) page = std::make_unique<Page>();
    std::size_t bit = ino & 0xFFFF;
    if (page->test(bit)) return false;
    page->set(bit);
    return true;
  }
  std::lock_guard lock(hard_links.mutex);
  return hard_links.seen.insert({dev, ino}).second;
}

err::Result<std::unique_ptr<ScanScope>> ScanScope::make(TreeBuilder& builder) {
  auto scope = std::make_unique<ScanScope>();
  const fs::FileSystem& fs = *builder.file_system();
  const std::string& root = builder.root_path();
  const std::chrono::milliseconds limit(builder.listing_timeout_ms());

  // The root may lie on a file system that no longer answers: its status is
  // read under the listing's time limit and cancel flag.
  auto root_md = !builder.readers()->saturated()
                     ? timed_read::metadata(builder.readers(), builder.file_system(), root, limit,
                                            builder.cancel)
                     : fs.metadata(root);
  if (!root_md && (root_md.error().is_cancelled() || root_md.error().is_kind(err::Kind::TimedOut)))
    return std::unexpected(std::move(root_md.error()));
  if (root_md && root_md->dev) scope->allowed_devices.push_back(*root_md->dev);
  if (root_md) scope->root_mount = root_md->mount_id;
  // Pairs the two volumes of a split system disk; on Linux the second path
  // does not exist and nothing is added.
  auto sys = fs.metadata("/");
  auto data = fs.metadata("/System/Volumes/Data");
  if (sys && data && sys->dev && data->dev &&
      (contains(scope->allowed_devices, *sys->dev) || contains(scope->allowed_devices, *data->dev))) {
    scope->allowed_devices.push_back(*sys->dev);
    scope->allowed_devices.push_back(*data->dev);
  }

  if (path::same(root, "/")) {
    auto firmlinks = fs.firmlinks();
    if (firmlinks.empty()) {
      scope->excluded.push_back("/System/Volumes/Data");
    } else {
      for (const auto& link : firmlinks)
        scope->excluded.push_back(path::join("/System/Volumes/Data", link));
    }
    auto mounts = fs.mounts();
    std::optional<std::pair<std::uint32_t, std::uint32_t>> root_volume;
    for (const auto& m : mounts) {
      if (path::same(m.path, "/")) {
        root_volume = apfs_volume(m.device);
        break;
      }
    }
    if (root_volume) {
      for (const auto& m : mounts) {
        auto parts = path::components(m.path);
        if (parts.size() != 4 || parts[1] != "System" || parts[2] != "Volumes" ||
            path::same(m.path, "/System/Volumes/Data"))
          continue;
        auto vol = apfs_volume(m.device);
        if (!vol || vol->first != root_volume->first || vol->second == root_volume->second)
          continue;
        if (auto used = fs.volume_used_bytes(m.path)) scope->known_sizes.emplace_back(m.path, *used);
      }
    }
  }

  scope->listing_timeout = limit;
  // Spare readers outlive the scope: they judge folders by a copy of its
  // rules.
  auto rules = std::make_shared<ScanScope>();
  rules->allowed_devices = scope->allowed_devices;
  rules->root_mount = scope->root_mount;
  rules->excluded = scope->excluded;
  rules->known_sizes = scope->known_sizes;
  scope->read_ahead = std::make_unique<timed_read::ReadAhead>(
      builder.readers(), builder.file_system(),
      static_cast<std::size_t>(std::max(0, builder.read_ahead_per_worker()) * pool_threads()),
      [rules](const std::string& path, const fs::Metadata& md) {
        return enters(*rules, path, md);
      });
  scope->file_system = builder.file_system();
  scope->cancel = &builder.cancel;
  scope->scanned_bytes = &builder.scanned_bytes;
  scope->stats = &builder.stats;
  return scope;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> apfs_volume(std::string_view device) {
  constexpr std::string_view prefix = "/dev/disk";
  if (!device.starts_with(prefix)) return std::nullopt;
  std::string_view rest = device.substr(prefix.size());
  auto s = rest.find('s');
  if (s == std::string_view::npos) return std::nullopt;
  auto parse = [](std::string_view text) -> std::optional<std::uint32_t> {
    std::uint32_t v = 0;
    if (text.empty()) return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
  };
  auto container = parse(rest.substr(0, s));
  std::string_view after = rest.substr(s + 1);
  std::size_t digits = 0;
  while (digits < after.size() && after[digits] >= '0' && after[digits] <= '9') ++digits;
  auto volume = parse(after.substr(0, digits));
  if (!container || !volume) return std::nullopt;
  return std::pair{*container, *volume};
}

namespace {

// Folders whose path is this long or longer are not listed ahead: a spare
// folder-reader spells the path of each folder it lists to judge its
// subfolders by the scan's rules, and doing so for every folder of a deep
// chain would cost the square of the depth.
constexpr std::size_t kMaxAheadPath = 4096;

// Handles of listings started ahead for the children at `to_scan`, one per
// entry (empty where none was): those the reader of this folder's own
// listing offered, and while listings wait for the device, the rest, to be
// listed from `folder` (this one, kept open) where it is given.
std::vector<std::shared_ptr<timed_read::Ahead>> children_ahead(ScanScope& scope, const Node& node,
                                                               const fs::PlacePtr& place,
                                                               const Listed& listed,
                                                               const fs::OpenFolderPtr& folder,
                                                               timed_read::Ahead* ahead) {
  const auto& to_scan = listed.to_scan;
  using timed_read::ReadAhead;
  std::vector<std::shared_ptr<timed_read::Ahead>> aheads;
  auto inherited = ahead ? ReadAhead::take_children(*ahead) : decltype(aheads){};
  const bool active = scope.read_ahead && scope.read_ahead->active();
  if ((inherited.empty() && !active) || place->path_size() >= kMaxAheadPath) return aheads;

  aheads.resize(to_scan.size());
  std::vector<fs::PlacePtr> places;
  std::vector<std::size_t> missing;
  // Both lists are in listing order, but the reader offered only the
  // folders it will enter: an excluded folder or one of known size among the
  // children has no handle, and must not use up the handles after it.
  std::size_t next = 0;
  for (std::size_t k = 0; k < to_scan.size(); ++k) {
    const std::string& name = node.children[to_scan[k]].load()->name;
    auto match =
        std::find_if(inherited.begin() + static_cast<std::ptrdiff_t>(next), inherited.end(),
                     [&](const auto& a) { return ReadAhead::place_of(*a)->name() == name; });
    if (match != inherited.end()) {
      aheads[k] = std::move(*match);
      next = static_cast<std::size_t>(match - inherited.begin()) + 1;
    } else if (active) {
      auto child = fs::Place::below(place, name);
      if (is_excluded(scope, *child) || known_size_of(scope, *child)) continue;
      places.push_back(std::move(child));
      missing.push_back(k);
    }
  }
  if (!places.empty()) {
    auto handles = scope.read_ahead->offer(std::move(places), folder);
    for (std::size_t j = 0; j < handles.size(); ++j) aheads[missing[j]] = std::move(handles[j]);
  }
  return aheads;
}

// One folder to scan: its slot, the node whose child slot it is (kept
// alive with it; none for the top slot, which the caller keeps), its place,
// its parent kept open (counted in the scan's budget), and its listing
// started ahead.
struct Job {
  NodePtr holder;
  const Slot* slot = nullptr;
  fs::PlacePtr place;
  fs::OpenFolderPtr parent;
  std::shared_ptr<timed_read::Ahead> ahead;
};

// What scanning one folder left to do: its subfolders.
struct Scanned {
  err::Status status;
  std::vector<Job> children;
};

// Lists the folder of `job` into its slot; answers its subfolders to scan.
Scanned scan_one(ScanScope& scope, Job& job) {
  const Slot& slot = *job.slot;
  const fs::PlacePtr& place = job.place;
  if (scope.cancel->load(std::memory_order_relaxed)) return {err::fail("scan cancelled"), {}};
  if (is_excluded(scope, *place)) return {};

  NodePtr previous = slot.load();
  if (const std::uint64_t* known = known_size_of(scope, *place)) {
    scope.scanned_bytes->fetch_add(*known, std::memory_order_relaxed);
    auto leaf = std::make_shared<Node>();
    leaf->name = previous->name;
    leaf->inode = previous->inode;
    leaf->self_size = *known;
    slot.store(std::move(leaf));
    return {};
  }

  Listed listed;
  fs::OpenFolderPtr folder;  // this one, open
  {
    fs::OpenFolderPtr& cursor = scope.cursors.local();
    const fs::OpenFolderPtr& from = job.parent ? job.parent : cursor;
    auto start = Clock::now();
    auto listing = scope.read_ahead->list(place, from, true, job.ahead.get(), scope.listing_timeout,
                                          *scope.cancel);
    auto listing_us = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
    // This folder is open now (or never will be): its parent is needed no
    // longer.
    job.parent.reset();
    if (listing && listing->folder) folder = std::move(listing->folder);
    if (!job.holder) scope.top = folder;

    if (!listing) {
      err::Error error = std::move(listing.error());
      if (error.is_cancelled()) return {err::fail("scan cancelled"), {}};
      if (disk_log().should_log(spdlog::level::warn))
        disk_log().warn("error calling read_dir: {} dir={}", error.display(),
                        disk::quoted(place->path()));
      if (error.is_kind(err::Kind::TimedOut))
        scope.stats->timed_out_folders.fetch_add(1, std::memory_order_relaxed);
      auto node = std::make_shared<Node>();
      node->name = previous->name;
      node->inode = previous->inode;
      node->unreadable = true;
      node->privacy_protected = error.os_code() == 1;  // EPERM only; EACCES is not
      node->was_unreadable = previous->was_unreadable;
      slot.store(std::move(node));
      return {std::unexpected(std::move(error)), {}};
    }
    // The listing is released here, before the subtree is scanned, so a
    // deep scan holds nodes only.
    listed = build_node(scope, *previous, place, std::move(listing->entries), listing_us);
    // A folder that lists but may not be entered (its entries' status is
    // refused) is no way to the folders near it: its ".." fails too.
    if (folder && !listed.node->unreadable) cursor = folder;
  }
  previous.reset();
  NodePtr node = listed.node;
  slot.store(node);

  const auto& to_scan = listed.to_scan;
  Scanned out;
  if (to_scan.empty()) return out;
  fs::OpenFolderPtr kept = scope.kept.hold(std::move(folder));
  auto aheads = children_ahead(scope, *node, place, listed, kept, job.ahead.get());
  out.children.reserve(to_scan.size());
  for (std::size_t k = 0; k < to_scan.size(); ++k) {
    const Slot& child = node->children[to_scan[k]];
    auto ahead = aheads.empty() ? nullptr : std::move(aheads[k]);
    // One place per folder: where a spare reader lists it, the folders below
    // it find it held open.
    auto at = ahead ? timed_read::ReadAhead::place_of(*ahead)
                    : fs::Place::below(place, child.load()->name);
    out.children.push_back(Job{node, &child, std::move(at), kept, std::move(ahead)});
  }
  return out;
}

// Scans the folder of `job` and everything below it: one subfolder on this
// thread, in a loop, the others as tasks of `group`. No task waits for
// another, so neither the stack nor the tasks in flight grow with the depth
// of the tree. Answers the first folder's own status.
err::Status scan_from(ScanScope& scope, tbb::task_group& group, Job job) {
  Scanned first = scan_one(scope, job);
  err::Status status = std::move(first.status);
  std::vector<Job> children = std::move(first.children);
  while (!children.empty()) {
    // libtbb is not built with ThreadSanitizer: the hand-off of each task
    // to a worker is marked where oneTBB stores it, and its return on the
    // group.
    for (std::size_t k = 0; k + 1 < children.size(); ++k) {
      group.run(util::HandedOver([&scope, &group, child = std::move(children[k])] {
        // A child's failure is already recorded as an unreadable node and
        // logged.
        (void)scan_from(scope, group, child);
        util::handoff_release(&group);
      }));
    }
    job = std::move(children.back());
    children = scan_one(scope, job).children;
  }
  return status;
}

}  // namespace

err::Status recurse(ScanScope& scope, const Slot& slot, const fs::PlacePtr& place) {
  tbb::task_group group;
  err::Status status = scan_from(scope, group, Job{nullptr, &slot, place, {}, {}});
  group.wait();
  util::handoff_acquire(&group);
  return status;
}

void stand_back_for_scan() {
  const auto self = static_cast<id_t>(::gettid());
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, self);
  if (errno == 0 && now >= kScanNiceness) return;
  ::setpriority(PRIO_PROCESS, self, kScanNiceness);
}

tbb::task_arena& pool() {
  // The pool's workers stand back as they join it; the thread that runs a
  // scan into the pool does so itself.
  struct StandBack : tbb::task_scheduler_observer {
    explicit StandBack(tbb::task_arena& a) : tbb::task_scheduler_observer(a) { observe(true); }
    void on_scheduler_entry(bool is_worker) override {
      if (is_worker) stand_back_for_scan();
    }
  };
  struct Pool {
    explicit Pool(int threads)
        : stack(tbb::global_control::thread_stack_size, kWorkerStackBytes),
          workers(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads)),
          arena(threads),
          stand_back(arena) {}
    tbb::global_control stack;
    tbb::global_control workers;
    tbb::task_arena arena;
    StandBack stand_back;
  };
  // Never destroyed: detached scan threads may still be inside it at exit.
  static Pool& the_pool = *[] {
    std::lock_guard lock(g_pool_mutex);
    if (g_pool_threads <= 0) g_pool_threads = tbb::info::default_concurrency();
    return new Pool(g_pool_threads);
  }();
  return the_pool.arena;
}

void set_pool_threads(int threads) {
  std::lock_guard lock(g_pool_mutex);
  g_pool_threads = threads;
}

int pool_threads() {
  pool();
  std::lock_guard lock(g_pool_mutex);
  return g_pool_threads;
}

err::Status scan_in_pool(ScanScope& scope, const Slot& slot, const fs::PlacePtr& place) {
  err::Status status;
  util::handoff_release(&status);
  // A worker of the pool runs it when the pool has no room for this thread
  // (another scan is in it): the closure itself is handed over then too.
  pool().execute(util::HandedOver([&] {
    util::handoff_acquire(&status);
    tbb::this_task_arena::isolate([&] { status = recurse(scope, slot, place); });
    util::handoff_release(&status);
  }));
  util::handoff_acquire(&status);
  if (scope.read_ahead) {
    scope.stats->blocked_listings.store(scope.read_ahead->blocked_listings(),
                                        std::memory_order_relaxed);
    scope.stats->listed_ahead.store(scope.read_ahead->listed_ahead(), std::memory_order_relaxed);
    scope.stats->standard_listings.store(scope.read_ahead->standard_listings(),
                                         std::memory_order_relaxed);
    scope.stats->held_ahead_peak.store(scope.read_ahead->held_peak(), std::memory_order_relaxed);
  }
  scope.stats->kept_folders_peak.store(scope.kept.peak(), std::memory_order_relaxed);
  return status;
}

}  // namespace disk
