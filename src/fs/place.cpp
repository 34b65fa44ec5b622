#include "fs/place.h"

#include <atomic>
#include <vector>

namespace fs {

Place::Place(PlacePtr parent, std::string name)
    : parent_(std::move(parent)), name_(std::move(name)) {
  // Spelled as path() spells it: a separator after the parent's path unless
  // it is empty or ends with one.
  bool slash = false;
  if (parent_) {
    depth_ = parent_->depth_ + 1;
    slash = parent_->path_size_ != 0 && !parent_->ends_in_slash_;
    path_size_ = parent_->path_size_ + (slash ? 1 : 0);
  }
  path_size_ += name_.size();
  ends_in_slash_ = name_.empty() ? slash || (parent_ && parent_->ends_in_slash_) : name_.back() == '/';
}

PlacePtr Place::top(std::string path) { return PlacePtr(new Place(nullptr, std::move(path))); }

PlacePtr Place::below(PlacePtr parent, std::string name) {
  return PlacePtr(new Place(std::move(parent), std::move(name)));
}

Place::~Place() {
  // A parent released inside this destructor waits in the list of the
  // outermost one on this thread, which releases them one after the other.
  // Each still goes only with its last holder, whichever thread that is.
  thread_local std::vector<PlacePtr>* releasing = nullptr;
  if (!parent_) return;
  if (releasing) {
    releasing->push_back(std::move(parent_));
    return;
  }
  std::vector<PlacePtr> list;
  list.push_back(std::move(parent_));
  releasing = &list;
  while (!list.empty()) {
    PlacePtr up = std::move(list.back());
    list.pop_back();
    up.reset();
  }
  releasing = nullptr;
}

std::string Place::path() const {
  std::vector<const Place*> chain;
  chain.reserve(depth_ + 1);
  for (const Place* p = this; p; p = p->parent_.get()) chain.push_back(p);
  std::string out;
  out.reserve(path_size_);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    // Joined as a path is joined with a name: no separator doubled after a
    // top path that ends with one.
    if (it != chain.rbegin() && !out.empty() && out.back() != '/') out.push_back('/');
    out.append((*it)->name_);
  }
  return out;
}

OpenFolderPtr Place::held() const { return held_.load(std::memory_order_acquire).lock(); }

void Place::note_held(const OpenFolderPtr& folder) const {
  held_.store(folder, std::memory_order_release);
}

void Place::forget_held() const {
  // Only a note of a folder that is gone: one noted meanwhile stays.
  std::weak_ptr<const OpenFolder> noted = held_.load(std::memory_order_acquire);
  if (noted.expired()) held_.compare_exchange_strong(noted, {}, std::memory_order_acq_rel);
}

std::optional<FileId> Place::held_as() const {
  const auto* id = held_as_.get();
  return id ? std::optional(**id) : std::nullopt;
}

void Place::note_held_as(FileId id) const { held_as_.set(std::make_unique<const FileId>(id)); }

struct HoldBudget::Count {
  explicit Count(std::size_t m) : most(m) {}
  const std::size_t most;
  std::atomic<std::size_t> held{0};
  std::atomic<std::size_t> peak{0};
};

namespace {

// A folder and its place in the count, let go together.
struct Counted {
  Counted(std::shared_ptr<std::atomic<std::size_t>> h, OpenFolderPtr f)
      : held(std::move(h)), folder(std::move(f)) {}
  ~Counted() { held->fetch_sub(1, std::memory_order_relaxed); }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;

  std::shared_ptr<std::atomic<std::size_t>> held;
  OpenFolderPtr folder;
};

}  // namespace

HoldBudget::HoldBudget(std::size_t most) : count_(std::make_shared<Count>(most)) {}

OpenFolderPtr HoldBudget::hold(OpenFolderPtr folder) const {
  if (!folder) return nullptr;
  const std::size_t now = count_->held.fetch_add(1, std::memory_order_relaxed) + 1;
  if (now > count_->most) {
    count_->held.fetch_sub(1, std::memory_order_relaxed);
    return nullptr;
  }
  std::size_t peak = count_->peak.load(std::memory_order_relaxed);
  while (peak < now &&
         !count_->peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  // The count outlives the budget: a holder may let go after it.
  auto counted = std::make_shared<const Counted>(
      std::shared_ptr<std::atomic<std::size_t>>(count_, &count_->held), std::move(folder));
  return OpenFolderPtr(counted, counted->folder.get());
}

std::size_t HoldBudget::peak() const { return count_->peak.load(std::memory_order_relaxed); }

}  // namespace fs
