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
  wake.notify_all();
}

// Turns `pump` until `done` (checked under `mutex`) holds or the limit
// passes; answers whether it holds.
bool pump_until(std::mutex& mutex, const std::function<bool()>& done,
                const std::function<void()>& pump, std::optional<std::chrono::milliseconds> limit) {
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

TaskPool::TaskPool(std::size_t workers, std::string name) : name_(std::move(name)) {
  if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
  threads_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    threads_.emplace_back([this] {
      util::set_thread_name(name_);
      work();
    });
  }
}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void TaskPool::spawn(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void TaskPool::stop(const std::function<void()>& pump,
                    std::optional<std::chrono::milliseconds> limit) {
  close_queue(mutex_, stopping_, queue_, wake_);
  const bool all_exited =
      pump_until(mutex_, [&] { return exited_ == threads_.size(); }, pump, limit);
  for (auto& t : threads_) {
    if (all_exited) {
      t.join();
    } else {
      t.detach();
    }
  }
  threads_.clear();
  exited_ = 0;
}

void TaskPool::work() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) {
        ++exited_;
        return;
      }
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    run_guarded(job, "task");
  }
}

BlockingPool::BlockingPool(std::size_t max_threads) : max_threads_(max_threads) {}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  if (!abandoned_) done_.wait(lock, [&] { return threads_ == 0; });
}

void BlockingPool::stop(const std::function<void()>& pump,
                        std::optional<std::chrono::milliseconds> limit) {
  close_queue(mutex_, stopping_, queue_, wake_);
  if (!pump_until(mutex_, [&] { return threads_ == 0; }, pump, limit)) {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
  }
}

void BlockingPool::spawn(Job job) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  queue_.push_back(std::move(job));
  if (idle_ > 0 || threads_ >= max_threads_) {
    wake_.notify_one();
    return;
  }
  ++threads_;
  try {
    std::thread([this] {
      util::set_thread_name("quillmere-block");
      work();
    }).detach();
  } catch (const std::system_error&) {
    // No new thread: the job waits for one already running, and the count
    // stays true so that stopping does not wait for a thread that never was.
    --threads_;
  }
}

void BlockingPool::work() {
  using namespace std::chrono_literals;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      Job job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      run_guarded(job, "blocking");
      job = nullptr;
      lock.lock();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    const bool woke = wake_.wait_for(lock, 10s, [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (!woke) break;  // idle too long
  }
  --threads_;
  done_.notify_all();
}

void set_main_thread() { main_thread_id = std::this_thread::get_id(); }

bool on_main_thread() { return main_thread_id.load() == std::this_thread::get_id(); }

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
