/*
 * Exercises ForEachParallel in timing-based scenarios: each item runs once under the worker cap,
 * and a failure does or does not cancel running items depending on CancelOnError. The caller's
 * context stops the run, exceptions become errors, and OnTick runs on the calling thread. Sleeps
 * make items overlap long enough for these checks to mean something.
 */
#include "core/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orvane {
namespace {

using namespace std::chrono_literals;

// Lets running items finish after a failure, so the lowest failed index decides the result.
ParallelOptions keepGoing(int workers) {
  ParallelOptions o;
  o.Workers = workers;
  o.CancelOnError = false;
  return o;
}

ParallelOptions ticking(int workers, std::chrono::milliseconds every, std::function<void()> tick) {
  ParallelOptions o;
  o.Workers = workers;
  o.TickEvery = every;
  o.OnTick = std::move(tick);
  return o;
}

TEST(ForEachParallel, RunsEveryItemOnceWithinTheWorkerLimit) {
  // A count of 0 is included to check that it counts as 1.
  for (int workers : {0, 1, 3, 64}) {
    std::atomic<int> now{0}, peak{0};
    std::vector<std::atomic<int>> seen(50);
    auto st = ForEachParallel(Context::Background(), seen.size(), workers,
                              [&](const Context&, size_t i) -> Status {
                                int n = ++now;
                                int p = peak.load();
                                // Raises peak to n only if n is larger, retrying when another
                                // thread changed peak in between; compare_exchange_weak reloads p
                                // when it fails.
                                while (n > p && !peak.compare_exchange_weak(p, n)) {
                                }
                                // Keeps items running long enough for different workers to
                                // overlap, so peak shows the real concurrency.
                                std::this_thread::sleep_for(1ms);
                                seen[i]++;
                                --now;
                                return {};
                              });
    ASSERT_TRUE(st) << st.error().message();
    for (auto& s : seen) EXPECT_EQ(s.load(), 1);
    EXPECT_LE(peak.load(), std::max(workers, 1)) << workers << " workers";
  }
  // With no items the call returns success before starting any thread, so fn must not run.
  EXPECT_TRUE(ForEachParallel(Context::Background(), 0, 1, [](const Context&, size_t) -> Status {
    ADD_FAILURE() << "no item to run";
    return {};
  }));
}

TEST(ForEachParallel, FirstFailureCancelsTheRunningItemsAndStopsTheRest) {
  std::atomic<int> started{0};
  std::atomic<bool> sawCancel{false};
  // Two workers take items 0 and 1. Item 1 fails at once, and the cancellation frees item 0, whose
  // own error is dropped because only the first failure is kept.
  auto st = ForEachParallel(Context::Background(), 100, 2,
                            [&](const Context& ctx, size_t i) -> Status {
                              started++;
                              if (i == 1) return Fail(Error::New("item 1 broke"));
                              // Item 0 waits until the failure of item 1 cancels it.
                              if (i == 0) {
                                while (!ctx.Done()) std::this_thread::sleep_for(1ms);
                                sawCancel = true;
                                return Fail(*ctx.Err());
                              }
                              return {};
                            });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "item 1 broke");
  EXPECT_TRUE(sawCancel);
  // Each worker checks for a recorded failure before taking another index, so no third item
  // starts.
  EXPECT_EQ(started.load(), 2);
}

TEST(ForEachParallel, WithoutCancelTheLowestFailedIndexWinsAndEarlierItemsFinish) {
  std::vector<std::atomic<bool>> ran(10);
  // Four workers start items 0 to 3. Item 3 fails first and no item starts after that, but item
  // 2's later failure replaces it because its index is lower.
  auto st = ForEachParallel(Context::Background(), ran.size(), keepGoing(4),
                            [&](const Context& ctx, size_t i) -> Status {
                              if (i == 3) return Fail(Error::New("late failure"));
                              if (i == 2) {
                                // Fails after item 3 did, but comes first in the list.
                                std::this_thread::sleep_for(30ms);
                                return Fail(Error::New("early failure"));
                              }
                              if (i < 2) std::this_thread::sleep_for(30ms);
                              // Without CancelOnError, a failure never cancels the context the
                              // items get.
                              EXPECT_FALSE(ctx.Done());
                              ran[i] = true;
                              return {};
                            });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "early failure");
  EXPECT_TRUE(ran[0] && ran[1]);
}

TEST(ForEachParallel, CallersContextEndsTheRun) {
  CancelContext parent(Context::Background());
  std::atomic<int> started{0};
  auto st = ForEachParallel(parent.ctx(), 1000, 2, [&](const Context& ctx, size_t) -> Status {
    // Cancelling the caller's context at the fifth start stops workers taking items, and the
    // result is the cancellation error, from an item or recorded by a worker.
    if (++started == 5) parent.Cancel();
    return ctx.Done() ? Fail(*ctx.Err()) : Status{};
  });
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrCanceled));
  EXPECT_LT(started.load(), 1000);
}

TEST(ForEachParallel, AnExceptionIsAFailureNotACrash) {
  auto st = ForEachParallel(Context::Background(), 4, 2, [](const Context&, size_t i) -> Status {
    // runItem catches this in the worker thread and returns an error whose message is what().
    if (i == 2) throw std::runtime_error("thrown by item 2");
    return {};
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "thrown by item 2");
}

TEST(ForEachParallel, TicksOnTheCallingThreadWhileItemsRun) {
  std::atomic<int> ticks{0};
  auto caller = std::this_thread::get_id();
  // Each item sleeps 60ms with ticks every 5ms, so the waiting caller times out many times; the
  // bound of 2 leaves room for slow scheduling.
  auto st = ForEachParallel(Context::Background(), 2,
                            ticking(2, 5ms,
                                    [&] {
                                      EXPECT_EQ(std::this_thread::get_id(), caller);
                                      ticks++;
                                    }),
                            [](const Context&, size_t) -> Status {
                              std::this_thread::sleep_for(60ms);
                              return {};
                            });
  ASSERT_TRUE(st);
  EXPECT_GE(ticks.load(), 2);
}

}  // namespace
}  // namespace orvane
