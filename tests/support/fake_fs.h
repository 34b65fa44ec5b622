// An in-memory fs::FileSystem for tests: devices, inodes, link counts,
// allocated sizes and symlinks, plus faults the real disk can't show on
// demand (injected errno, listings that hang until released, listings that
// throw).
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fs/fs.h"
#include "storage/metadata.h"

namespace test {

// A listing parked on a gate waits until the test releases it.
class Gate {
 public:
  void release();
  // Waits until released; true when released, false on time-out.
  bool wait_for(std::chrono::milliseconds limit);
  void wait();
  // How many listings are waiting on this gate right now.
  int waiting() const;
  // True once `count` listings wait here; false when `limit`, stretched by
  // the tests' time scale, passes first.
  bool wait_until_waiting(int count, std::chrono::milliseconds limit);

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool released_ = false;
  int waiting_ = 0;
};

struct FakeOptions {
  std::uint64_t dev = 1;
  std::uint64_t nlink = 1;
  std::uint64_t ino = 0;  // 0: the next free number
  std::optional<std::uint64_t> mount_id = std::nullopt;  // folders only; none: not told
};

class FakeFs : public fs::FileSystem {
 public:
  using Options = FakeOptions;

  FakeFs();

  // Makes missing parent folders on the same device as their own parent.
  void add_dir(const std::string& path, Options opts = {});
  void add_dir(const std::string& path, std::uint64_t allocated, Options opts);
  void add_file(const std::string& path, std::uint64_t allocated, Options opts = {});
  void add_symlink(const std::string& path, const std::string& target);
  // A second name for an existing file: same inode, both counts raised.
  void add_hard_link(const std::string& existing, const std::string& path);
  void remove(const std::string& path);

  // read_dir, sample_dir and metadata of `path` fail with this errno.
  void fail_listing(const std::string& path, int code);
  // The entry's metadata in its parent's listing fails with this errno.
  void fail_entry(const std::string& path, int code);
  // read_dir of `path` waits on the returned gate.
  std::shared_ptr<Gate> block_listing(const std::string& path);
  // metadata of `path` waits on the returned gate.
  std::shared_ptr<Gate> block_metadata(const std::string& path);
  // read_dir of `path` throws std::runtime_error.
  void throw_on_listing(const std::string& path);

  int listing_count(const std::string& path) const;

  // Answers of the platform operations.
  void set_volumes(std::vector<volumes::Volume> v);
  void set_storage(const std::string& path, std::optional<storage::Metadata> m);
  void set_network(const std::string& path, std::optional<bool> network);
  void set_measure_as_admin(
      std::function<err::Result<std::vector<fs::Measured>>(const std::vector<std::string>&)>
          fn);
  std::vector<std::string> trashed() const;
  std::vector<std::string> opened() const;

  std::optional<bool> is_network(const std::string& path) const override;
  err::Result<fs::SampledDir> sample_dir(const std::string& path, std::size_t limit) const override;
  std::optional<std::uint64_t> last_opened(const std::string&) const override {
    return std::nullopt;
  }
  err::Result<fs::Metadata> metadata(const std::string& path) const override;
  err::Result<std::vector<fs::DirEntry>> read_dir(const std::string& path) const override;
  fs::TextStatus open(const std::string& path_or_address) const override;
  err::Result<std::vector<fs::Measured>> measure_as_admin(
      const std::vector<std::string>& paths) const override;
  std::vector<volumes::Volume> volumes() const override;
  std::optional<storage::Metadata> storage(const std::string& path) const override;
  err::Result<fs::Metadata> symlink_metadata(const std::string& path) const override;
  err::Result<std::string> canonicalize(const std::string& path) const override;
  fs::TextStatus trash(const std::string& path) const override;

 private:
  struct Object {
    fs::Metadata md;
    std::string link_target;  // symlinks only
    std::set<std::string> children;
  };

  static std::string normalize(const std::string& path);
  static std::string parent_of(const std::string& path);
  static std::string name_of(const std::string& path);
  static std::string join(const std::string& dir, const std::string& name);
  void insert(const std::string& path, Object obj);
  void ensure_parent(const std::string& path);
  // Resolves symlinks in every component; empty when a component is missing.
  std::optional<std::string> resolve(const std::string& path, bool follow_last) const;
  std::uint64_t next_ino();

  mutable std::mutex mutex_;
  std::map<std::string, Object> objects_;
  std::map<std::string, int> listing_errors_;
  std::map<std::string, int> entry_errors_;
  std::map<std::string, std::shared_ptr<Gate>> gates_;
  std::map<std::string, std::shared_ptr<Gate>> metadata_gates_;
  std::set<std::string> throwing_;
  mutable std::map<std::string, int> listing_counts_;
  std::vector<volumes::Volume> volumes_;
  std::map<std::string, std::optional<storage::Metadata>> storage_;
  std::map<std::string, std::optional<bool>> network_;
  std::function<err::Result<std::vector<fs::Measured>>(const std::vector<std::string>&)>
      measure_;
  mutable std::vector<std::string> trashed_;
  mutable std::vector<std::string> opened_;
  std::uint64_t ino_counter_ = 100;
};

}  // namespace test
