// The shell's task runtime.
#include <gtest/gtest.h>
#include <glib.h>

#include <atomic>
#include <future>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "shell/tasks.h"

namespace {

// Blocks each caller until `count` callers are inside at once.
class Rendezvous {
 public:
  explicit Rendezvous(int count) : left_(count) {}
  void arrive() {
    std::unique_lock lock(mutex_);
    if (--left_ == 0) all_.notify_all();
    all_.wait(lock, [&] { return left_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_;
  int left_;
};

TEST(TaskPool, RunsEveryJobAndSurvivesThrowingOnes) {
  std::atomic<int> ran{0};
  {
    shell::TaskPool pool(3);
    EXPECT_EQ(pool.size(), 3u);
    for (int i = 0; i < 100; ++i) {
      pool.spawn([&, i] {
        if (i % 10 == 0) throw std::runtime_error("job fault");
        ++ran;
      });
    }
  }  // the destructor finishes the queue
  EXPECT_EQ(ran.load(), 90);
}

TEST(TaskPool, StopDropsQueuedJobsAndKeepsTheMainThreadTurning) {
  shell::set_main_thread();
  std::atomic<bool> pumping{false}, started{false};
  std::atomic<int> answered{0}, queued_ran{0};
  shell::TaskPool pool(1);
  // The running job waits for the main thread after stop has begun: without
  // the pump it would never get its answer and stop would hang.
  pool.spawn([&] {
    started = true;
    while (!pumping.load()) std::this_thread::yield();
    answered = shell::run_on_main([] { return 42; });
  });
  pool.spawn([&] { ++queued_ran; });  // behind it on the only worker
  while (!started.load()) std::this_thread::yield();
  pool.stop([&] {
    pumping = true;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  });
  EXPECT_EQ(answered.load(), 42);
  EXPECT_EQ(queued_ran.load(), 0);
  pool.spawn([&] { ++queued_ran; });  // dropped after stop
  EXPECT_EQ(pool.size(), 0u);
  EXPECT_EQ(queued_ran.load(), 0);
}

// A body blocked for good (an administrator prompt nobody answers) must not
// hold the exit: with a limit, stop gives up on it and returns.
TEST(TaskPool, StopWithALimitLeavesABlockedJobBehind) {
  // The blocked jobs own what they wait on, so nothing they touch goes away
  // while their threads are left to the end of the test process.
  auto never = std::make_shared<std::promise<void>>();
  auto forever = never->get_future().share();
  std::atomic<int> started{0};
  shell::TaskPool tasks(1);
  shell::BlockingPool blocking(2);
  // Each job holds the promise too, so it is never broken and never kept.
  tasks.spawn([never, forever, &started] {
    ++started;
    forever.wait();
  });
  blocking.spawn([never, forever, &started] {
    ++started;
    forever.wait();
  });
  while (started.load() < 2) std::this_thread::yield();
  tasks.stop([] {}, std::chrono::milliseconds(50));
  blocking.stop([] {}, std::chrono::milliseconds(50));
  EXPECT_EQ(tasks.size(), 0u);
  // Reaching here (and the pools' destructors returning) is the point.
}

TEST(BlockingPool, GrowsSoBlockedJobsRunSideBySide) {
  // Twelve jobs that can only finish together: a pool that does not grow
  // past a few threads would never let them all arrive.
  Rendezvous meet(12);
  std::atomic<int> done{0};
  {
    shell::BlockingPool pool(16);
    for (int i = 0; i < 12; ++i) pool.spawn([&] {
      meet.arrive();
      ++done;
    });
  }
  EXPECT_EQ(done.load(), 12);
}

TEST(MainThread, PostedJobsRunInOrderAndWaitingCallsGetAnswers) {
  shell::set_main_thread();
  std::vector<int> order;
  for (int i = 0; i < 5; ++i) shell::post_to_main([&, i] { order.push_back(i); });
  // On the main thread itself run_on_main answers at once.
  EXPECT_EQ(shell::run_on_main([] { return 7; }), 7);

  std::atomic<int> answer{0};
  std::thread worker([&] { answer = shell::run_on_main([&] { return int(order.size()) * 10; }); });
  while (answer.load() == 0) {
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::yield();
  }
  worker.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(answer.load(), 50);
}

}  // namespace
