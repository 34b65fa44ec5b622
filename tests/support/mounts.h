// Mounts made for one test, detached again (last first) at its end. Mounting
// needs root; a failed call answers false with errno set.
#pragma once

#include <sys/mount.h>

#include <string>
#include <vector>

namespace test {

class Mounts {
 public:
  Mounts() = default;
  Mounts(const Mounts&) = delete;
  Mounts& operator=(const Mounts&) = delete;
  ~Mounts() {
    for (auto it = points_.rbegin(); it != points_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  }

  bool mount(const char* source, const std::string& target, const char* type,
             unsigned long flags) {
    if (::mount(source, target.c_str(), type, flags, nullptr) != 0) return false;
    points_.push_back(target);
    return true;
  }
  bool bind(const std::string& from, const std::string& to) {
    return mount(from.c_str(), to, nullptr, MS_BIND);
  }

 private:
  std::vector<std::string> points_;
};

}  // namespace test
