#include "fs/place.h"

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

std::optional<FileId> Place::held_as() const {
  const auto* id = held_as_.get();
  return id ? std::optional(**id) : std::nullopt;
}

void Place::note_held_as(FileId id) const { held_as_.set(std::make_unique<const FileId>(id)); }

}  // namespace fs
