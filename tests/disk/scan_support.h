// Helpers shared by the scan engine's tests.
#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "disk/disk.h"
#include "support/eventually.h"
#include "support/fake_fs.h"
#include "support/scripted_fs.h"
#include "timed_read/timed_read.h"

namespace scan_test {

using Kind = disk::TreeBuilderState::Kind;
constexpr std::uint64_t KiB = 1024, MiB = 1024 * KiB;

using test::ScriptedFs;

// Counts the builder's on_progress calls and lets a test wait for them.
struct Progress {
  std::mutex mutex;
  std::condition_variable cv;
  int calls = 0;

  std::function<void()> callback() {
    return [this] {
      {
        std::lock_guard lock(mutex);
        ++calls;
      }
      cv.notify_all();
    };
  }
  bool wait_for_calls(int n, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, test::scaled(limit), [&] { return calls >= n; });
  }
  int count() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

// A builder over `fs` with its Progress; the Progress must outlive the scan.
struct Scan {
  std::shared_ptr<Progress> progress = std::make_shared<Progress>();
  std::shared_ptr<disk::TreeBuilder> builder;

  Scan(std::string root, std::shared_ptr<const fs::FileSystem> fs)
      : builder(disk::TreeBuilder::new_with_fs(
            std::move(root), [p = progress] { p->callback()(); }, std::move(fs))) {}

  // Runs a scan (or a rescan of `path`) and waits for its end.
  void run(std::optional<std::string> path = std::nullopt) {
    int before = progress->count();
    auto started = disk::TreeBuilder::trigger_rebuild(builder, std::move(path));
    ASSERT_TRUE(started) << started.error().display();
    ASSERT_TRUE(progress->wait_for_calls(before + 1));
  }

  disk::TreeBuilderState::Kind kind() const { return builder->state()->kind; }
  disk::NodePtr root() const { return builder->tree().load(); }
  std::optional<disk::ScannedItem> item(const std::string& p) const {
    return builder->scanned_item(p);
  }
  // The node at `p`, if the tree has one.
  disk::NodePtr node(const std::string& p) const {
    return disk::find_slot_by_path(builder->tree().root(), p,
                                   [](const disk::Slot& s) -> std::optional<disk::NodePtr> {
                                     return s.load();
                                   })
        .value_or(nullptr);
  }
};

using test::eventually;

}  // namespace scan_test
