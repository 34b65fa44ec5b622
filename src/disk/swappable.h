// An atomically replaceable shared pointer: readers and writers exchange
// whole values; nobody ever sees a value being built. Kept behind one small
// type so the mechanism can be exchanged for a faster one after measuring.
//
// Each slot guards its pointer with a one-byte spin lock held only for a
// pointer copy, so a reader waits at most for another pointer copy, never for
// a writer's work. (libstdc++ 12's std::atomic<std::shared_ptr> releases its
// internal lock with relaxed ordering after a load, which lets a following
// store race with that load.)
#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <utility>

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
  Ptr load() const {
    Guard g(lock_);
    return value_;
  }

  // The slot is a cell: it can be swapped even when reached through an
  // immutable owner (a published node's child slots are swapped in place).
  void store(Ptr value) const { exchange(std::move(value)); }

  Ptr exchange(Ptr value) const {
    {
      Guard g(lock_);
      value_.swap(value);
    }
    return value;  // the old value is released outside the lock
  }

  // Replaces the value only when the slot still holds exactly `expected`.
  bool compare_exchange(const Ptr& expected, Ptr desired) const {
    {
      Guard g(lock_);
      if (value_ != expected) return false;
      value_.swap(desired);
    }
    return true;
  }

 private:
  class Guard {
   public:
    explicit Guard(std::atomic<bool>& lock) : lock_(lock) {
      for (int spins = 0; lock_.exchange(true, std::memory_order_acquire);) {
        while (lock_.load(std::memory_order_relaxed)) {
          if (++spins > 64) std::this_thread::yield();
        }
      }
    }
    ~Guard() { lock_.store(false, std::memory_order_release); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    std::atomic<bool>& lock_;
  };

  mutable std::atomic<bool> lock_{false};
  mutable Ptr value_;
};

}  // namespace disk
