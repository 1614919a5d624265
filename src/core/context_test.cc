#include "core/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace orvane {
namespace {

using namespace std::chrono_literals;

TEST(Context, BackgroundNeverEnds) {
  Context bg;
  EXPECT_FALSE(bg.Done());
  EXPECT_FALSE(bg.Err().has_value());
  EXPECT_FALSE(bg.WaitFor(5ms));
  EXPECT_TRUE(SleepCtx(bg, 1ms));
}

TEST(Context, CancelWithCauseReachesChildrenAndCallbacks) {
  auto parent = WithCancel(Context());
  auto child = WithCancel(parent);
  std::atomic<int> fired{0};
  auto reg = child.ctx().OnDone([&] { fired++; });
  Error why = Error::New("player pressed cancel");
  parent.Cancel(why);
  EXPECT_TRUE(child.ctx().Done());
  EXPECT_TRUE(child.ctx().Err()->Is(ErrCanceled));
  EXPECT_TRUE(child.ctx().Cause()->Is(why));
  EXPECT_EQ(fired.load(), 1);
  parent.Cancel(Error::New("later"));  // the first cause stays
  EXPECT_TRUE(parent.ctx().Cause()->Is(why));
  // A callback registered after the end runs at once.
  auto late = child.ctx().OnDone([&] { fired++; });
  EXPECT_EQ(fired.load(), 2);
}

TEST(Context, DeadlineEndsWithoutPolling) {
  // The clock is read before the deadline is set: a thread preempted between
  // the two would otherwise see the deadline come "early".
  auto start = Context::Clock::now();
  auto ctx = WithTimeout(Context(), 30ms);
  std::atomic<bool> woke{false};
  auto reg = ctx.ctx().OnDone([&] { woke = true; });
  ctx.ctx().Wait();
  EXPECT_GE(Context::Clock::now() - start, 25ms);
  EXPECT_TRUE(ctx.ctx().Err()->Is(ErrDeadlineExceeded));
  // Callbacks run on the timer's thread after the waiters are released.
  for (int i = 0; i < 1000 && !woke.load(); i++) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(woke.load());
  // A child of a context with a deadline inherits the earlier deadline.
  auto outer = WithTimeout(Context(), 1h);
  auto inner = WithTimeout(outer, 2h);
  EXPECT_LE(*inner.ctx().Deadline(), *outer.ctx().Deadline());
  auto past = WithDeadline(Context(), Context::Clock::now() - 1s);
  EXPECT_TRUE(past.ctx().Done());
}

TEST(Context, SleepIsWokenByCancel) {
  auto ctx = WithCancel(Context());
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    ctx.Cancel();
  });
  auto start = Context::Clock::now();
  EXPECT_FALSE(SleepCtx(ctx, 10s));
  EXPECT_LT(Context::Clock::now() - start, 5s);
  t.join();
}

TEST(Context, UnregisteredCallbackNeverRuns) {
  auto ctx = WithCancel(Context());
  int fired = 0;
  {
    auto reg = ctx.ctx().OnDone([&] { fired++; });
  }
  ctx.Cancel();
  EXPECT_EQ(fired, 0);
}

TEST(Context, DestroyingOwnerCancels) {
  Context copy;
  {
    auto ctx = WithCancel(Context());
    copy = ctx;
  }
  EXPECT_TRUE(copy.Done());
}

}  // namespace
}  // namespace orvane
