// Hand-offs between threads through libraries that ThreadSanitizer cannot
// see into (oneTBB's task queues, GLib's main-loop sources): the releasing
// side marks the object before handing it over, the acquiring side marks it
// when it takes it, so the accesses on both sides are ordered for the tool.
// Nothing at all in other builds.
#pragma once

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

// The acquiring side when the token itself lies in the handed-over object
// (a task reading its group from its own captures): that one read comes
// before the mark and cannot be ordered by it. It is made in this function
// of its own, which tests/tsan.supp leaves out by name.
template <typename T>
#if defined(__SANITIZE_THREAD__)
[[gnu::noipa]]
#endif
void handoff_acquire_from(T* const& token) {
  handoff_acquire(token);
}

}  // namespace util
