#include "timed_read/read_ahead.h"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include "timed_read/wait.h"
#include "util/thread.h"

namespace timed_read {

using detail::Clock;
using Listing = err::Result<std::vector<fs::DirEntry>>;
using Answer = err::Result<fs::Listing>;

namespace {

enum State : std::uint32_t {
  Offered = 0,    // waits for a spare reader
  Claimed = 1,    // its scanning thread lists it itself
  Started = 2,    // a spare reader is listing it
  Done = 3,       // the answer waits for its scanning thread
  Abandoned = 4,  // given up on while started
  Taken = 5,      // the answer was taken
};

// Of the last 64 listings, how many must have waited for the device before
// listings are offered.
constexpr int kActiveBlocked = 8;

// While no recent listing waited, one listing in this many is watched.
constexpr std::uint32_t kWarmSample = 8;

// While listings are offered, one in this many is watched: enough to keep
// the history current, at a fraction of the cost of watching every one.
constexpr std::uint32_t kColdSample = 4;

// Listings started or finished ahead and not yet taken, per spare reader.
// Readers list the newest folders first, and a worker may reach some only
// after a large subtree: a small limit keeps the readers idle, and a reader
// held at the limit is woken again for each listing taken (at 64, that was
// thousands of times a scan of a million files). A finished listing of a
// typical folder holds a few KiB.
constexpr std::size_t kOutstandingPerReader = 256;

// Offered folders kept at most; older ones are left to their scanning
// threads, so the queue cannot grow with the width of the tree.
constexpr std::size_t kMaxQueued = 4096;

}  // namespace

struct Ahead {
  Ahead(fs::PlacePtr p, fs::OpenFolderPtr f) : place(std::move(p)), from(std::move(f)) {}

  std::atomic<std::uint32_t> state{Offered};
  std::atomic<bool> owner_sleeping{false};
  const fs::PlacePtr place;
  // The folder that listed it, kept open until it is listed: let go by
  // whoever lists it (the spare reader once Started, its scanning thread
  // once Claimed, which lists it from there).
  fs::OpenFolderPtr from;
  // Written by the reader before Done: the folder itself, kept open for its
  // worker where the reader offered none of the folders inside.
  fs::OpenFolderPtr folder;
  // Written by the reader before Started.
  std::atomic<Clock::rep> start{0};
  // Written by the reader before Done.
  std::optional<Listing> listing;
  std::exception_ptr panic;
  bool measured = false;
  bool blocked = false;
  // The reader's entry in the list of waited-for listings; written before
  // Started.
  std::shared_ptr<detail::Waiting> waiting;
  // The subfolders the scanner will enter, offered by the reader in turn.
  std::vector<std::shared_ptr<Ahead>> children;
};

struct ReadAhead::Shared {
  ReadersPtr readers_of_owner;
  std::shared_ptr<const fs::FileSystem> fs;
  Enters enters;
  std::size_t readers = 0;
  std::size_t max_outstanding = 0;
  // Folders spare readers keep open (or are about to), at most
  // kMaxHeldAhead, and the most at once; under `mutex`.
  std::size_t held = 0;
  std::size_t held_peak = 0;

  std::atomic<std::uint64_t> history{0};  // one bit per recent listing: it waited
  std::atomic<bool> hung{false};          // a listing ran into its time limit
  std::atomic<std::uint64_t> listed_ahead{0};
  std::atomic<std::uint64_t> blocked{0};
  std::atomic<std::uint64_t> standard_listings{0};

  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::shared_ptr<Ahead>> queue;     // newest at the back
  std::vector<std::shared_ptr<Ahead>> started;  // in a reader now
  std::size_t live = 0;         // readers not given up on and not ended
  std::atomic<std::size_t> outstanding{0};  // started or done, not yet taken
  bool stop = false;

  static bool enough_waited(std::uint64_t h) { return std::popcount(h) >= kActiveBlocked; }

  bool active() const {
    return !hung.load(std::memory_order_relaxed) &&
           enough_waited(history.load(std::memory_order_relaxed));
  }

  // Whether this thread's next listing is watched for waiting. While none
  // of the recent ones waited (a warm cache), one in kWarmSample is enough
  // to notice the change; while enough did to offer folders, one in
  // kColdSample; in between, every one, so that listing ahead turns on soon.
  bool measure_next() const {
    thread_local std::uint32_t count = 0;
    const std::uint64_t h = history.load(std::memory_order_relaxed);
    if (h == 0) return ++count % kWarmSample == 0;
    if (enough_waited(h)) return ++count % kColdSample == 0;
    return true;
  }

  void note(bool waited) {
    if (waited) blocked.fetch_add(1, std::memory_order_relaxed);
    std::uint64_t h = history.load(std::memory_order_relaxed);
    while (!history.compare_exchange_weak(h, (h << 1) | (waited ? 1u : 0u),
                                          std::memory_order_relaxed)) {
    }
  }

  // A started listing was taken or given up. Readers wait for this only
  // when the limit was reached: only then is the mutex needed, so that the
  // wake-up cannot fall between a reader's test and its wait.
  void release_outstanding() {
    if (outstanding.fetch_sub(1, std::memory_order_acq_rel) == max_outstanding) {
      { std::lock_guard lock(mutex); }
      cv.notify_one();
    }
  }

  // Called with `mutex` held: the started listing is no longer in a reader.
  void forget_started(const Ahead* item) {
    auto it = std::find_if(started.begin(), started.end(),
                           [&](const auto& s) { return s.get() == item; });
    if (it != started.end()) started.erase(it);
  }

  // Gives a started listing up. False when its answer came meanwhile.
  bool abandon(Ahead& item) {
    // Counted first, so the reader's give-back can never come before it.
    readers_of_owner->stuck.fetch_add(1, std::memory_order_acq_rel);
    std::uint32_t expected = Started;
    if (!item.state.compare_exchange_strong(expected, Abandoned, std::memory_order_acq_rel)) {
      readers_of_owner->stuck.fetch_sub(1, std::memory_order_acq_rel);
      return false;
    }
    if (item.waiting) {
      std::lock_guard cell(item.waiting->mutex);
      item.waiting->place.reset();
    }
    return true;
  }
};

namespace {

void reader_main(const std::shared_ptr<ReadAhead::Shared>& sh);

// Called with the queue's mutex held: queues `items` (the last one is
// wanted first: it goes on top) and answers how many spare readers to start
// for them, already counted as live. The oldest ones past the limit go to
// `dropped`, to be let go once the mutex is: an offer may hold the last copy
// of a folder kept open, whose release takes the mutex.
std::size_t queue_locked(ReadAhead::Shared& sh, const std::vector<std::shared_ptr<Ahead>>& items,
                         std::vector<std::shared_ptr<Ahead>>& dropped) {
  for (const auto& item : items) sh.queue.push_back(item);
  while (sh.queue.size() > kMaxQueued) {
    dropped.push_back(std::move(sh.queue.front()));
    sh.queue.pop_front();
  }
  std::size_t to_start = 0;
  if (sh.live < sh.readers && !sh.readers_of_owner->saturated())
    to_start = std::min(sh.readers - sh.live, items.size());
  sh.live += to_start;
  return to_start;
}

// After queue_locked, with the mutex released: starts the readers it
// counted and wakes one waiting reader per queued folder.
void start_readers(const std::shared_ptr<ReadAhead::Shared>& shared, std::size_t to_start,
                   std::size_t queued) {
  ReadAhead::Shared& sh = *shared;
  for (std::size_t i = 0; i < to_start; ++i) {
    if (!util::start_detached("folder-reader", 0, [shared] { reader_main(shared); })) {
      // The scanning threads list these themselves.
      std::lock_guard lock(sh.mutex);
      sh.live -= to_start - i;
      break;
    }
  }
  // One reader per folder: waking every idle reader for each offer would
  // cost more processor time than the listings themselves.
  for (std::size_t i = 0; i < queued; ++i) sh.cv.notify_one();
}

void enqueue(const std::shared_ptr<ReadAhead::Shared>& shared,
             const std::vector<std::shared_ptr<Ahead>>& items) {
  std::size_t to_start = 0;
  std::vector<std::shared_ptr<Ahead>> dropped;
  {
    std::lock_guard lock(shared->mutex);
    if (shared->stop) return;
    to_start = queue_locked(*shared, items, dropped);
  }
  start_readers(shared, to_start, items.size());
}

// Whether the item's listing holds a folder.
bool has_folders(const Ahead& item) {
  if (!item.listing || !*item.listing) return false;
  return std::any_of((*item.listing)->begin(), (*item.listing)->end(), [](const auto& entry) {
    return entry.metadata && entry.metadata->is_dir;
  });
}

// The folders of `listing` the scanner will enter, as items to offer.
std::vector<std::shared_ptr<Ahead>> subfolders(const ReadAhead::Shared& sh, const Ahead& item) {
  std::vector<std::shared_ptr<Ahead>> found;
  if (!sh.enters || !item.listing || !*item.listing) return found;
  std::string parent;
  for (const auto& entry : **item.listing) {
    if (!entry.metadata || !entry.metadata->is_dir) continue;
    if (parent.empty()) {
      parent = item.place->path();
      if (!parent.empty() && parent.back() != '/') parent += '/';
    }
    if (sh.enters(parent + entry.name, *entry.metadata))
      found.push_back(std::make_shared<Ahead>(fs::Place::below(item.place, entry.name), nullptr));
  }
  return found;
}

// Gives back a place among the folders spare readers keep open, and wakes a
// reader that waits for one.
void release_held(ReadAhead::Shared& sh) {
  bool was_full = false;
  {
    std::lock_guard lock(sh.mutex);
    was_full = sh.held-- == kMaxHeldAhead;
  }
  if (was_full) sh.cv.notify_one();
}

// `folder`, kept in the place its reader took for it until the last copy
// goes, on whichever thread.
fs::OpenFolderPtr keep_counted(const std::shared_ptr<ReadAhead::Shared>& shared,
                               fs::OpenFolderPtr folder) {
  struct Counted {
    Counted(std::weak_ptr<ReadAhead::Shared> s, fs::OpenFolderPtr f)
        : shared(std::move(s)), folder(std::move(f)) {}
    ~Counted() {
      if (auto sh = shared.lock()) release_held(*sh);
    }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    std::weak_ptr<ReadAhead::Shared> shared;
    fs::OpenFolderPtr folder;
  };
  auto counted = std::make_shared<const Counted>(shared, std::move(folder));
  return fs::OpenFolderPtr(counted, counted->folder.get());
}

// The queue's mutex is shared by every spare reader and every offer: a
// reader takes it once to start a listing and once to hand it in.
void reader_main(const std::shared_ptr<ReadAhead::Shared>& sh) {
  auto waiting = std::make_shared<detail::Waiting>();
  detail::register_waiting(waiting);
  for (;;) {
    std::shared_ptr<Ahead> item;
    {
      std::unique_lock lock(sh->mutex);
      // A listing ahead may keep its folder open for the folders inside:
      // none starts while as many are kept as may be, so that every folder
      // listed ahead is opened from the one that listed it.
      sh->cv.wait(lock, [&] {
        return sh->stop || (!sh->queue.empty() && sh->outstanding < sh->max_outstanding &&
                            sh->held < kMaxHeldAhead);
      });
      if (sh->stop) {
        --sh->live;
        return;
      }
      item = std::move(sh->queue.back());
      sh->queue.pop_back();
      // Claimed by its scanning thread meanwhile, or no longer wanted.
      if (item->state.load(std::memory_order_relaxed) != Offered || !sh->active()) continue;
      // Its start, and its entry among the waited-for listings, are in place
      // before its scanning thread can see it started; whoever gives the
      // listing up clears the entry.
      const auto now = Clock::now();
      {
        std::lock_guard cell(waiting->mutex);
        waiting->place = item->place;
        waiting->start = now;
      }
      item->waiting = waiting;
      item->start.store(now.time_since_epoch().count(), std::memory_order_relaxed);
      std::uint32_t expected = Offered;
      if (!item->state.compare_exchange_strong(expected, Started, std::memory_order_acq_rel)) {
        std::lock_guard cell(waiting->mutex);
        waiting->place.reset();
        continue;
      }
      ++sh->outstanding;
      sh->started.push_back(item);
      sh->held_peak = std::max(sh->held_peak, ++sh->held);
    }

    item->measured = sh->measure_next();
    const std::uint64_t switches = item->measured ? detail::voluntary_switches() : 0;
    const std::uint64_t listings = fs::standard_listings_on_this_thread();
    fs::OpenFolderPtr folder;
    try {
      // Kept open for the subfolders it offers, if any.
      auto listed = sh->fs->list(item->place, item->from.get(), static_cast<bool>(sh->enters));
      item->from.reset();
      if (listed) {
        folder = std::move(listed->folder);
        item->listing.emplace(std::move(listed->entries));
      } else {
        item->listing.emplace(std::unexpected(std::move(listed.error())));
      }
    } catch (...) {
      item->from.reset();
      item->panic = std::current_exception();
    }
    sh->standard_listings.fetch_add(fs::standard_listings_on_this_thread() - listings,
                                    std::memory_order_relaxed);
    item->blocked = item->measured && detail::voluntary_switches() != switches;
    {
      std::lock_guard cell(waiting->mutex);
      waiting->place.reset();
    }
    // The listing's own subfolders are offered at once: the device gets the
    // next requests without waiting for a worker to reach this folder.
    const bool offering = sh->active();
    if (offering) {
      try {
        item->children = subfolders(*sh, *item);
      } catch (...) {
        item->children.clear();  // then they are offered by their worker
      }
    }
    // Kept open for the folders inside, which are listed from it: while one
    // of those offered waits for its listing, or, where none were offered,
    // until its worker has listed them.
    if (folder && !item->children.empty()) {
      const auto kept = keep_counted(sh, std::move(folder));
      for (auto& child : item->children) child->from = kept;
    } else if (folder && !offering && has_folders(*item)) {
      item->folder = keep_counted(sh, std::move(folder));
    } else {
      folder.reset();
      release_held(*sh);
    }
    // Queued while the item is still this reader's: once Done, its fields
    // belong to its worker.
    std::size_t to_start = 0;
    std::size_t queued = 0;
    std::vector<std::shared_ptr<Ahead>> dropped;
    {
      std::lock_guard lock(sh->mutex);
      sh->forget_started(item.get());
      if (!sh->stop && !item->children.empty()) {
        to_start = queue_locked(*sh, item->children, dropped);
        queued = item->children.size();
      }
    }
    std::uint32_t expected = Started;
    const bool done =
        item->state.compare_exchange_strong(expected, Done, std::memory_order_seq_cst);
    if (done && item->owner_sleeping.load(std::memory_order_seq_cst))
      detail::futex_wake(item->state);
    start_readers(sh, to_start, queued);
    if (!done) {
      // Given up on: the count of this reader among the stuck ones is given
      // back, and the reader ends, as an abandoned folder-reader does.
      sh->readers_of_owner->stuck.fetch_sub(1, std::memory_order_acq_rel);
      return;
    }
  }
}

}  // namespace

ReadAhead::ReadAhead(ReadersPtr owner, std::shared_ptr<const fs::FileSystem> fs,
                     std::size_t readers, Enters enters)
    : shared_(std::make_shared<Shared>()) {
  shared_->readers_of_owner = std::move(owner);
  shared_->fs = std::move(fs);
  shared_->enters = std::move(enters);
  shared_->readers = readers;
  shared_->max_outstanding = kOutstandingPerReader * readers;
}

ReadAhead::~ReadAhead() {
  std::vector<std::shared_ptr<Ahead>> running;
  // Let go with the mutex released, as queue_locked's dropped offers.
  std::deque<std::shared_ptr<Ahead>> queued;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stop = true;
    queued.swap(shared_->queue);
    running.swap(shared_->started);
  }
  shared_->cv.notify_all();
  std::size_t given_up = 0;
  for (const auto& item : running)
    if (shared_->abandon(*item)) ++given_up;
  std::lock_guard lock(shared_->mutex);
  shared_->live -= given_up;
}

bool ReadAhead::active() const { return shared_->active(); }

std::uint64_t ReadAhead::listed_ahead() const {
  return shared_->listed_ahead.load(std::memory_order_relaxed);
}

std::uint64_t ReadAhead::blocked_listings() const {
  return shared_->blocked.load(std::memory_order_relaxed);
}

std::uint64_t ReadAhead::standard_listings() const {
  return shared_->standard_listings.load(std::memory_order_relaxed);
}

std::size_t ReadAhead::held_peak() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->held_peak;
}

std::vector<std::shared_ptr<Ahead>> ReadAhead::offer(std::vector<fs::PlacePtr> places,
                                                     fs::OpenFolderPtr parent) {
  std::vector<std::shared_ptr<Ahead>> items;
  if (shared_->readers == 0 || places.empty() || !shared_->active()) return items;
  items.reserve(places.size());
  for (auto& place : places) items.push_back(std::make_shared<Ahead>(std::move(place), parent));
  enqueue(shared_, items);
  return items;
}

std::vector<std::shared_ptr<Ahead>> ReadAhead::take_children(Ahead& ahead) {
  return std::exchange(ahead.children, {});
}

const fs::PlacePtr& ReadAhead::place_of(const Ahead& ahead) { return ahead.place; }

Listing ReadAhead::list(const std::string& path, Ahead* ahead, std::chrono::milliseconds limit,
                        const std::atomic<bool>& cancel, std::chrono::milliseconds slice) {
  auto answer = list(fs::Place::top(path), nullptr, false, ahead, limit, cancel, slice);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return std::move(answer->entries);
}

Answer ReadAhead::list(const fs::PlacePtr& place, fs::OpenFolderPtr from, bool keep, Ahead* ahead,
                       std::chrono::milliseconds limit, const std::atomic<bool>& cancel,
                       std::chrono::milliseconds slice) {
  Shared& sh = *shared_;
  std::uint32_t s = Offered;
  if (!ahead || ahead->state.compare_exchange_strong(s, Claimed, std::memory_order_acq_rel)) {
    // From the folder that listed it, where the offer kept that open.
    if (ahead && ahead->from) from = std::move(ahead->from);
    // Past that many stuck folder-readers, listings run on this thread
    // without a limit rather than leave more threads hanging.
    if (sh.readers_of_owner->saturated()) {
      const std::uint64_t listings = fs::standard_listings_on_this_thread();
      auto listing = sh.fs->list(place, from.get(), keep);
      sh.standard_listings.fetch_add(fs::standard_listings_on_this_thread() - listings,
                                     std::memory_order_relaxed);
      return listing;
    }
    const bool measure = sh.measure_next();
    bool waited = false;
    std::uint64_t listed = 0;
    auto listing = timed_read::list(sh.readers_of_owner, sh.fs, place, std::move(from), keep, limit,
                                    cancel, slice, measure ? &waited : nullptr, &listed);
    sh.standard_listings.fetch_add(listed, std::memory_order_relaxed);
    if (!listing && listing.error().is_kind(err::Kind::TimedOut))
      sh.hung.store(true, std::memory_order_relaxed);
    else if (measure && (listing || !listing.error().is_cancelled()))
      sh.note(waited);
    return listing;
  }

  // A spare reader has it. As in read_dir, the reader always gets one wait
  // before a cancel or the deadline can give it up.
  Ahead& item = *ahead;
  const auto deadline =
      Clock::time_point(Clock::duration(item.start.load(std::memory_order_relaxed))) + limit;
  bool waited = false;
  for (;;) {
    if (item.state.load(std::memory_order_acquire) == Done) {
      item.state.store(Taken, std::memory_order_relaxed);
      sh.release_outstanding();
      sh.listed_ahead.fetch_add(1, std::memory_order_relaxed);
      if (item.measured) sh.note(item.blocked);
      if (item.panic) std::rethrow_exception(std::exchange(item.panic, nullptr));
      Listing answer = std::move(*item.listing);
      item.listing.reset();
      if (!answer) return std::unexpected(std::move(answer.error()));
      return fs::Listing{std::move(*answer), std::move(item.folder)};
    }
    auto now = Clock::now();
    bool cancelled = waited && cancel.load(std::memory_order_relaxed);
    if (cancelled || (waited && now >= deadline)) {
      if (!sh.abandon(item)) continue;  // the answer came just now
      {
        std::lock_guard lock(sh.mutex);
        --sh.live;
        sh.forget_started(&item);
      }
      sh.release_outstanding();
      if (cancelled) return std::unexpected(err::Error::cancelled());
      sh.hung.store(true, std::memory_order_relaxed);
      return std::unexpected(
          err::Error::io(err::Kind::TimedOut, timed_out_message(limit)));
    }
    auto left = std::max<std::chrono::nanoseconds>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now),
        std::chrono::nanoseconds::zero());
    // Listings ahead are waited for only while they wait for the device:
    // no spinning.
    detail::await_change(item.state, Started, item.owner_sleeping,
                         std::min<std::chrono::nanoseconds>(left, slice), false);
    waited = true;
  }
}

}  // namespace timed_read
