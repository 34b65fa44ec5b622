// Hand-offs between threads through libraries that ThreadSanitizer cannot
// see into (oneTBB's task queues, GLib's main-loop sources): the releasing
// side marks the object before handing it over, the acquiring side marks it
// when it takes it, so the accesses on both sides are ordered for the tool.
// Nothing at all in other builds.
#pragma once

#include <utility>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace util {

inline void handoff_release([[maybe_unused]] void* token) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(token);
#endif
}

inline void handoff_acquire([[maybe_unused]] void* token) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(token);
#endif
}

// A callable handed to another thread inside such a library (a oneTBB task,
// which copies it into memory of its own, runs it on a worker and recycles
// the memory). Its own address is the mark, known without reading anything
// of it: each copy takes the mark first (ordered after whatever last lived
// there) and gives it once made, the call takes it before reading the
// captures, and the destruction gives it back for the next copy there once
// the captures are destroyed: a capture that owns something (a shared
// pointer) is read as it goes.
template <typename F>
class HandedOver {
 public:
  explicit HandedOver(F f) : f_(std::move(f)) { handoff_release(this); }
  HandedOver(const HandedOver& other) : f_(other.f_) { handoff_release(this); }
  HandedOver(HandedOver&& other) : f_(std::move(other.f_)) { handoff_release(this); }
  HandedOver& operator=(const HandedOver&) = delete;
  HandedOver& operator=(HandedOver&&) = delete;
  ~HandedOver() = default;

  decltype(auto) operator()() const {
    handoff_acquire(const_cast<HandedOver*>(this));
    return f_();
  }

 private:
  // Takes the mark before anything of this copy is written, itself
  // included, and gives it back once everything is destroyed: declared
  // before the captures, it is made before them and destroyed after them.
  class Mark {
   public:
    explicit Mark(void* mark) : mark_((handoff_acquire(mark), mark)) {}
    Mark(const Mark&) = delete;
    Mark& operator=(const Mark&) = delete;
    ~Mark() { handoff_release(mark_); }

   private:
    void* mark_;
  };
  Mark mark_{this};
  F f_;
};

}  // namespace util
