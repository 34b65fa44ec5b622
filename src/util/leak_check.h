// The leak checker of the AddressSanitizer build, told about memory a
// library keeps or loses on its own inside one call of ours.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace util {

// While one is alive, what this thread allocates is never reported as
// leaked. Only around a single library call that runs no code of ours, so
// that nothing of ours can hide behind it. Does nothing in other builds.
class LibraryOwnAllocations {
 public:
  // User-provided, so that a guard is a used variable in every build.
  LibraryOwnAllocations() {}
  ~LibraryOwnAllocations() {}
  LibraryOwnAllocations(const LibraryOwnAllocations&) = delete;
  LibraryOwnAllocations& operator=(const LibraryOwnAllocations&) = delete;

 private:
#if defined(__SANITIZE_ADDRESS__)
  __lsan::ScopedDisabler disabler_;
#endif
};

}  // namespace util
