// The shell's task runtime.
#include <gtest/gtest.h>
#include <glib.h>

#include <atomic>
#include <functional>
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


// What wraps objects of WebKit or JSC goes on the main thread, whichever
// thread lets go of it last: a job that ran on a worker, a job a stopped pool
// dropped unrun there, a post from a worker that a later turn of the loop
// runs; at once when the main thread itself lets go.
TEST(MainBound, IsDestroyedOnTheMainThreadWhoeverLetsGoLast) {
  shell::set_main_thread();
  struct Ends {
    std::atomic<int> on_main = 0, elsewhere = 0;
  };
  struct Probe {
    explicit Probe(Ends& e) : ends(e) {}
    ~Probe() { ++(shell::on_main_thread() ? ends.on_main : ends.elsewhere); }
    Ends& ends;
  };
  using Hold = std::shared_ptr<Probe>;
  const struct {
    const char* way;
    std::function<void(Hold)> let_go;  // on a worker, unless said
    bool at_once;                      // gone before the loop turns
  } cases[] = {
      {"in a job that ran on a worker",
       [](Hold h) {
         shell::TaskPool pool(1);
         pool.spawn([h = std::move(h)] {});
       },
       false},
      {"in a job a stopped pool dropped unrun on a worker",
       [](Hold h) {
         shell::TaskPool stopped(1);
         stopped.stop([] {});
         std::thread([&] { stopped.spawn([h = std::move(h)] {}); }).join();
       },
       false},
      {"in a job a stopped blocking pool dropped unrun on a worker",
       [](Hold h) {
         shell::BlockingPool stopped(1);
         stopped.stop([] {});
         std::thread([&] { stopped.spawn([h = std::move(h)] {}); }).join();
       },
       false},
      {"posted from a worker while the loop stood still",
       [](Hold h) {
         std::thread([h = std::move(h)]() mutable {
           shell::post_to_main([h] {});
           h.reset();
         }).join();
       },
       false},
      {"on the main thread", [](Hold h) { h.reset(); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.way);
    Ends ends;
    c.let_go(shell::make_main_bound<Probe>(ends));
    EXPECT_EQ(ends.on_main.load(), c.at_once ? 1 : 0) << "gone before the loop turned";
    for (int turns = 0; ends.on_main.load() == 0 && turns < 1000; ++turns) {
      g_main_context_iteration(nullptr, FALSE);
    }
    EXPECT_EQ(ends.on_main.load(), 1);
    EXPECT_EQ(ends.elsewhere.load(), 0);
  }
}

}  // namespace
