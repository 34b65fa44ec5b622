// Folder listings under a time limit. A listing on a hanging file system
// cannot be interrupted, so each listing thread hands its listings to a
// private "folder-reader" thread and waits for the answer in short slices,
// checking the scan's cancel flag between them. A listing not answered in
// time is abandoned together with its folder-reader, which stays blocked on
// its own until the system lets it go.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "err/error.h"
#include "fs/fs.h"
#include "util/within.h"

namespace timed_read {

// From this many stuck folder-readers of one owner on, a scan lists
// directly, without a time limit, rather than leave ever more threads
// hanging; a command gives up at once instead. The same bound as that of
// every other call that may hang (util/within.h).
inline constexpr std::uint64_t kMaxStuck = util::kMaxStuck;

// The folder-readers of one owner: the program's scans and checks share one,
// and a test has its own, so that one owner's counts never reach another's.
// Shared with the readers, since a stuck one gives its count back long after
// its scan ended.
struct Readers {
  // Folder-readers given up on whose listing has not returned yet.
  std::atomic<std::uint64_t> stuck{0};
  // Live folder-readers with an owner thread. Watching a hand-off by
  // spinning pays only while every owner and its reader can have a
  // processor each.
  std::atomic<int> owners{0};

  bool saturated() const { return stuck.load(std::memory_order_relaxed) >= kMaxStuck; }
};
using ReadersPtr = std::shared_ptr<Readers>;

// How late a cancel may be noticed while a listing is waited for.
inline constexpr std::chrono::milliseconds kSlice{100};

// Lists `path` through this thread's folder-reader (made on first use and
// reused afterwards; counted among `readers`). Answers the listing's own result, or an error of
// kind TimedOut ("listing the folder took longer than 20s") once `limit` passed, or
// err::Error::cancelled() once `cancel` was seen. An exception thrown by the listing is rethrown on
// this thread. With `blocked`, also tells whether the listing had to sleep (wait for the device) on
// the way; with `listed`, adds the standard listings the answer took on its folder-reader.
err::Result<std::vector<fs::DirEntry>> read_dir(
    const ReadersPtr& readers, const std::shared_ptr<const fs::FileSystem>& fs,
    const std::string& path, std::chrono::milliseconds limit, const std::atomic<bool>& cancel,
    std::chrono::milliseconds slice = kSlice, bool* blocked = nullptr,
    std::uint64_t* listed = nullptr);

// read_dir of the folder at `place` through FileSystem::list: opened from
// `from`, its parent's folder kept open, when given; with `keep`, the answer
// holds the folder open for its own subfolders.
err::Result<fs::Listing> list(const ReadersPtr& readers,
                              const std::shared_ptr<const fs::FileSystem>& fs,
                              const fs::PlacePtr& place, fs::OpenFolderPtr from, bool keep,
                              std::chrono::milliseconds limit, const std::atomic<bool>& cancel,
                              std::chrono::milliseconds slice = kSlice, bool* blocked = nullptr,
                              std::uint64_t* listed = nullptr);

// The status of `path` (links followed) through the same folder-reader and
// under the same limit and cancel flag: the status of a folder on a file
// system that no longer answers blocks as a listing does. Times out with
// "reading the folder's status took longer than 20s".
//
// This and the two below claim their path as util::within's calls do
// ("reading the folder's status /a/b"): one folder-reader at a time per
// path and call, and a path whose call is stuck fails later calls at once
// ("... gave up at once: an earlier one has been stuck for 2.5s").
err::Result<fs::Metadata> metadata(const ReadersPtr& readers,
                                   const std::shared_ptr<const fs::FileSystem>& fs,
                                   const std::string& path, std::chrono::milliseconds limit,
                                   const std::atomic<bool>& cancel,
                                   std::chrono::milliseconds slice = kSlice);

// The status of `path` itself (a final link not followed), and `path` with
// every link resolved, through the same folder-reader, limit and cancel
// flag: an item on a file system that no longer answers blocks as a listing
// does. Time out with "reading the item's status took longer than 20s" and
// "resolving the folder took longer than 20s".
err::Result<fs::Metadata> symlink_metadata(const ReadersPtr& readers,
                                           const std::shared_ptr<const fs::FileSystem>& fs,
                                           const std::string& path, std::chrono::milliseconds limit,
                                           const std::atomic<bool>& cancel,
                                           std::chrono::milliseconds slice = kSlice);
err::Result<std::string> canonicalize(const ReadersPtr& readers,
                                      const std::shared_ptr<const fs::FileSystem>& fs,
                                      const std::string& path, std::chrono::milliseconds limit,
                                      const std::atomic<bool>& cancel,
                                      std::chrono::milliseconds slice = kSlice);

struct OldestRead {
  std::shared_ptr<const std::string> path;
  std::chrono::steady_clock::duration waited;
};

// The listing waited for the longest right now, if any.
std::optional<OldestRead> oldest_read();

// "listing the folder took longer than 20s" for a 20,000 ms limit.
std::string timed_out_message(std::chrono::milliseconds limit);

}  // namespace timed_read
