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

namespace timed_read {

// Abandoned folder-reader threads that have not finished yet.
inline std::atomic<std::uint64_t> STUCK{0};

// From this many stuck folder-readers on, callers list directly, without a
// time limit, rather than leave ever more threads hanging.
inline constexpr std::uint64_t kMaxStuck = 64;

// How late a cancel may be noticed while a listing is waited for.
inline constexpr std::chrono::milliseconds kSlice{100};

// Lists `path` through this thread's folder-reader (made on first use and
// reused afterwards). Answers the listing's own result, or an error of kind
// TimedOut ("listing the folder took longer than 20s") once `limit` passed,
// or err::Error::cancelled() once `cancel` was seen. An exception thrown by
// the listing is rethrown on this thread. With `blocked`, also tells
// whether the listing had to sleep (wait for the device) on the way.
err::Result<std::vector<fs::DirEntry>> read_dir(const std::shared_ptr<const fs::FileSystem>& fs,
                                                const std::string& path,
                                                std::chrono::milliseconds limit,
                                                const std::atomic<bool>& cancel,
                                                std::chrono::milliseconds slice = kSlice,
                                                bool* blocked = nullptr);

// The status of `path` (links followed) through the same folder-reader and
// under the same limit and cancel flag: the status of a folder on a file
// system that no longer answers blocks as a listing does. Times out with
// "reading the folder's status took longer than 20s".
err::Result<fs::Metadata> metadata(const std::shared_ptr<const fs::FileSystem>& fs,
                                   const std::string& path, std::chrono::milliseconds limit,
                                   const std::atomic<bool>& cancel,
                                   std::chrono::milliseconds slice = kSlice);

// The status of `path` itself (a final link not followed), and `path` with
// every link resolved, through the same folder-reader, limit and cancel
// flag: an item on a file system that no longer answers blocks as a listing
// does. Time out with "reading the item's status took longer than 20s" and
// "resolving the folder took longer than 20s".
err::Result<fs::Metadata> symlink_metadata(const std::shared_ptr<const fs::FileSystem>& fs,
                                           const std::string& path,
                                           std::chrono::milliseconds limit,
                                           const std::atomic<bool>& cancel,
                                           std::chrono::milliseconds slice = kSlice);
err::Result<std::string> canonicalize(const std::shared_ptr<const fs::FileSystem>& fs,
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
