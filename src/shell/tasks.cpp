/*
 * Runs jobs off and on the main thread. The task pool has a fixed set of workers draining one
 * shared queue. The blocking pool starts threads on demand, up to a maximum, and each thread
 * retires after 10 s without work. post_to_main hands jobs to the GLib main loop as idle sources.
 * Each pool's state lives in a shared State that its threads also hold, so a detached thread never
 * outlives it. Shutdown calls stop(), which drops jobs not yet started and pumps the caller's loop
 * until the threads finish or the limit passes; the destructors run after that.
 */
#include "shell/tasks.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <system_error>
#include <thread>

#include <glib.h>

#include "util/handoff.h"
#include "util/log.h"
#include "util/panic.h"
#include "util/thread.h"

namespace shell {
namespace {

// A default-constructed id matches no thread, so on_main_thread answers false until
// set_main_thread has run.
std::atomic<std::thread::id> main_thread_id{};

void run_guarded(Job& job, const char* where) { util::run_guarded(where, job); }

// Marks the pool stopping and drops the jobs not yet started; they are
// destroyed on the caller's thread, outside the lock.
void close_queue(std::mutex& mutex, bool& stopping, std::deque<Job>& queue,
                 std::condition_variable& wake) {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex);
    stopping = true;
    dropped.swap(queue);
  }
  // Waking every waiter lets idle workers see `stopping` and exit.
  wake.notify_all();
}

// Turns `pump` until `done` (checked under `mutex`) holds or the limit
// passes; answers whether it holds.
bool pump_until(std::mutex& mutex, const std::function<bool()>& done,
                const std::function<void()>& pump, std::optional<std::chrono::milliseconds> limit) {
  // With no limit the deadline is never consulted and the loop runs until done. With a limit of 0
  // done is checked once, and false is returned without pumping.
  const auto deadline = std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds(0));
  for (;;) {
    {
      std::lock_guard lock(mutex);
      if (done()) return true;
    }
    if (limit && std::chrono::steady_clock::now() >= deadline) return false;
    pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

struct TaskPool::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> queue;
  bool stopping = false;
  std::size_t exited = 0;
};

TaskPool::TaskPool(std::size_t workers, std::string name) : state_(std::make_shared<State>()) {
  // A count of 0 means one worker per processor, but at least 2, since hardware_concurrency may
  // report 0.
  if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
  threads_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    threads_.emplace_back([state = state_, name] {
      util::set_thread_name(name);
      work(*state);
    });
  }
}

// The queue is not cleared here, so workers still run any queued jobs before exiting. After stop()
// the list of threads is empty and the join loop does nothing.
TaskPool::~TaskPool() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  for (auto& t : threads_) t.join();
}

void TaskPool::spawn(Job job) {
  {
    std::lock_guard lock(state_->mutex);
    // A job spawned after stopping is dropped and destroyed on the caller's thread.
    if (state_->stopping) return;
    state_->queue.push_back(std::move(job));
  }
  state_->wake.notify_one();
}

void TaskPool::stop(const std::function<void()>& pump,
                    std::optional<std::chrono::milliseconds> limit) {
  State& s = *state_;
  close_queue(s.mutex, s.stopping, s.queue, s.wake);
  const std::size_t workers = threads_.size();
  // Every worker counts itself in `exited`. If they have not all exited when the limit passes,
  // they are detached rather than joined, so the caller is not blocked.
  const bool all_exited = pump_until(s.mutex, [&] { return s.exited == workers; }, pump, limit);
  for (auto& t : threads_) {
    if (all_exited) {
      t.join();
    } else {
      t.detach();
    }
  }
  threads_.clear();
}

void TaskPool::work(State& s) {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(s.mutex);
      s.wake.wait(lock, [&] { return s.stopping || !s.queue.empty(); });
      // A worker leaves only once the queue is empty, so while stopping it still runs whatever
      // remains queued.
      if (s.queue.empty()) {
        ++s.exited;
        return;
      }
      job = std::move(s.queue.front());
      s.queue.pop_front();
    }
    run_guarded(job, "task");
  }
}

struct BlockingPool::State {
  explicit State(std::size_t max) : max_threads(max) {}
  std::mutex mutex;
  std::condition_variable wake, done;
  std::deque<Job> queue;
  std::size_t max_threads;
  std::size_t threads = 0, idle = 0;
  bool stopping = false;
  bool abandoned = false;  // stop() gave up waiting; the destructor does too
};

BlockingPool::BlockingPool(std::size_t max_threads)
    : state_(std::make_shared<State>(max_threads)) {}

BlockingPool::~BlockingPool() {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  s.stopping = true;
  s.wake.notify_all();
  // Once stop() has given up, waiting here could block forever on a thread still inside its job,
  // so the destructor returns at once.
  if (!s.abandoned) s.done.wait(lock, [&] { return s.threads == 0; });
}

void BlockingPool::stop(const std::function<void()>& pump,
                        std::optional<std::chrono::milliseconds> limit) {
  State& s = *state_;
  close_queue(s.mutex, s.stopping, s.queue, s.wake);
  if (!pump_until(s.mutex, [&] { return s.threads == 0; }, pump, limit)) {
    std::lock_guard lock(s.mutex);
    s.abandoned = true;
  }
}

void BlockingPool::spawn(Job job) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (s.stopping) return;
  s.queue.push_back(std::move(job));
  // When a thread is idle, or the cap is reached, the job waits in the queue: with a maximum of 4
  // and 4 busy threads, a fifth job waits for one of them.
  if (s.idle > 0 || s.threads >= s.max_threads) {
    s.wake.notify_one();
    return;
  }
  ++s.threads;
  try {
    std::thread([state = state_] {
      util::set_thread_name("quillmere-block");
      work(*state);
    }).detach();
  } catch (const std::system_error&) {
    // No new thread: the job waits for one already running, and the count
    // stays true so that stopping does not wait for a thread that never was.
    --s.threads;
  }
}

void BlockingPool::work(State& s) {
  using namespace std::chrono_literals;
  std::unique_lock lock(s.mutex);
  for (;;) {
    if (!s.queue.empty()) {
      Job job = std::move(s.queue.front());
      s.queue.pop_front();
      lock.unlock();
      run_guarded(job, "blocking");
      // The job, and whatever it captured, is destroyed before the lock is taken again.
      job = nullptr;
      lock.lock();
      continue;
    }
    if (s.stopping) break;
    ++s.idle;
    // woke is false only when 10 s passed with neither work nor stopping, and the thread then
    // retires.
    const bool woke = s.wake.wait_for(lock, 10s, [&] { return s.stopping || !s.queue.empty(); });
    --s.idle;
    if (!woke) break;  // idle too long
  }
  --s.threads;
  // Wakes the destructor, which waits for the thread count to reach 0.
  s.done.notify_all();
}

void set_main_thread() { main_thread_id = std::this_thread::get_id(); }

bool on_main_thread() { return main_thread_id.load() == std::this_thread::get_id(); }

// The idle source owns the box. It runs the job once and returns REMOVE, after which the destroy
// notify deletes it; a source removed without running is deleted the same way.
void post_to_main(Job job) {
  auto* boxed = new Job(std::move(job));  // owned by the idle source below
  // GLib's source queue is not built with ThreadSanitizer; the job's hand-off
  // to the main thread is marked for it.
  util::handoff_release(boxed);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        util::handoff_acquire(data);
        run_guarded(*static_cast<Job*>(data), "main-thread");
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) {
        util::handoff_acquire(data);
        delete static_cast<Job*>(data);
      });
}

}  // namespace shell
