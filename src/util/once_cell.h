// A value written at most once and read without waiting: an empty cell means
// the producer has not finished yet. Shared between a background thread that
// fills it and readers that only look.
#pragma once

#include <atomic>
#include <optional>
#include <utility>

namespace util {

template <typename T>
class OnceCell {
 public:
  OnceCell() = default;
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;

  // Stores `value` unless the cell was already set (or is being set by
  // another thread); true when this call stored it.
  bool set(T value) {
    int expected = kEmpty;
    if (!state_.compare_exchange_strong(expected, kWriting, std::memory_order_acquire))
      return false;
    value_.emplace(std::move(value));
    state_.store(kSet, std::memory_order_release);
    return true;
  }

  // The stored value, or nullptr while the cell is empty. Never blocks.
  const T* get() const {
    return state_.load(std::memory_order_acquire) == kSet ? &*value_ : nullptr;
  }

  bool is_set() const { return get() != nullptr; }

 private:
  static constexpr int kEmpty = 0;
  static constexpr int kWriting = 1;
  static constexpr int kSet = 2;

  std::atomic<int> state_{kEmpty};
  std::optional<T> value_;
};

}  // namespace util
