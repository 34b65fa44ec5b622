// A real mount that answers, slowly: a FUSE file system served by a thread
// of the test, which passes every request through to a folder of its own
// and answers each flush of written data to the device (fsync of a file or
// a folder) only after `pause`, as a busy hard disk or a USB stick does.
// Everything else answers at once. Ending the fixture answers the flushes
// still waiting, aborts the connection and detaches the mount. Needs root.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace test {

class SlowMount {
 public:
  explicit SlowMount(std::chrono::milliseconds pause);
  ~SlowMount();
  SlowMount(const SlowMount&) = delete;
  SlowMount& operator=(const SlowMount&) = delete;

  // False (with the reason in `why`) when this machine cannot mount one.
  bool mounted() const { return fd_ >= 0; }
  const std::string& why() const { return why_; }
  // The mount point.
  const std::string& path() const { return path_; }
  // The folder that holds what is written below the mount point.
  const std::string& backing() const { return backing_; }

  // Flushes answered so far, and those waiting for their pause now.
  int flushes() const { return flushes_.load(); }
  int flushing() const { return flushing_.load(); }

 private:
  struct Request;
  void serve();
  void answer(const Request& request);
  void flush_later(Request request);
  std::string backing_path(std::uint64_t node);
  std::uint64_t node_for(const std::string& rel);

  std::chrono::milliseconds pause_;
  TempDir dir_;
  std::string path_;
  std::string backing_;
  std::string why_;
  int fd_ = -1;
  std::thread server_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> flushes_{0};
  std::atomic<int> flushing_{0};

  // Nodes by id: each the path below the backing folder ("" for the root).
  std::mutex nodes_mutex_;
  std::map<std::uint64_t, std::string> nodes_;
  std::map<std::string, std::uint64_t> ids_;
  std::uint64_t next_id_ = 2;

  // The flushes waiting out their pause, each on a thread of its own.
  std::mutex flushes_mutex_;
  std::condition_variable stop_;
  std::vector<std::thread> flushers_;
};

}  // namespace test
