// A second process of the program that takes the lock of one of the
// program's own files, as a change of it does, and keeps it until the test
// ends: a run that hangs in the middle of a change, or is stopped there.
#pragma once

#include <sys/types.h>

#include <string>

namespace test {

class HeldLock {
 public:
  // Returns once the other process holds the lock of `path`, or gave up.
  explicit HeldLock(const std::string& path);
  ~HeldLock() { release(); }
  // Kills the other process, which lets the lock go.
  void release();
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

  bool held() const { return held_; }

 private:
  pid_t child_ = -1;
  bool held_ = false;
};

}  // namespace test
