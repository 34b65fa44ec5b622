#pragma once

#include <pthread.h>

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/fake_fs.h"

namespace test {

// A FakeFs whose listings can be scripted per call: the hook may answer in
// place of the fake, and every listing records its thread's name.
class ScriptedFs : public test::FakeFs {
 public:
  using Hook =
      std::function<std::optional<err::Result<std::vector<fs::DirEntry>>>(const std::string& path)>;

  void set_hook(Hook hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }

  std::set<std::string> listing_threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }
  void clear_listing_threads() {
    std::lock_guard lock(mutex_);
    threads_.clear();
  }

  err::Result<std::vector<fs::DirEntry>> read_dir(const std::string& path) const override {
    char name[32] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    Hook hook;
    {
      std::lock_guard lock(mutex_);
      threads_.insert(name);
      hook = hook_;
    }
    if (hook) {
      if (auto answer = hook(path)) return std::move(*answer);
    }
    return FakeFs::read_dir(path);
  }

 private:
  mutable std::mutex mutex_;
  Hook hook_;
  mutable std::set<std::string> threads_;
};

}  // namespace test
