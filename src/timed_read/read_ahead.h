// Listings started ahead of the thread that will use them. On a cold cache a
// listing spends most of its time waiting for the device, and the device
// answers many requests at once far faster than one after the other; one
// listing in flight per scanning thread leaves it mostly idle. A ReadAhead
// serves one scan: the scanner offers the folders it has found but not
// listed yet, and while recent listings had to wait for the device, spare
// folder-readers list them before a scanning thread gets there. While
// listings do not wait (a warm cache), nothing is offered and every listing
// goes through the scanning thread's own folder-reader as before.
//
// A listing taken from a spare folder-reader keeps every rule of read_dir:
// the time limit counts from the moment the reader started it, a cancel is
// seen within one slice, a reader given up on is counted among its owner's
// stuck readers until its listing returns, and an exception in the listing
// reaches the caller. A folder is listed from the folder that listed it,
// which stays open until its subfolders are listed (at most
// kMaxHeldAhead of them kept at once by spare readers).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "err/error.h"
#include "fs/fs.h"
#include "timed_read/timed_read.h"

namespace timed_read {

// One offered folder; handed back to ReadAhead::list by whoever lists it.
struct Ahead;

// Folders spare folder-readers keep open at most for the folders inside
// them; while that many are kept, no listing ahead starts.
inline constexpr std::size_t kMaxHeldAhead = 384;

class ReadAhead {
 public:
  // Whether the scanner enters the folder at this path with this status;
  // a spare reader offers the folders of its listing that it does.
  using Enters = std::function<bool(const std::string& path, const fs::Metadata& status)>;

  // `owner`: the count the scan's folder-readers, spare or not, are in.
  // `readers`: how many spare folder-readers may list ahead at once (0:
  // never). Finished listings not yet taken are limited to a multiple of
  // that. Without `enters`, only offered folders are listed.
  ReadAhead(ReadersPtr owner, std::shared_ptr<const fs::FileSystem> fs, std::size_t readers,
            Enters enters = {});
  // Spare folder-readers still inside a listing are given up on (counted
  // among the owner's stuck readers until they return); listings never
  // taken are dropped.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Whether recent listings had to wait for the device: at least 8 of the
  // last 64 watched (one listing in 8 is watched while none waited, one in
  // 4 while on, every one in between), and no listing has run into its
  // time limit in this scan (on a file system that hangs, more readers
  // would only hang too).
  bool active() const;

  // Offers folders for listing ahead, the last one first; each is listed
  // as fs::FileSystem::list lists its place, from `parent` (the folder that
  // listed them, kept open) where given. Answers one handle per place, or
  // none at all while not active.
  std::vector<std::shared_ptr<Ahead>> offer(std::vector<fs::PlacePtr> places,
                                            fs::OpenFolderPtr parent = nullptr);

  // The listing of the folder at `place`: the answer of the spare
  // folder-reader that started it (through `ahead`, when one did; the
  // folder comes kept open where the reader offered none of the folders
  // inside), or else a listing through this thread's own
  // folder-reader, opened from the folder its offer kept open, else from
  // `from`, and keeping the folder open with
  // `keep` as timed_read::list does; either way under `limit` and `cancel`
  // as read_dir. With kMaxStuck of the owner's readers stuck, a listing not
  // started ahead runs on this thread without a limit.
  err::Result<fs::Listing> list(const fs::PlacePtr& place, fs::OpenFolderPtr from, bool keep,
                                Ahead* ahead, std::chrono::milliseconds limit,
                                const std::atomic<bool>& cancel,
                                std::chrono::milliseconds slice = kSlice);
  // The same for a folder named by its full path, keeping nothing open.
  err::Result<std::vector<fs::DirEntry>> list(const std::string& path, Ahead* ahead,
                                              std::chrono::milliseconds limit,
                                              const std::atomic<bool>& cancel,
                                              std::chrono::milliseconds slice = kSlice);

  // After `list` answered through `ahead`: the handles of the subfolders
  // its reader offered in turn, in listing order (empty when it did not).
  static std::vector<std::shared_ptr<Ahead>> take_children(Ahead& ahead);
  // The offered folder's place: the folder is listed there, and the
  // folders below it are placed below it.
  static const fs::PlacePtr& place_of(const Ahead& ahead);

  // Listings answered by a spare folder-reader, and watched listings that
  // had to wait for the device, so far.
  std::uint64_t listed_ahead() const;
  std::uint64_t blocked_listings() const;
  // Folders listed through the file system's standard listing for this
  // scan, ahead or not, so far.
  std::uint64_t standard_listings() const;
  // The most folders spare readers held open at once so far.
  std::size_t held_peak() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace timed_read
