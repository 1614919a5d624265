#include "net/control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace orvane::net {
namespace {

using namespace std::chrono_literals;
using Clock = TransferControl::Clock;

TEST(TransferControl, NoLimitNeverWaits) {
  TransferControl c;
  auto t = Clock::now();
  for (int i = 0; i < 100; i++) {
    EXPECT_EQ(c.Wait(t), Clock::duration::zero());
    c.Took(1 << 20, t);
  }
  EXPECT_EQ(c.Taken(), int64_t{100} << 20);
}

TEST(TransferControl, LimitSpreadsBytesOverTime) {
  TransferControl c;
  c.SetLimit(1000000);  // 1 MB/s
  auto t0 = Clock::now();
  // Feed 16 KiB chunks as fast as the bucket allows, on a made-up clock.
  auto t = t0;
  int64_t got = 0;
  while (got < 5000000) {
    auto w = c.Wait(t);
    if (w > Clock::duration::zero()) {
      t += w;
      continue;
    }
    c.Took(16384, t);
    got += 16384;
  }
  double secs = std::chrono::duration<double>(t - t0).count();
  // 5 MB at 1 MB/s: 5 s less the first burst (half a second's worth), plus
  // at most one chunk.
  EXPECT_GT(secs, 4.45);
  EXPECT_LT(secs, 4.6);
}

TEST(TransferControl, PauseHoldsUntilResumeAndWakesWatchers) {
  TransferControl c;
  std::atomic<int> woken{0};
  auto reg = c.Watch([&] { woken++; });
  c.Pause();
  EXPECT_TRUE(c.Paused());
  EXPECT_EQ(c.Wait(Clock::now()), Clock::duration::max());
  c.Resume();
  EXPECT_FALSE(c.Paused());
  EXPECT_EQ(c.Wait(Clock::now()), Clock::duration::zero());
  EXPECT_EQ(woken.load(), 2);
  reg.Reset();
  c.Pause();
  EXPECT_EQ(woken.load(), 2);  // a dropped registration is not called
  c.SetLimit(-5);
  EXPECT_EQ(c.Limit(), 0);
}

TEST(TransferControl, HoldWhilePausedWaitsForTheResumeOrTheCancel) {
  TransferControl c;
  EXPECT_TRUE(c.HoldWhilePaused(Context()));  // not paused: at once

  // Held until another thread resumes.
  c.Pause();
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    EXPECT_TRUE(c.HoldWhilePaused(Context()));
    returned = true;
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(returned);
  c.Resume();
  waiter.join();
  EXPECT_TRUE(returned);

  // A cancel ends the hold with the context's error; the pause stays.
  c.Pause();
  CancelContext cc(Context::Background());
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    cc.Cancel();
  });
  auto st = c.HoldWhilePaused(cc.ctx());
  canceller.join();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrCanceled));
  EXPECT_TRUE(c.Paused());

  // A context that has already ended returns at once.
  EXPECT_FALSE(c.HoldWhilePaused(cc.ctx()));
}

TEST(ParseRate, CurlSyntax) {
  struct Case {
    const char* in;
    int64_t want;  // 0: an error
  } cases[] = {
      {"5M", 5 << 20}, {"5m", 5 << 20}, {"500k", 500 << 10}, {"500K", 500 << 10}, {"1G", int64_t{1} << 30},
      {"1000", 1000},  {"1.5M", 3 << 19}, {" 2M ", 2 << 20},  {"0", 0},          {"-5M", 0},
      {"abc", 0},      {"", 0},           {"5MB", 0},         {"M", 0},           {"1.2.3", 0},
      {"0k", 0},       {".", 0},
  };
  for (const auto& c : cases) {
    auto r = ParseRate(c.in);
    if (c.want == 0) {
      ASSERT_FALSE(r) << c.in;
      EXPECT_NE(r.error().message().find("invalid download limit"), std::string::npos) << r.error().message();
    } else {
      ASSERT_TRUE(r) << c.in << ": " << r.error().message();
      EXPECT_EQ(*r, c.want) << c.in;
    }
  }
}

}  // namespace
}  // namespace orvane::net
