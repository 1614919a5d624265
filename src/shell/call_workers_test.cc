/*
 * Tests the pool with a Gate that holds calls until it is opened. It checks that at most the limit
 * run at once and every call runs, that closing drains queued calls while refusing new ones, that
 * what a call captured is released before afterEach, and that destruction waits for all calls.
 */
#include "shell/call_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace orvane::shell {
namespace {

using namespace std::chrono_literals;

// A gate the calls wait at until the test opens it.
class Gate {
 public:
  void Pass() {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return open_; });
  }
  void Open() {
    std::lock_guard l(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST(CallWorkers, AtMostTheLimitRunAtOnceAndEveryCallRuns) {
  // With limit 1 the test also checks arrival order, since one worker takes the queue from front
  // to back.
  for (size_t limit : {1u, 3u, 8u}) {
    Gate gate;
    std::atomic<int> running{0}, peak{0}, done{0}, started{0};
    std::mutex orderMu;
    std::vector<int> order;
    CallWorkers w(limit);
    const int calls = 12;
    for (int i = 0; i < calls; i++) {
      ASSERT_TRUE(w.Post([&, i] {
        {
          std::lock_guard l(orderMu);
          order.push_back(i);
        }
        started++;
        int now = ++running;
        int p = peak.load();
        // Raises peak to the highest number of calls running at once; compare_exchange_weak
        // reloads p on failure, so the loop ends once peak is at least now.
        while (now > p && !peak.compare_exchange_weak(p, now)) {
        }
        gate.Pass();
        running--;
        done++;
      }));
    }
    // The first `limit` calls start; the rest wait for them.
    for (int i = 0; i < 200 && started.load() < static_cast<int>(limit); i++) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(started.load(), static_cast<int>(limit));
    EXPECT_TRUE(w.Busy());
    gate.Open();
    w.Join();
    EXPECT_EQ(done.load(), calls) << limit;
    EXPECT_LE(peak.load(), static_cast<int>(limit));
    EXPECT_FALSE(w.Busy());
    if (limit == 1) {
      std::vector<int> want;
      for (int i = 0; i < calls; i++) want.push_back(i);
      EXPECT_EQ(order, want) << "one worker runs the calls in order of arrival";
    }
  }
}

TEST(CallWorkers, ShutdownDrainsQueuedCallsAndRefusesNewOnes) {
  Gate gate;
  std::atomic<int> done{0};
  CallWorkers w(2);
  for (int i = 0; i < 6; i++) {
    ASSERT_TRUE(w.Post([&] {
      gate.Pass();
      done++;
    }));
  }
  w.Close();
  // After Close, Post refuses the call and drops it, so done never gains 100.
  EXPECT_FALSE(w.Post([&] { done += 100; }));
  EXPECT_TRUE(w.Busy());
  // The gate opens from another thread because Join blocks until the gated calls finish.
  std::thread opener([&] {
    std::this_thread::sleep_for(50ms);
    gate.Open();
  });
  w.Join();  // waits for the six, queued ones included
  opener.join();
  EXPECT_EQ(done.load(), 6);
  EXPECT_FALSE(w.Post([] {}));
  // A second Join finds the thread list already taken and returns at once.
  w.Join();  // again: nothing left to do
}

TEST(CallWorkers, WhatACallHoldsGoesBeforeItIsDone) {
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watch = held;
  std::atomic<int> after{0};
  bool busyAfter = true, expiredAfter = false;
  // afterEach records whether the pool is Busy and whether the captured pointer has expired at the
  // moment it runs.
  CallWorkers w(1, [&] {
    busyAfter = w.Busy();
    expiredAfter = watch.expired();
    after++;
  });
  // The call owns the only shared_ptr, so watch expires only once the worker has destroyed the
  // call.
  ASSERT_TRUE(w.Post([h = std::move(held)] { (void)*h; }));
  w.Join();
  EXPECT_EQ(after.load(), 1);
  EXPECT_FALSE(busyAfter);
  EXPECT_TRUE(expiredAfter);
}

TEST(CallWorkers, DestroyingThePoolWaitsForItsCalls) {
  std::atomic<int> done{0};
  {
    CallWorkers w(4);
    for (int i = 0; i < 8; i++) {
      w.Post([&] {
        std::this_thread::sleep_for(20ms);
        done++;
      });
    }
  }
  // Reaching this point with eight means the destructor waited for every call, including the four
  // that were still queued.
  EXPECT_EQ(done.load(), 8);
}

}  // namespace
}  // namespace orvane::shell
