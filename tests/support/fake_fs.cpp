/*
 * Implements an in-memory file system for tests, plus Gate, a latch that parks callers until
 * release(). objects_ maps each normalized absolute path to its metadata, its child names and any
 * link target, and mutex_ guards it together with the injected failures, gates, counters and
 * recorded calls. Tests build the tree with the add_ methods and set up faults before the code
 * under test runs; lookups then go through resolve(), which follows symlinks over objects_. Read
 * calls wait on a gate without holding mutex_, so other calls keep working while one is blocked.
 */
#include "support/fake_fs.h"

#include "support/eventually.h"

#include <cerrno>
#include <deque>
#include <stdexcept>

namespace test {

void Gate::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  cv_.notify_all();
}

// The limit is used as given, not passed through scaled(); it answers false if release() has not
// come by then.
bool Gate::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // Each waiter is counted and announced so that wait_until_waiting can tell when a thread has
  // reached the gate.
  ++waiting_;
  cv_.notify_all();
  bool ok = cv_.wait_for(lock, limit, [&] { return released_; });
  --waiting_;
  return ok;
}

void Gate::wait() {
  std::unique_lock lock(mutex_);
  ++waiting_;
  cv_.notify_all();
  cv_.wait(lock, [&] { return released_; });
  --waiting_;
}

int Gate::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

bool Gate::wait_until_waiting(int count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // Woken by the notify in wait and wait_for, so it returns as soon as `count` threads are parked,
  // with the limit stretched by scaled().
  return cv_.wait_for(lock, scaled(limit), [&] { return waiting_ >= count; });
}

FakeFs::FakeFs() {
  // Only the root exists at first, on device 1 with inode 2; every other path hangs below it.
  Object root;
  root.md = fs::Metadata{.dev = 1, .size = 4096, .ino = 2, .nlink = 2, .is_dir = true};
  objects_.emplace("/", std::move(root));
}

std::string FakeFs::normalize(const std::string& path) {
  // Splits on slashes and rejoins with single ones: "a//b/" becomes "/a/b", and "" or "///"
  // becomes "/". "." and ".." are kept as they are; resolve() deals with them.
  std::string out;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    std::size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) {
      out += '/';
      out.append(path, i, j - i);
    }
    i = j;
  }
  return out.empty() ? "/" : out;
}

std::string FakeFs::parent_of(const std::string& path) {
  // "/a/b" gives "/a", while "/a" and "/" both give "/", because the last slash sits at index 0.
  auto pos = path.rfind('/');
  return pos == 0 ? "/" : path.substr(0, pos);
}

std::string FakeFs::join(const std::string& dir, const std::string& name) {
  std::string out = dir;
  // Avoids a double slash when dir is the root: join("/", "x") is "/x", join("/a", "x") is "/a/x".
  if (out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

std::string FakeFs::name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::uint64_t FakeFs::next_ino() { return ++ino_counter_; }

void FakeFs::ensure_parent(const std::string& path) {
  // Creates each missing ancestor from the top down and stops at the root, which always exists. A
  // new folder takes the device of its own parent. The caller must hold mutex_.
  std::string parent = parent_of(path);
  if (objects_.count(parent)) return;
  ensure_parent(parent);
  Object dir;
  dir.md = fs::Metadata{.dev = objects_.at(parent_of(parent)).md.dev,
                        .size = 4096,
                        .ino = next_ino(),
                        .nlink = 2,
                        .is_dir = true};
  objects_[parent_of(parent)].children.insert(name_of(parent));
  objects_.emplace(parent, std::move(dir));
}

void FakeFs::insert(const std::string& raw, Object obj) {
  std::string path = normalize(raw);
  std::lock_guard lock(mutex_);
  ensure_parent(path);
  // An inode of 0 means none was chosen, so a fresh one is taken from the counter.
  if (obj.md.ino == 0) obj.md.ino = next_ino();
  objects_[parent_of(path)].children.insert(name_of(path));
  // Replacing an existing path keeps its child names, so redefining a folder does not orphan what
  // is below it.
  if (auto it = objects_.find(path); it != objects_.end()) obj.children = it->second.children;
  objects_[path] = std::move(obj);
}

void FakeFs::add_dir(const std::string& path, Options opts) { add_dir(path, 4096, opts); }

void FakeFs::add_dir(const std::string& path, std::uint64_t allocated, Options opts) {
  Object o;
  o.md = fs::Metadata{
      .dev = opts.dev, .size = allocated, .ino = opts.ino, .nlink = 2, .is_dir = true};
  o.md.mount_id = opts.mount_id;
  insert(path, std::move(o));
}

void FakeFs::add_file(const std::string& path, std::uint64_t allocated, Options opts) {
  Object o;
  // No is_dir flag, so this is a regular file whose size is the given allocation.
  o.md = fs::Metadata{.dev = opts.dev, .size = allocated, .ino = opts.ino, .nlink = opts.nlink};
  insert(path, std::move(o));
}

void FakeFs::add_symlink(const std::string& path, const std::string& target) {
  Object o;
  o.md = fs::Metadata{.dev = 1, .size = 0, .nlink = 1, .is_symlink = true};
  o.link_target = target;
  insert(path, std::move(o));
}

void FakeFs::add_hard_link(const std::string& existing, const std::string& path) {
  std::string from = normalize(existing);
  Object copy;
  {
    std::lock_guard lock(mutex_);
    auto& original = objects_.at(from);
    // The count is raised before copying, so the copy and the original agree. For example, a file
    // with nlink 1 gets a second name and both names then show 2.
    ++original.md.nlink;
    copy = original;
  }
  insert(path, std::move(copy));
  // Every name of the inode shows the raised count.
  std::lock_guard lock(mutex_);
  // Any other name that shares the inode gets the new count too. Folders are skipped, since inode
  // numbers are only shared through hard links.
  for (auto& [p, o] : objects_)
    if (o.md.ino == copy.md.ino && !o.md.is_dir) o.md.nlink = copy.md.nlink;
}

void FakeFs::remove(const std::string& raw) {
  std::string path = normalize(raw);
  std::lock_guard lock(mutex_);
  // Walks the ordered map from path and erases path and the keys starting with path + "/", then
  // drops the name from the parent's children.
  auto it = objects_.lower_bound(path);
  while (it != objects_.end() &&
         (it->first == path || it->first.rfind(path + "/", 0) == 0)) {
    it = objects_.erase(it);
  }
  objects_[parent_of(path)].children.erase(name_of(path));
}

void FakeFs::fail_listing(const std::string& path, int code) {
  std::lock_guard lock(mutex_);
  listing_errors_[normalize(path)] = code;
}

void FakeFs::fail_entry(const std::string& path, int code) {
  std::lock_guard lock(mutex_);
  entry_errors_[normalize(path)] = code;
}

std::shared_ptr<Gate> FakeFs::block_listing(const std::string& path) {
  auto gate = std::make_shared<Gate>();
  std::lock_guard lock(mutex_);
  gates_[normalize(path)] = gate;
  return gate;
}

void FakeFs::throw_on_listing(const std::string& path) {
  std::lock_guard lock(mutex_);
  throwing_.insert(normalize(path));
}

int FakeFs::listing_count(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = listing_counts_.find(normalize(path));
  return it == listing_counts_.end() ? 0 : it->second;
}

void FakeFs::set_volumes(std::vector<volumes::Volume> v) {
  std::lock_guard lock(mutex_);
  volumes_ = std::move(v);
}

void FakeFs::set_storage(const std::string& path, std::optional<storage::Metadata> m) {
  std::lock_guard lock(mutex_);
  storage_[normalize(path)] = std::move(m);
}

void FakeFs::set_network(const std::string& path, std::optional<bool> network) {
  std::lock_guard lock(mutex_);
  network_[normalize(path)] = network;
}

void FakeFs::set_measure_as_admin(
    std::function<err::Result<std::vector<fs::Measured>>(const std::vector<std::string>&)>
        fn) {
  std::lock_guard lock(mutex_);
  measure_ = std::move(fn);
}

std::vector<std::string> FakeFs::trashed() const {
  std::lock_guard lock(mutex_);
  return trashed_;
}

std::vector<std::string> FakeFs::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::optional<std::string> FakeFs::resolve(const std::string& raw, bool follow_last) const {
  // Splits a path into its non-empty components, so repeated slashes give no empty names.
  auto split = [](const std::string& p) {
    std::deque<std::string> parts;
    std::size_t i = 0;
    while (i < p.size()) {
      std::size_t j = p.find('/', i);
      if (j == std::string::npos) j = p.size();
      if (j > i) parts.push_back(p.substr(i, j - i));
      i = j + 1;
    }
    return parts;
  };
  std::deque<std::string> rest = split(raw);
  std::string cur = "/";
  int hops = 0;
  while (!rest.empty()) {
    std::string comp = std::move(rest.front());
    rest.pop_front();
    // ".." at the root stays at the root, because parent_of("/") is "/".
    if (comp == ".") continue;
    if (comp == "..") {
      cur = parent_of(cur);
      continue;
    }
    std::string next = join(cur, comp);
    auto it = objects_.find(next);
    if (it == objects_.end()) return std::nullopt;
    bool last = rest.empty();
    // Every symlink in the middle of a path is followed. The last one is followed only when
    // follow_last is set, which is how symlink_metadata reports the link itself.
    if (it->second.md.is_symlink && (!last || follow_last)) {
      if (++hops > 40) return std::nullopt;  // a loop
      const std::string& target = it->second.link_target;
      // An absolute target restarts from the root. A relative one continues from the link's
      // folder, because cur has not yet moved to the link. The target's parts go in front of the
      // remaining ones.
      if (!target.empty() && target.front() == '/') cur.assign(1, '/');
      auto parts = split(target);
      rest.insert(rest.begin(), parts.begin(), parts.end());
      continue;
    }
    // A file in the middle of a path, as in "/f/x", resolves to nothing, which callers turn into
    // ENOENT.
    if (!last && !it->second.md.is_dir) return std::nullopt;
    cur = next;
  }
  return cur;
}

std::optional<bool> FakeFs::is_network(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = network_.find(normalize(path));
  // A path that was never set counts as local. A stored nullopt stays nullopt, so a test can make
  // the answer unknown.
  return it == network_.end() ? std::optional<bool>(false) : it->second;
}

std::shared_ptr<Gate> FakeFs::block_metadata(const std::string& path) {
  auto gate = std::make_shared<Gate>();
  std::lock_guard lock(mutex_);
  metadata_gates_[normalize(path)] = gate;
  return gate;
}

err::Result<fs::Metadata> FakeFs::metadata(const std::string& path) const {
  std::shared_ptr<Gate> gate;
  {
    std::lock_guard lock(mutex_);
    if (auto g = metadata_gates_.find(normalize(path)); g != metadata_gates_.end()) gate = g->second;
  }
  // Waits with mutex_ unlocked so that other calls, and the release from the test thread, still go
  // through.
  if (gate) gate->wait();
  std::lock_guard lock(mutex_);
  // Errors set with fail_listing also apply here and in symlink_metadata. They are looked up by
  // the normalized path as given, before any symlink is resolved.
  if (auto e = listing_errors_.find(normalize(path)); e != listing_errors_.end())
    return err::fail_errno(e->second);
  auto resolved = resolve(path, true);
  if (!resolved) return err::fail_errno(ENOENT);
  return objects_.at(*resolved).md;
}

err::Result<fs::Metadata> FakeFs::symlink_metadata(const std::string& path) const {
  std::lock_guard lock(mutex_);
  if (auto e = listing_errors_.find(normalize(path)); e != listing_errors_.end())
    return err::fail_errno(e->second);
  auto resolved = resolve(path, false);
  if (!resolved) return err::fail_errno(ENOENT);
  return objects_.at(*resolved).md;
}

err::Result<std::string> FakeFs::canonicalize(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto resolved = resolve(path, true);
  if (!resolved) return err::fail_errno(ENOENT);
  return *resolved;
}

err::Result<std::vector<fs::DirEntry>> FakeFs::read_dir(const std::string& raw) const {
  std::string path = normalize(raw);
  std::shared_ptr<Gate> gate;
  {
    std::lock_guard lock(mutex_);
    // The count rises before the gate and the throw, so listings that block or throw are counted
    // too.
    ++listing_counts_[path];
    if (auto g = gates_.find(path); g != gates_.end()) gate = g->second;
    if (throwing_.count(path)) throw std::runtime_error("listing exploded: " + path);
  }
  if (gate) gate->wait();

  std::lock_guard lock(mutex_);
  if (auto e = listing_errors_.find(path); e != listing_errors_.end())
    return err::fail_errno(e->second);
  auto resolved = resolve(path, true);
  if (!resolved) return err::fail_errno(ENOENT);
  const Object& dir = objects_.at(*resolved);
  if (!dir.md.is_dir) return err::fail_errno(ENOTDIR);
  // Reached only when the listing succeeds on a real folder. Injected errors, missing paths and
  // files return before this point.
  fs::count_standard_listing();

  std::vector<fs::DirEntry> out;
  for (const auto& name : dir.children) {
    std::string child = join(*resolved, name);
    // entry_errors_ is keyed by the resolved child path. That entry carries the error while the
    // rest of the listing still succeeds.
    if (auto e = entry_errors_.find(child); e != entry_errors_.end()) {
      out.push_back({name, err::fail_errno(e->second)});
      continue;
    }
    out.push_back({name, objects_.at(child).md});
  }
  return out;
}

err::Result<fs::SampledDir> FakeFs::sample_dir(const std::string& path, std::size_t limit) const {
  std::lock_guard lock(mutex_);
  if (auto e = listing_errors_.find(normalize(path)); e != listing_errors_.end())
    return err::fail_errno(e->second);
  auto resolved = resolve(path, true);
  if (!resolved) return err::fail_errno(ENOENT);
  const Object& dir = objects_.at(*resolved);
  if (!dir.md.is_dir) return err::fail_errno(ENOTDIR);
  fs::SampledDir out;
  for (const auto& name : dir.children) {
    // Stops before adding a child once `limit` entries are in. With 3 children, a limit of 2 gives
    // 2 entries and more = true, while a limit of 3 gives all 3 and more = false. A limit of 0 in
    // a non-empty folder gives no entries and more = true.
    if (out.entries.size() == limit) {
      out.more = true;
      break;
    }
    std::string child = join(*resolved, name);
    if (auto e = entry_errors_.find(child); e != entry_errors_.end()) {
      out.entries.push_back({name, err::fail_errno(e->second)});
      continue;
    }
    out.entries.push_back({name, objects_.at(child).md});
  }
  return out;
}

fs::TextStatus FakeFs::open(const std::string& path) const {
  std::lock_guard lock(mutex_);
  // Records the path exactly as passed, without normalizing it, and always succeeds.
  opened_.push_back(path);
  return {};
}

err::Result<std::vector<fs::Measured>> FakeFs::measure_as_admin(
    const std::vector<std::string>& paths) const {
  std::function<err::Result<std::vector<fs::Measured>>(const std::vector<std::string>&)> fn;
  {
    std::lock_guard lock(mutex_);
    // The function is copied under the lock and called without it, so it may call back into this
    // fake.
    fn = measure_;
  }
  // Measuring as administrator fails unless a test has supplied a function with
  // set_measure_as_admin.
  if (!fn) return err::fail("no administrator measurement in this fake");
  return fn(paths);
}

std::vector<volumes::Volume> FakeFs::volumes() const {
  std::lock_guard lock(mutex_);
  return volumes_;
}

std::optional<storage::Metadata> FakeFs::storage(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = storage_.find(normalize(path));
  // A path with no stored entry has no storage metadata.
  return it == storage_.end() ? std::nullopt : it->second;
}

fs::TextStatus FakeFs::trash(const std::string& raw) const {
  std::string path = normalize(raw);
  {
    std::lock_guard lock(mutex_);
    // Existence is checked on the exact normalized path, with no symlink resolution.
    if (!objects_.count(path)) return std::unexpected("No such file or directory");
    trashed_.push_back(path);
  }
  // mutex_ has already been released, since remove() locks it again. The const_cast is there
  // because trash is const while remove is not.
  const_cast<FakeFs*>(this)->remove(path);
  return {};
}

}  // namespace test
