// The shell's task runtime: a fixed pool of workers on which command bodies
// run, a blocking pool that grows for long waits, and posting work to the
// main (GTK) thread with or without waiting for its answer.
//
// Jobs never let an exception out: a throwing job is logged and dropped, so a
// fault in one command cannot take a worker down.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace shell {

using Job = std::function<void()>;

class TaskPool {
 public:
  // `workers` 0 means one per processor (at least 2).
  explicit TaskPool(std::size_t workers = 0, std::string name = "quillmere-task");
  ~TaskPool();  // finishes queued jobs, then joins
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void spawn(Job job);
  std::size_t size() const { return threads_.size(); }

  // Drops the jobs not yet started and waits for the running ones, calling
  // `pump` meanwhile (the App passes one that runs the main loop, so a job
  // waiting for the main thread cannot hang the exit). Later spawns are dropped.
  // With a limit, workers still busy when it passes are left to the process's
  // end (detached) instead of being waited for: a body blocked on a prompt or
  // a long measurement must not hold the exit.
  void stop(const std::function<void()>& pump,
            std::optional<std::chrono::milliseconds> limit = std::nullopt);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::size_t exited_ = 0;
  std::string name_;
  std::vector<std::thread> threads_;
};

// Threads for work that blocks (network requests): started on demand up to
// `max_threads`, idle ones end after a while.
class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads = 64);
  ~BlockingPool();  // waits for running and queued jobs
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void spawn(Job job);
  // As TaskPool::stop.
  void stop(const std::function<void()>& pump,
            std::optional<std::chrono::milliseconds> limit = std::nullopt);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::deque<Job> queue_;
  std::size_t max_threads_;
  std::size_t threads_ = 0, idle_ = 0;
  bool stopping_ = false;
  bool abandoned_ = false;  // stop() gave up waiting; the destructor does too
};

// Runs `job` on the main thread's loop, after the jobs posted before it.
void post_to_main(Job job);
// True on the thread that runs the GTK main loop.
bool on_main_thread();
// Marks the calling thread as the main thread (done by the shell at start).
void set_main_thread();

// Runs `fn` on the main thread and waits for its answer. Called on the main
// thread itself it runs `fn` at once (waiting would dead-lock).
template <typename F>
auto run_on_main(F fn) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (on_main_thread()) return fn();
  auto promise = std::make_shared<std::promise<R>>();
  auto answer = promise->get_future();
  post_to_main([promise, fn = std::move(fn)]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        promise->set_value();
      } else {
        promise->set_value(fn());
      }
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  return answer.get();
}

}  // namespace shell
