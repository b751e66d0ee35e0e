// The one-permit lock of the run time: waiters leave continuations instead of
// holding threads, take the permit in arrival order, and a continuation that
// the run time drops still passes the permit on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/runtime.hpp"

namespace glimmerdash::runtime {
namespace {

using namespace std::chrono_literals;
using Guard = OnePermitLock::Guard;

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = 5000ms) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return pred();
}

TEST(OnePermitLock, AFreePermitRunsTheContinuationAtOnceOnTheCallingThread) {
  Runtime rt(2);
  OnePermitLock lock;
  std::thread::id ran_on;
  bool held_inside = false;
  lock.lock(rt, [&](Guard g) {
    ran_on = std::this_thread::get_id();
    held_inside = static_cast<bool>(g) && !lock.try_lock();
  });
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_TRUE(held_inside);
  EXPECT_TRUE(lock.try_lock());  // released when the continuation's guard went
}

TEST(OnePermitLock, WaitersTakeThePermitOneAtATimeInArrivalOrder) {
  Runtime rt(4);
  OnePermitLock lock;
  auto first = lock.try_lock();
  ASSERT_TRUE(first);
  std::mutex m;
  std::vector<int> order;
  std::atomic<int> inside{0}, most_inside{0};
  std::promise<void> all_done;
  constexpr int kWaiters = 12;
  for (int i = 0; i < kWaiters; ++i) {
    // Each from a thread of its own, the next only once the last is queued.
    std::thread([&, i] {
      lock.lock(rt, [&, i](Guard) {
        int now = ++inside;
        int seen = most_inside.load();
        while (now > seen && !most_inside.compare_exchange_weak(seen, now)) {}
        std::this_thread::sleep_for(3ms);
        --inside;
        std::lock_guard l(m);
        order.push_back(i);
        if (order.size() == kWaiters) all_done.set_value();
      });
    }).join();
    ASSERT_EQ(lock.waiting(), static_cast<std::size_t>(i + 1));
  }
  first.release();
  ASSERT_EQ(all_done.get_future().wait_for(10s), std::future_status::ready);
  std::vector<int> expected;
  for (int i = 0; i < kWaiters; ++i) expected.push_back(i);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(most_inside.load(), 1);
  EXPECT_TRUE(eventually([&] { return static_cast<bool>(lock.try_lock()); }));
}

// Far more waiters than workers, all queued from tasks: the workers stay free.
TEST(OnePermitLock, WaitingHoldsNoWorker) {
  Runtime rt(2);
  OnePermitLock lock;
  auto held = lock.try_lock();
  std::atomic<int> ran{0};
  for (int i = 0; i < 50; ++i)
    rt.spawn([&] { lock.lock(rt, [&](Guard) { ++ran; }); });
  ASSERT_TRUE(eventually([&] { return lock.waiting() == 50; }));
  std::promise<void> other;
  rt.spawn([&] { other.set_value(); });
  EXPECT_EQ(other.get_future().wait_for(2s), std::future_status::ready);
  EXPECT_EQ(ran.load(), 0);
  held.release();
  EXPECT_TRUE(eventually([&] { return ran.load() == 50; }));
}

TEST(OnePermitLock, ThePermitGoesStraightToTheNextWaiter) {
  Runtime rt(2);
  OnePermitLock lock;
  auto held = lock.try_lock();
  std::promise<void> started, finish;
  auto finish_f = finish.get_future().share();
  lock.lock(rt, [&](Guard) {
    started.set_value();
    finish_f.wait();
  });
  held.release();
  // Whether or not the waiter's continuation has begun, the permit is its own.
  EXPECT_FALSE(lock.try_lock());
  started.get_future().wait();
  EXPECT_FALSE(lock.try_lock());
  finish.set_value();
  EXPECT_TRUE(eventually([&] { return static_cast<bool>(lock.try_lock()); }));
}

TEST(OnePermitLock, ContinuationsDroppedAtShutdownStillReleaseThePermit) {
  Runtime rt(1);
  OnePermitLock lock;
  auto held = lock.try_lock();
  std::atomic<int> ran{0};
  for (int i = 0; i < 3; ++i) lock.lock(rt, [&](Guard) { ++ran; });
  rt.shutdown();
  held.release();
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(lock.waiting(), 0u);
  EXPECT_TRUE(lock.try_lock());
}

}  // namespace
}  // namespace glimmerdash::runtime
