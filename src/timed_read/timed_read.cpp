#include "timed_read/timed_read.h"

#include <sched.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "timed_read/wait.h"
#include "util/log.h"
#include "util/thread.h"
#include "util/within.h"

namespace timed_read {
namespace {

// Spinning pays only while every owner and its folder-reader can have a
// processor to itself: otherwise the watching side takes the processor the
// other one needs.
bool may_spin(const Readers& readers) {
  static const int cpus = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return 2 * readers.owners.load(std::memory_order_relaxed) <= cpus;
}

using namespace detail;
using Listing = err::Result<fs::Listing>;
using Status = err::Result<fs::Metadata>;
using Resolved = err::Result<std::string>;

// What a folder-reader does with a job's path.
enum class Job { Listing, Status, LinkStatus, Resolve };

// The hand-off cell between one owner and its folder-reader. The owner posts
// a job, the reader answers it; both sleep on the state word with a futex,
// so a listing costs two wake-ups and no allocation of a thread.
enum State : std::uint32_t {
  Idle = 0,       // no job
  Posted = 1,     // a job waits for (or is in) the reader
  Done = 2,       // the answer is ready for the owner
  Closed = 3,     // the owner is gone; the reader ends
  Abandoned = 4,  // the owner gave up on the job in progress
};

struct Cell {
  explicit Cell(ReadersPtr r) : readers(std::move(r)) {}

  std::atomic<std::uint32_t> state{Idle};
  // Whether each side is (about to be) asleep on `state`; a side that changes
  // the state makes the wake-up call only then.
  std::atomic<bool> owner_sleeping{false};
  std::atomic<bool> reader_sleeping{false};
  // The job, written by the owner before Posted; `readers` is the owner's
  // count this reader is in.
  ReadersPtr readers;
  std::shared_ptr<const fs::FileSystem> fs;
  fs::PlacePtr place;
  fs::OpenFolderPtr from;  // a listing's parent folder, when kept open
  bool keep = false;       // a listing keeps its folder open
  Job job = Job::Listing;
  bool measure = false;  // tell whether the job slept
  int processor = -1;    // run the job on this processor; -1: anywhere
  // The answer, written by the reader before Done.
  std::optional<Listing> listing;
  std::optional<Status> status;  // Status and LinkStatus
  std::optional<Resolved> resolved;
  std::exception_ptr panic;
  bool blocked = false;  // the reader slept during the job
  // The job's claim on its path, let go by the reader once the job returned
  // (none for a listing).
  std::shared_ptr<util::HangClaim> claim;
  std::uint64_t listed = 0;  // standard listings the job took
};

// Keeps a reader on one processor, or lets it go back to the ones it started
// with.
class Placement {
 public:
  Placement() { anywhere_ok_ = ::sched_getaffinity(0, sizeof anywhere_, &anywhere_) == 0; }

  void move_to(int processor) {
    if (processor == held_) return;
    // A failure (a processor taken out of this process's set meanwhile)
    // only costs the speed-up; the job runs wherever the reader is.
    if (processor >= 0 && processor < CPU_SETSIZE) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(processor, &one);
      ::sched_setaffinity(0, sizeof one, &one);
    } else if (anywhere_ok_) {
      ::sched_setaffinity(0, sizeof anywhere_, &anywhere_);
    }
    held_ = processor;
  }

  bool held() const { return held_ >= 0; }

 private:
  cpu_set_t anywhere_{};
  bool anywhere_ok_ = false;
  int held_ = -1;
};

void reader_main(const std::shared_ptr<Cell>& cell) {
  Placement placement;
  // The owner moves the cell to another count only while this reader is
  // idle: the reader reads the field once per job, after Posted.
  ReadersPtr readers = cell->readers;
  for (;;) {
    std::uint32_t s = cell->state.load(std::memory_order_acquire);
    while (s == Idle || s == Done) {
      // Held beside its owner, a spinning reader would only keep the owner
      // from its processor.
      await_change(cell->state, s, cell->reader_sleeping, std::nullopt,
                   !placement.held() && may_spin(*readers));
      s = cell->state.load(std::memory_order_acquire);
    }
    if (s != Posted) break;  // closed
    readers = cell->readers;
    placement.move_to(cell->processor);
    auto fs = std::move(cell->fs);
    auto place = std::move(cell->place);
    auto from = std::move(cell->from);
    // Reading the switch count costs about a microsecond, as much as a
    // small listing: only when asked.
    const bool measure = cell->measure;
    const std::uint64_t switches = measure ? voluntary_switches() : 0;
    const std::uint64_t listings = fs::standard_listings_on_this_thread();
    auto claim = std::move(cell->claim);
    if (claim) claim->made_here();
    try {
      switch (cell->job) {
        case Job::Listing: cell->listing.emplace(fs->list(place, from.get(), cell->keep)); break;
        // The other jobs name their path in full.
        case Job::Status: cell->status.emplace(fs->metadata(place->name())); break;
        case Job::LinkStatus: cell->status.emplace(fs->symlink_metadata(place->name())); break;
        case Job::Resolve: cell->resolved.emplace(fs->canonicalize(place->name())); break;
      }
    } catch (...) {
      cell->panic = std::current_exception();
    }
    cell->blocked = measure && voluntary_switches() != switches;
    cell->listed = fs::standard_listings_on_this_thread() - listings;
    fs.reset();
    from.reset();
    claim.reset();
    std::uint32_t expected = Posted;
    if (!cell->state.compare_exchange_strong(expected, Done, std::memory_order_seq_cst)) break;
    if (cell->owner_sleeping.load(std::memory_order_seq_cst)) futex_wake(cell->state);
  }
  // An abandoned reader gives its count back once its listing finally returned.
  if (cell->state.load(std::memory_order_acquire) == Abandoned)
    readers->stuck.fetch_sub(1, std::memory_order_acq_rel);
}

// One listing thread's folder-reader, seen from the owner.
class Helper {
 public:
  static err::Result<std::unique_ptr<Helper>> start(const ReadersPtr& readers) {
    auto cell = std::make_shared<Cell>(readers);
    if (auto started = util::start_detached("folder-reader", 0, [cell] { reader_main(cell); });
        !started)
      return std::unexpected(std::move(started.error()));
    auto helper = std::unique_ptr<Helper>(new Helper(std::move(cell)));
    register_waiting(helper->waiting_);
    return helper;
  }

  ~Helper() {
    if (!abandoned_) {
      cell_->readers->owners.fetch_sub(1, std::memory_order_relaxed);
      publish(cell_->state, Closed, cell_->reader_sleeping);
    }
  }

  Cell& cell() { return *cell_; }

  // Moves this reader into the count of `readers`, the owner of the job
  // about to be posted; the reader is idle, so nothing reads the field.
  void count_in(const ReadersPtr& readers) {
    if (cell_->readers == readers) return;
    readers->owners.fetch_add(1, std::memory_order_relaxed);
    cell_->readers->owners.fetch_sub(1, std::memory_order_relaxed);
    cell_->readers = readers;
  }
  Waiting& waiting() { return *waiting_; }

  // Gives the job in progress up. False when its answer arrived meanwhile.
  bool abandon() {
    // Counted first, so the reader's give-back can never come before it.
    Readers& readers = *cell_->readers;
    readers.stuck.fetch_add(1, std::memory_order_acq_rel);
    std::uint32_t expected = Posted;
    if (!cell_->state.compare_exchange_strong(expected, Abandoned, std::memory_order_acq_rel)) {
      readers.stuck.fetch_sub(1, std::memory_order_acq_rel);
      return false;
    }
    abandoned_ = true;
    readers.owners.fetch_sub(1, std::memory_order_relaxed);
    return true;
  }

 private:
  explicit Helper(std::shared_ptr<Cell> cell)
      : cell_(std::move(cell)), waiting_(std::make_shared<Waiting>()) {
    cell_->readers->owners.fetch_add(1, std::memory_order_relaxed);
  }

  std::shared_ptr<Cell> cell_;
  std::shared_ptr<Waiting> waiting_;
  bool abandoned_ = false;
};

thread_local std::unique_ptr<Helper> HELPER;

// Holds the calling thread on its processor while it waits for a quick job
// run beside it. Otherwise the reader's wake-up of a sleeping owner lets the
// scheduler move the owner to an idle processor, and the next job moves the
// reader after it: on a quiet virtual machine each of those moves is a
// wake-up of an idle processor, which costs tens of microseconds.
class HeldHere {
 public:
  explicit HeldHere(int processor) {
    if (processor < 0 || processor >= CPU_SETSIZE) return;
    if (::sched_getaffinity(0, sizeof before_, &before_) != 0) return;
    if (CPU_COUNT(&before_) == 1) return;  // held already, by whoever set it
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(processor, &one);
    held_ = ::sched_setaffinity(0, sizeof one, &one) == 0;
  }
  ~HeldHere() {
    if (held_) ::sched_setaffinity(0, sizeof before_, &before_);
  }
  HeldHere(const HeldHere&) = delete;
  HeldHere& operator=(const HeldHere&) = delete;

 private:
  cpu_set_t before_{};
  bool held_ = false;
};

template <typename Answer>
Answer take_answer(Cell& cell, std::optional<Answer> Cell::*slot, bool* blocked,
                   std::uint64_t* listed) {
  if (blocked) *blocked = cell.blocked;
  if (listed) *listed += cell.listed;
  std::exception_ptr panic = std::exchange(cell.panic, nullptr);
  std::optional<Answer> answer = std::exchange(cell.*slot, std::nullopt);
  cell.state.store(Idle, std::memory_order_release);
  if (panic) std::rethrow_exception(panic);
  return std::move(*answer);
}

// Hands one job to this thread's folder-reader and waits for its answer in
// slices, giving up at the deadline or on cancel.
template <typename Answer>
Answer run_job(const ReadersPtr& readers, const std::shared_ptr<const fs::FileSystem>& fs,
               const fs::PlacePtr& place, Job job, std::optional<Answer> Cell::*slot,
               std::string_view what, std::chrono::milliseconds limit,
               const std::atomic<bool>& cancel, std::chrono::milliseconds slice, bool* blocked,
               std::uint64_t* listed = nullptr, fs::OpenFolderPtr from = nullptr,
               bool keep = false) {
  const auto begun = Clock::now();
  const auto deadline = begun + limit;
  // A status or a resolution is what a command asks of one path, and a
  // burst of commands asks it again and again: one reader at a time per
  // path, as for every other call that may hang. A scan lists each folder
  // once; its listings are bounded by their owner's count instead.
  std::shared_ptr<util::HangClaim> claim;
  if (job != Job::Listing) {
    auto taken =
        util::HangClaim::take(fmt::format("{} {}", what, place->name()), limit, deadline, &cancel);
    if (!taken) return std::unexpected(std::move(taken.error()));
    claim = std::move(*taken);
  }
  if (!HELPER) {
    auto made = Helper::start(readers);
    if (!made) return std::unexpected(std::move(made.error()));
    HELPER = std::move(*made);
  }
  Helper& helper = *HELPER;
  helper.count_in(readers);
  Cell& cell = helper.cell();
  cell.fs = fs;
  cell.place = place;
  cell.from = std::move(from);
  cell.keep = keep;
  cell.job = job;
  cell.claim = claim;
  cell.measure = blocked != nullptr;
  // A status read or a resolution takes microseconds while its owner waits
  // idle: run on the owner's processor, so each hand-off is a switch between
  // two threads there instead of a wake-up of another processor, which
  // costs tens of microseconds on a virtual machine. Listings keep the
  // scheduler's placement: a scan spreads them over its workers.
  const bool beside = job == Job::LinkStatus || job == Job::Resolve || job == Job::Status;
  cell.processor = beside ? ::sched_getcpu() : -1;
  const HeldHere held(cell.processor);
  publish(cell.state, Posted, cell.reader_sleeping);

  const auto start = Clock::now();
  {
    std::lock_guard lock(helper.waiting().mutex);
    helper.waiting().place = place;
    helper.waiting().start = start;
  }
  auto clear_waiting = [&] {
    std::lock_guard lock(helper.waiting().mutex);
    helper.waiting().place.reset();
  };

  // The reader always gets one wait before cancel or the deadline can
  // abandon it, so a cancel that arrives just now does not throw away an
  // answer that is about to come.
  bool waited = false;
  for (;;) {
    if (cell.state.load(std::memory_order_acquire) == Done) {
      clear_waiting();
      return take_answer(cell, slot, blocked, listed);
    }
    auto now = Clock::now();
    bool cancelled = waited && cancel.load(std::memory_order_relaxed);
    if (cancelled || (waited && now >= deadline)) {
      if (!helper.abandon()) continue;  // the answer came just now
      if (claim) claim->give_up();
      // Dropping the helper closes nothing the stuck reader still needs; its
      // waiting cell disappears from the list on the next clean-up.
      HELPER.reset();
      if (cancelled) return std::unexpected(err::Error::cancelled());
      return std::unexpected(err::Error::io(err::Kind::TimedOut, util::took_longer(what, limit)));
    }
    auto left = std::max<std::chrono::nanoseconds>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now),
        std::chrono::nanoseconds::zero());
    await_change(cell.state, Posted, cell.owner_sleeping,
                 std::min<std::chrono::nanoseconds>(left, slice),
                 cell.processor < 0 && may_spin(*readers));
    waited = true;
  }
}

}  // namespace

std::string timed_out_message(std::chrono::milliseconds limit) {
  return util::took_longer("listing the folder", limit);
}

err::Result<std::vector<fs::DirEntry>> read_dir(
    const ReadersPtr& readers, const std::shared_ptr<const fs::FileSystem>& fs,
    const std::string& path, std::chrono::milliseconds limit, const std::atomic<bool>& cancel,
    std::chrono::milliseconds slice, bool* blocked, std::uint64_t* listed) {
  auto answer = list(readers, fs, fs::Place::top(path), nullptr, false, limit, cancel, slice,
                     blocked, listed);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return std::move(answer->entries);
}

err::Result<fs::Listing> list(const ReadersPtr& readers,
                              const std::shared_ptr<const fs::FileSystem>& fs,
                              const fs::PlacePtr& place, fs::OpenFolderPtr from, bool keep,
                              std::chrono::milliseconds limit, const std::atomic<bool>& cancel,
                              std::chrono::milliseconds slice, bool* blocked,
                              std::uint64_t* listed) {
  return run_job(readers, fs, place, Job::Listing, &Cell::listing, "listing the folder", limit,
                 cancel, slice, blocked, listed, std::move(from), keep);
}

err::Result<fs::Metadata> metadata(const ReadersPtr& readers,
                                   const std::shared_ptr<const fs::FileSystem>& fs,
                                   const std::string& path, std::chrono::milliseconds limit,
                                   const std::atomic<bool>& cancel,
                                   std::chrono::milliseconds slice) {
  return run_job(readers, fs, fs::Place::top(path), Job::Status, &Cell::status, "reading the folder's status",
                 limit, cancel, slice, nullptr);
}

err::Result<fs::Metadata> symlink_metadata(const ReadersPtr& readers,
                                           const std::shared_ptr<const fs::FileSystem>& fs,
                                           const std::string& path, std::chrono::milliseconds limit,
                                           const std::atomic<bool>& cancel,
                                           std::chrono::milliseconds slice) {
  return run_job(readers, fs, fs::Place::top(path), Job::LinkStatus, &Cell::status, "reading the item's status",
                 limit, cancel, slice, nullptr);
}

err::Result<std::string> canonicalize(const ReadersPtr& readers,
                                      const std::shared_ptr<const fs::FileSystem>& fs,
                                      const std::string& path, std::chrono::milliseconds limit,
                                      const std::atomic<bool>& cancel,
                                      std::chrono::milliseconds slice) {
  return run_job(readers, fs, fs::Place::top(path), Job::Resolve, &Cell::resolved, "resolving the folder", limit,
                 cancel, slice, nullptr);
}

std::optional<OldestRead> oldest_read() {
  auto oldest = oldest_waiting();
  if (!oldest) return std::nullopt;
  return OldestRead{oldest->first, Clock::now() - oldest->second};
}

}  // namespace timed_read
