#include "disk/tree_builder.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <map>
#include <span>

#include "disk/path.h"
#include "disk/scan.h"
#include "util/log.h"
#include "util/panic.h"
#include "util/thread.h"

namespace disk {
namespace {

using Clock = std::chrono::steady_clock;

// The scan thread takes part in the scan as a worker does; see the workers'
// stack in scan.cpp.
constexpr std::size_t kScanThreadStackBytes = 8u << 20;

std::uint64_t elapsed_ms(Clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

err::Status start_detached_thread(std::function<void()> body) {
  return util::start_detached("", kScanThreadStackBytes, std::move(body));
}

spdlog::logger& log() { return util::log<"quillmere::disk">(); }

// `parent` rebuilt without the children at the ascending `gone` positions,
// each remaining child in a new slot of its own.
NodePtr without_children(const Node& parent, std::span<const std::size_t> gone) {
  auto rebuilt = std::make_shared<Node>(copy_without_children(parent));
  const std::size_t left = parent.children.size() - gone.size();
  rebuilt->children = std::vector<Slot>(left);
  std::size_t next = 0, skip = 0;
  for (std::size_t i = 0; i < parent.children.size(); ++i) {
    if (skip < gone.size() && gone[skip] == i) {
      ++skip;
      continue;
    }
    rebuilt->children[next++].store(parent.children[i].load());
  }
  if (parent.index)
    rebuilt->index = parent.index->without(gone, left);
  else
    index_children(*rebuilt);
  return rebuilt;
}

}  // namespace

StatePtr TreeBuilderState::make(Kind kind) {
  auto s = std::make_shared<TreeBuilderState>();
  s->kind = kind;
  return s;
}

StatePtr TreeBuilderState::failed(err::Error error) {
  auto s = std::make_shared<TreeBuilderState>();
  s->kind = Kind::Error;
  s->error = std::move(error);
  return s;
}

std::string TreeBuilderState::debug() const {
  switch (kind) {
    case Kind::Uninit: return "Uninit";
    case Kind::Building: return "Building";
    case Kind::Complete: return "Complete";
    case Kind::Error: break;
  }
  if (error && error->is_panicked()) return "Error(ScanPanicked)";
  return "Error(" + (error ? error->display() : std::string()) + ")";
}

err::Error scan_panicked() { return err::Error::panicked("the scan thread panicked"); }

void Stats::reset() {
  for (auto* c : {&timed_out_folders, &cloud_skipped_folders, &folder_count, &file_count,
                  &hard_link_count, &listing_us, &slowest_listing_us, &largest_folder_entries,
                  &blocked_listings, &listed_ahead, &standard_listings, &kept_folders_peak,
                  &held_ahead_peak})
    c->store(0, std::memory_order_relaxed);
}

TreeBuilder::TreeBuilder(std::string root_path, std::function<void()> on_progress,
                         std::shared_ptr<const fs::FileSystem> file_system)
    : root_path_(std::move(root_path)),
      state_(TreeBuilderState::make(TreeBuilderState::Kind::Uninit)),
      tree_([&] {
        auto root = std::make_shared<Node>();
        root->name = root_path_;
        return NodePtr(std::move(root));
      }()),
      on_progress_(std::move(on_progress)),
      file_system_(std::move(file_system)),
      start_thread_(start_detached_thread) {}

std::shared_ptr<TreeBuilder> TreeBuilder::new_with_fs(
    std::string root_path, std::function<void()> on_progress,
    std::shared_ptr<const fs::FileSystem> file_system) {
  return std::shared_ptr<TreeBuilder>(
      new TreeBuilder(std::move(root_path), std::move(on_progress), std::move(file_system)));
}

void TreeBuilder::call_on_progress() const {
  if (!on_progress_) return;
  util::run_guarded("scan listener", on_progress_);
}

err::Status TreeBuilder::trigger_rebuild(const std::shared_ptr<TreeBuilder>& self,
                                         std::optional<std::string> path) {
  StatePtr building = TreeBuilderState::make(TreeBuilderState::Kind::Building);
  bool won = false;
  {
    std::lock_guard lock(self->writers_);
    StatePtr current = self->state_.load();
    if (!current->is_building() && self->state_.compare_exchange(current, building)) {
      self->scan_duration_ms.store(0);
      self->scanned_bytes.store(0);
      self->stats.reset();
      won = true;
    }
  }

  auto started = self->start_thread_(
      [self, path = std::move(path), building, won] { scan_thread(self, path, building, won); });
  if (started) return {};

  // Nothing would ever end the Building state: end it here and tell the
  // caller, who would otherwise believe the scan runs.
  err::Error error = std::move(started.error()).context("couldn't start the scan thread");
  log().error("error rebuilding: {}", error.display());
  if (won) {
    self->scan_duration_ms.store(0);
    self->state_.compare_exchange(building, TreeBuilderState::failed(error));
  }
  self->call_on_progress();
  return std::unexpected(std::move(error));
}

void TreeBuilder::scan_thread(const std::shared_ptr<TreeBuilder>& self,
                              const std::optional<std::string>& path, const StatePtr& building,
                              bool won) {
  stand_back_for_scan();
  auto start = Clock::now();
  err::Status result;
  bool panicked = false;
  if (won) {
    panicked = !util::run_guarded("scan thread", [&] { result = self->rebuild(path, building); });
    if (panicked) result = std::unexpected(scan_panicked());
  } else {
    result = err::fail("tree already building or state changed concurrently");
  }
  if (!result) {
    log().error("error rebuilding: {}", result.error().display());
    if (won) {
      self->scan_duration_ms.store(elapsed_ms(start));
      // A rebuild that reported an error left the tree unchanged (the path
      // was gone); only a panic is a failed scan.
      self->state_.compare_exchange(building,
                                    panicked ? TreeBuilderState::failed(scan_panicked())
                                             : TreeBuilderState::make(TreeBuilderState::Kind::Complete));
    }
  }
  self->call_on_progress();
}

namespace {

// Whether a folder's listing failed because no folder of the scan's drive
// stands in its place, or on the way to it, now: a link, a file, another
// mount.
bool no_folder_in_place(const err::Error& error) {
  const auto code = error.os_code();
  return code == ELOOP || code == ENOTDIR || code == EXDEV;
}

}  // namespace

err::Status TreeBuilder::rebuild(const std::optional<std::string>& path, const StatePtr& building) {
  const auto start = Clock::now();
  err::Status status;
  bool top = true;
  if (!path) {
    status = rebuild_slot_known(fs::Place::top(root_path_), tree_.root());
  } else {
    // The folder is opened as a place below the scan's root, by the names
    // of the tree: no link is followed and no mount crossed on the way, nor
    // in its own place.
    auto parts = path::components(*path);
    for (;;) {
      std::vector<NodePtr> passed;
      auto found = find_slot_by_components(
          tree_.root(), std::span<const std::string_view>(parts),
          [](const Slot& slot) -> std::optional<const Slot*> { return &slot; }, &passed);
      if (!found) return err::fail("no such path " + disk::quoted(*path));
      fs::PlacePtr place = fs::Place::top(root_path_);
      for (std::size_t i = 1; i < passed.size(); ++i) place = fs::Place::below(place, passed[i]->name);
      if (!passed.empty()) place = fs::Place::below(place, (*found)->load()->name);
      top = !place->parent();
      status = rebuild_slot_known(place, **found);
      if (status || top || !no_folder_in_place(status.error())) break;
      // Its parent's listing tells what stands there now, as a scan of the
      // whole tree would count it; never what a link leads to.
      parts.pop_back();
    }
  }
  scan_duration_ms.store(elapsed_ms(start));

  StatePtr next;
  if (status) {
    next = TreeBuilderState::make(TreeBuilderState::Kind::Complete);
  } else if (top) {
    next = TreeBuilderState::failed(std::move(status.error()));
  } else if (status.error().is_kind(err::Kind::PermissionDenied)) {
    // The folder below the root is now an unreadable node; the scan is fine.
    next = TreeBuilderState::make(TreeBuilderState::Kind::Complete);
  } else {
    next = TreeBuilderState::failed(std::move(status.error()));
  }
  state_.compare_exchange(building, std::move(next));
  return {};
}

err::Status TreeBuilder::rebuild_slot_known(const fs::PlacePtr& place, const Slot& slot) {
  auto scope = ScanScope::make(*this);
  if (!scope) return std::unexpected(std::move(scope.error()));
  return scan_in_pool(**scope, slot, place);
}

err::Result<std::shared_ptr<TreeBuilder>> TreeBuilder::blocking_builder(
    std::string root_path, std::shared_ptr<const fs::FileSystem> file_system,
    int read_ahead_per_worker) {
  struct Finished {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  auto finished = std::make_shared<Finished>();
  auto builder = new_with_fs(
      std::move(root_path),
      [finished] {
        {
          std::lock_guard lock(finished->mutex);
          finished->done = true;
        }
        finished->cv.notify_all();
      },
      std::move(file_system));
  builder->set_read_ahead_per_worker(read_ahead_per_worker);
  // A failed start has already called on_progress.
  (void)trigger_rebuild(builder, std::nullopt);
  {
    std::unique_lock lock(finished->mutex);
    finished->cv.wait(lock, [&] { return finished->done; });
  }
  StatePtr state = builder->state();
  if (state->kind != TreeBuilderState::Kind::Complete)
    return err::fail("tree is not in completed state: " + state->debug());
  return builder;
}

err::Status TreeBuilder::check_can_rebuild(const std::optional<std::string>& path) const {
  if (state()->is_building()) return err::fail("a scan is already running");
  if (!path) return {};
  auto is_file = find_slot_by_path(tree_.root(), *path, [](const Slot& slot) -> std::optional<bool> {
    return slot.load()->is_file;
  });
  if (!is_file) return err::fail("no such path " + disk::quoted(*path));
  if (*is_file) return err::fail(disk::quoted(*path) + " is a file, not a folder");
  return {};
}

std::optional<ScannedItem> TreeBuilder::scanned_item(std::string_view path) const {
  return find_slot_by_path(tree_.root(), path, [](const Slot& slot) -> std::optional<ScannedItem> {
    NodePtr node = slot.load();
    return ScannedItem{node->inode, total_size(*node), node->is_file};
  });
}

std::optional<ScannedItem> TreeBuilder::scanned_item(std::string_view path,
                                                     std::vector<std::uint64_t>& folders_above) const {
  folders_above.clear();
  const auto parts = path::components(path);
  std::vector<NodePtr> passed;
  auto found = find_slot_by_components(
      tree_.root(), parts,
      [](const Slot& slot) -> std::optional<ScannedItem> {
        NodePtr node = slot.load();
        return ScannedItem{node->inode, total_size(*node), node->is_file};
      },
      &passed);
  if (found)
    for (const NodePtr& folder : passed) folders_above.push_back(folder->inode);
  return found;
}

bool TreeBuilder::remove(std::string_view path) {
  const std::string one(path);
  return remove_all(std::span(&one, 1)) == 1;
}

std::size_t TreeBuilder::remove_all(std::span<const std::string> paths) {
  // The paths by parent folder, so each parent is rebuilt once however many
  // of its children go.
  std::map<std::vector<std::string_view>, std::vector<std::string_view>> by_parent;
  for (const std::string& path : paths) {
    auto parts = path::components(path);
    if (parts.empty()) continue;
    std::string_view name = parts.back();
    if (name == "/" || name == "." || name == "..") continue;
    parts.pop_back();
    by_parent[std::move(parts)].push_back(name);
  }
  // A path given twice is removed once.
  for (auto& [parent, names] : by_parent) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
  }

  std::lock_guard lock(writers_);
  if (state()->is_building()) return 0;
  std::size_t removed = 0;
  for (const auto& [parent_parts, names] : by_parent) {
    find_slot_by_components(
        tree_.root(), std::span<const std::string_view>(parent_parts),
        [&](const Slot& slot) -> std::optional<bool> {
          NodePtr parent = slot.load();
          // Every child of each name goes (there is normally one).
          std::vector<std::size_t> gone;
          for (std::string_view name : names) {
            const std::size_t before = gone.size();
            visit_children_named(*parent, name, [&](const Slot& child) {
              if (child.load()->name == name)
                gone.push_back(static_cast<std::size_t>(&child - parent->children.data()));
              return false;
            });
            if (gone.size() > before) ++removed;
          }
          if (gone.empty()) return false;
          std::sort(gone.begin(), gone.end());
          slot.store(without_children(*parent, gone));
          return true;
        });
  }
  return removed;
}

namespace {

// Depth-first, pre-order, with a list of its own instead of the stack; one
// path is grown and cut back as the walk goes down and up, so a deep tree
// costs neither a stack frame nor a new path per level.
void collect_unreadable(NodePtr top, std::string full,
                        std::vector<std::pair<std::string, bool>>& out, std::size_t limit) {
  if (out.size() >= limit) return;
  if (top->unreadable) out.emplace_back(full, top->privacy_protected);
  struct Frame {
    NodePtr node;
    std::size_t next = 0;    // the next child to visit
    std::size_t length = 0;  // of `full` when it names this node
  };
  std::vector<Frame> frames;
  frames.push_back(Frame{std::move(top), 0, full.size()});
  while (!frames.empty() && out.size() < limit) {
    Frame& f = frames.back();
    if (f.next == f.node->children.size()) {
      frames.pop_back();
      continue;
    }
    NodePtr child = f.node->children[f.next++].load();
    full.resize(f.length);
    if (!full.empty() && full.back() != '/') full.push_back('/');
    full.append(child->name);
    if (child->unreadable) out.emplace_back(full, child->privacy_protected);
    frames.push_back(Frame{std::move(child), 0, full.size()});
  }
}

}  // namespace

std::vector<std::pair<std::string, bool>> TreeBuilder::unreadable_paths(
    const std::optional<std::string>& path, std::size_t limit) const {
  const std::string& start = path ? *path : root_path_;
  std::vector<std::pair<std::string, bool>> out;
  find_slot_by_path(tree_.root(), start, [&](const Slot& slot) -> std::optional<bool> {
    collect_unreadable(slot.load(), start, out, limit);
    return true;
  });
  return out;
}

}  // namespace disk
