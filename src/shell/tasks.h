// The shell's task runtime: a fixed pool of workers on which command bodies
// run, a blocking pool that grows for long waits, and posting work to the
// main (GTK) thread with or without waiting for its answer.
//
// Jobs never let an exception out: a throwing job is logged and dropped, so a
// fault in one command cannot take a worker down.
//
// A worker left behind by a stop with a limit keeps the pool's queue and
// lock alive by itself: it may finish after the pool, and its owner, are gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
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
  struct State;
  static void work(State& state);

  std::shared_ptr<State> state_;  // shared with every worker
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
  struct State;
  static void work(State& state);

  std::shared_ptr<State> state_;  // shared with every thread
};

// Runs `job` on the main thread's loop, after the jobs posted before it. The
// job is destroyed there too, run or not; posted once the loop has turned for
// the last time, it is never run nor destroyed.
void post_to_main(Job job);
// True on the thread that runs the GTK main loop.
bool on_main_thread();
// Marks the calling thread as the main thread (done by the shell at start).
void set_main_thread();

// Makes a T that is destroyed on the main thread, whichever thread lets go of
// its last reference: for what wraps objects of the main thread's libraries
// (WebKit's, JSC's), which must not be touched elsewhere. Let go of on
// another thread, it is handed to the main loop and destroyed there (as
// post_to_main says, never once the loop has stopped turning for good).
template <typename T, typename... A>
std::shared_ptr<T> make_main_bound(A&&... args) {
  return std::shared_ptr<T>(new T(std::forward<A>(args)...), [](T* raw) {
    std::shared_ptr<T> last(raw);
    if (!on_main_thread()) post_to_main([last = std::move(last)] {});
  });
}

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
