// The runtime's blocking pool: it grows with its jobs, keeps the workers free, holds to its
// limit, reuses idle threads and lets them end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "gate.h"
#include "runtime/runtime.h"

namespace tandrel {
namespace {
using namespace std::chrono_literals;

std::size_t thread_count() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
}

// The thread count once it holds still for a while: threads of an earlier runtime may still be on
// their way out when a test begins.
std::size_t settled_thread_count() {
  std::size_t now = thread_count();
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(20ms);
    std::size_t later = thread_count();
    if (later == now) break;
    now = later;
  }
  return now;
}

// Polls `done` until it holds, for at most the gate's bound.
template <class F>
bool eventually(F done) {
  auto give_up = std::chrono::steady_clock::now() + test::Gate::kGiveUp;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class ThreadIds {
 public:
  void add() {
    std::lock_guard l(m_);
    ids_.insert(std::this_thread::get_id());
  }
  std::size_t size() {
    std::lock_guard l(m_);
    return ids_.size();
  }

 private:
  std::mutex m_;
  std::set<std::thread::id> ids_;
};

TEST(BlockingPool, StalledJobsBeyondTheWorkerCountAllRunAndTheWorkersStayFree) {
  Runtime rt(2);
  test::Gate gate;
  constexpr int kJobs = 24;
  for (int i = 0; i < kJobs; ++i) rt.spawn_blocking(Outside::UpdateServer, [&] { gate.pass(); });
  EXPECT_TRUE(gate.wait_for_arrivals(kJobs)) << "only " << gate.arrived() << " of " << kJobs << " jobs started";

  std::promise<void> task_ran;
  rt.spawn([&] { task_ran.set_value(); });
  EXPECT_EQ(task_ran.get_future().wait_for(test::Gate::kGiveUp), std::future_status::ready);
  gate.open();
  rt.join();
}

TEST(BlockingPool, AtItsLimitAJobWaitsForAThreadOfThePool) {
  Runtime rt(2, {.max_threads = 2});
  test::Gate gate;
  ThreadIds ids;
  std::atomic<int> done{0};
  for (int i = 0; i < 5; ++i)
    rt.spawn_blocking(Outside::UpdateServer, [&] {
      ids.add();
      gate.pass();
      ++done;
    });
  ASSERT_TRUE(gate.wait_for_arrivals(2));
  gate.open();
  rt.join();
  EXPECT_EQ(done, 5);
  EXPECT_EQ(ids.size(), 2u);
}

TEST(BlockingPool, AServiceThatHangsHoldsOnlyItsShareAndTheOthersStillRun) {
  Runtime rt(2, {.max_threads = 8, .per_service = 3});
  test::Gate hung;
  std::atomic<int> done{0};
  constexpr int kJobs = 20;
  for (int i = 0; i < kJobs; ++i)
    rt.spawn_blocking(Outside::UpdateServer, [&] {
      hung.pass();
      ++done;
    });
  ASSERT_TRUE(hung.wait_for_arrivals(3));

  // Every other service still gets a thread, each up to its own share.
  test::Gate others;
  for (Outside service : {Outside::BridgeDaemon, Outside::BridgeDaemon, Outside::KnowledgeBase, Outside::Voice})
    rt.spawn_blocking(service, [&] { others.pass(); });
  EXPECT_TRUE(others.wait_for_arrivals(4)) << others.arrived() << " of 4 started";
  EXPECT_EQ(hung.arrived(), 3) << "the hung service ran more than its share";
  others.open();

  // Those waiting for the hung service's share run once it frees up.
  hung.open();
  rt.join();
  EXPECT_EQ(done, kJobs);
}

TEST(BlockingPool, AnIdleThreadTakesTheNextJob) {
  Runtime rt(2);
  ThreadIds ids;
  for (int i = 0; i < 5; ++i) {
    std::promise<void> ran;
    rt.spawn_blocking(Outside::UpdateServer, [&] {
      ids.add();
      ran.set_value();
    });
    ASSERT_EQ(ran.get_future().wait_for(test::Gate::kGiveUp), std::future_status::ready);
    rt.join();  // the thread is idle again before the next job comes
  }
  EXPECT_EQ(ids.size(), 1u);
}

TEST(BlockingPool, IdleThreadsEnd) {
  Runtime rt(2, {.idle_end = 20ms});
  const std::size_t before = settled_thread_count();
  test::Gate gate;
  for (int i = 0; i < 10; ++i) rt.spawn_blocking(Outside::UpdateServer, [&] { gate.pass(); });
  ASSERT_TRUE(gate.wait_for_arrivals(10));
  EXPECT_GE(thread_count(), before + 10);
  gate.open();
  EXPECT_TRUE(eventually([&] { return thread_count() <= before; }))
      << thread_count() << " threads, " << before << " before";

  // Ended threads leave the pool able to grow again.
  gate.reset();
  for (int i = 0; i < 3; ++i) rt.spawn_blocking(Outside::UpdateServer, [&] { gate.pass(); });
  EXPECT_TRUE(gate.wait_for_arrivals(3));
  gate.open();
  rt.join();
}

TEST(BlockingPool, GoingAwayWaitsForRunningJobs) {
  std::atomic<bool> finished{false};
  test::Gate gate;
  std::thread opener;
  {
    Runtime rt(2);
    rt.spawn_blocking(Outside::UpdateServer, [&] {
      gate.pass();
      finished = true;
    });
    ASSERT_TRUE(gate.wait_for_arrivals(1));
    opener = std::thread([&] {
      std::this_thread::sleep_for(20ms);
      gate.open();
    });
  }
  EXPECT_TRUE(finished);
  opener.join();
}

}  // namespace
}  // namespace tandrel
