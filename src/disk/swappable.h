// An atomically replaceable shared pointer: readers load without taking a
// lock of ours while writers swap whole values. Kept behind one small type so
// the mechanism can be exchanged for a faster one without touching callers.
#pragma once

#include <atomic>
#include <memory>

namespace disk {

template <typename T>
class Swappable {
 public:
  using Ptr = std::shared_ptr<const T>;

  Swappable() = default;
  explicit Swappable(Ptr value) : value_(std::move(value)) {}
  Swappable(const Swappable&) = delete;
  Swappable& operator=(const Swappable&) = delete;

  // The value now in the slot; it stays valid for as long as it is held.
  Ptr load() const { return value_.load(std::memory_order_acquire); }

  // The slot is a cell: it can be swapped even when reached through an
  // immutable owner (a published node's child slots are swapped in place).
  void store(Ptr value) const { value_.store(std::move(value), std::memory_order_release); }
  Ptr exchange(Ptr value) const { return value_.exchange(std::move(value), std::memory_order_acq_rel); }

  // Replaces the value only when the slot still holds exactly `expected`.
  bool compare_exchange(Ptr expected, Ptr desired) const {
    return value_.compare_exchange_strong(expected, std::move(desired), std::memory_order_acq_rel,
                                          std::memory_order_acquire);
  }

 private:
  mutable std::atomic<Ptr> value_;
};

}  // namespace disk
