#include "fs/place.h"

#include <vector>

namespace fs {

Place::Place(PlacePtr parent, std::string name) : parent_(std::move(parent)), name_(std::move(name)) {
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
  // Sole ownership cannot be gained meanwhile: nobody else holds the parent
  // to copy it from.
  PlacePtr up = std::move(parent_);
  while (up && up.use_count() == 1) up = std::move(up->parent_);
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

}  // namespace fs
