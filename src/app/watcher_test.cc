#include "app/watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>
#include <vector>

#include "testutil/testutil.h"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;
using testutil::ScopedEnv;

// A watcher over scripted operations, recording every status it tells.
struct Rig {
  Watcher w;
  std::mutex mu;
  std::vector<BGStatus> told;
  std::atomic<int64_t> published{0};
  std::optional<Error> probeErr;
  std::optional<Error> applyErr;
  std::atomic<bool> game{false};
  std::atomic<int> probes{0}, applies{0};
  // While closed, a probe that has begun waits (counted already).
  std::mutex gateMu;
  std::condition_variable gateCv;
  bool gateClosed = false;  // guarded by gateMu

  Rig() {
    w.Rand = [] { return 0.0; };
    w.Probe = [this](const Context&) -> Result<int64_t> {
      probes++;
      {
        std::unique_lock l(gateMu);
        gateCv.wait(l, [this] { return !gateClosed; });
      }
      if (probeErr) return Fail(*probeErr);
      return published.load();
    };
    w.Apply = [this](const Context& ctx) -> Result<int64_t> {
      applies++;
      if (ctx.Done()) return Fail(*ctx.Err());
      if (applyErr) return Fail(*applyErr);
      return published.load();
    };
    w.GameRunning = [this] { return game.load(); };
    w.OnChange = [this](const BGStatus& s) {
      std::lock_guard l(mu);
      told.push_back(s);
    };
  }
  std::vector<std::string> states() {
    std::lock_guard l(mu);
    std::vector<std::string> out;
    for (auto& s : told) out.push_back(s.State);
    return out;
  }
  void clear() {
    std::lock_guard l(mu);
    told.clear();
  }
  void setGate(bool closed) {
    {
      std::lock_guard l(gateMu);
      gateClosed = closed;
    }
    gateCv.notify_all();
  }
};

TEST(Watcher, IntervalAndBackoffDefaults) {
  Watcher w;
  w.Rand = [] { return 0.5; };
  EXPECT_EQ(w.interval(), 210s);
  w.Jitter = -1ns;
  EXPECT_EQ(w.interval(), 180s);
  w.Interval = 10s;
  w.Jitter = 4s;
  EXPECT_EQ(w.interval(), 12s);
  // No Rand: the pseudo-random source stays inside [base, base + jitter).
  Watcher r;
  for (int i = 0; i < 50; i++) {
    auto d = r.interval();
    EXPECT_GE(d, 180s);
    EXPECT_LT(d, 240s);
  }
  std::vector<std::chrono::seconds> want = {60s, 120s, 240s, 480s, 960s, 1800s, 1800s, 1800s};
  Watcher b;
  for (auto d : want) EXPECT_EQ(b.backoff(), d);
  Watcher small;
  small.Backoff = 1s;
  small.MaxBackoff = 3s;
  EXPECT_EQ(small.backoff(), 1s);
  EXPECT_EQ(small.backoff(), 2s);
  EXPECT_EQ(small.backoff(), 3s);
  EXPECT_EQ(small.backoff(), 3s);
}

TEST(Watcher, EnvironmentSwitches) {
  struct Case {
    std::optional<std::string> v;
    bool on;
  };
  for (const Case& c : std::vector<Case>{{std::nullopt, true},
                                         {"", true},
                                         {"1", true},
                                         {"yes", true},
                                         {"  OFF \t", false},
                                         {"0", false},
                                         {"No", false},
                                         {"false", false}}) {
    ScopedEnv e("ORVANE_BG_UPDATE", c.v);
    EXPECT_EQ(BackgroundUpdateEnabled(), c.on) << c.v.value_or("(unset)");
  }
  struct ICase {
    std::optional<std::string> v;
    std::chrono::nanoseconds want;
  };
  for (const ICase& c : std::vector<ICase>{{std::nullopt, 0ns},
                                           {"5s", 0ns},
                                           {"soon", 0ns},
                                           {"10s", 10s},
                                           {" 1h30m ", 90min},
                                           {"1.5m", 90s},
                                           {"9.999s", 0ns}}) {
    ScopedEnv e("ORVANE_BG_UPDATE_INTERVAL", c.v);
    EXPECT_EQ(BackgroundUpdateInterval(), c.want) << c.v.value_or("(unset)");
  }
}

TEST(Watcher, FriendlyPatchError) {
  struct Case {
    std::string in, prefix;
  };
  for (const Case& c : std::vector<Case>{
           {"patch a.pak: write x: No space left on device", "Not enough disk space for the update"},
           {"patch a: There is not enough space on the disk.", "Not enough disk space for the update"},
           {"patch a: The process cannot access the file because it is being used by another process.",
            "A game file is in use"},
           {"patch a: Access is denied.", "A game file is in use"},
           {"patch a: http 500", "patch a: http 500"}}) {
    std::string got = friendlyPatchError(Error::New(c.in));
    EXPECT_TRUE(got.starts_with(c.prefix)) << got;
    if (c.prefix != c.in) {
      EXPECT_TRUE(got.ends_with("(" + c.in + ")")) << got;
    }
  }
  EXPECT_EQ(friendlyPatchError(Error::New("disk full")),
            "Not enough disk space for the update - free some space; it is retried automatically. (disk full)");
}

TEST(Watcher, StepsThroughProbeInstallAndQueue) {
  Rig r;
  r.w.GamePoll = 20ms;
  r.w.Interval = 50ms;
  Context ctx;
  EXPECT_EQ(r.w.Status().State, "idle");
  // Nothing published newer than nothing: a failing probe while nothing is
  // pending changes nothing and tells nobody.
  r.probeErr = Error::New("http 503");
  EXPECT_EQ(r.w.step(ctx), 60s);
  EXPECT_EQ(r.w.Status().State, "idle");
  EXPECT_TRUE(r.told.empty());
  // A version appears: available, next step at once.
  r.probeErr.reset();
  r.published = 5;
  EXPECT_EQ(r.w.step(ctx), 0ns);
  EXPECT_EQ(r.w.Status(), (BGStatus{"available", 0, 5, "", 0}));
  // A game runs: queued, re-checked every GamePoll; the same state again is
  // not told twice.
  r.game = true;
  EXPECT_EQ(r.w.step(ctx), 20ms);
  EXPECT_EQ(r.w.step(ctx), 20ms);
  EXPECT_EQ(r.states(), (std::vector<std::string>{"available", "queued"}));
  EXPECT_EQ(r.applies, 0);
  // Someone else holds the files lock: unchanged, re-checked every GamePoll.
  r.game = false;
  r.w.LockFiles();
  EXPECT_EQ(r.w.step(ctx), 20ms);
  EXPECT_EQ(r.w.Status().State, "queued");
  r.w.UnlockFiles();
  // Installed: patching, then uptodate; next step after 1 s.
  EXPECT_EQ(r.w.step(ctx), 1s);
  EXPECT_EQ(r.states(), (std::vector<std::string>{"available", "queued", "patching", "uptodate"}));
  EXPECT_EQ(r.w.Status(), (BGStatus{"uptodate", 5, 5, "", 0}));
  // Nothing newer: uptodate, one interval; no event.
  r.clear();
  EXPECT_EQ(r.w.step(ctx), 50ms + 60s * 0);
  EXPECT_TRUE(r.told.empty());
  // The files lock busy while nothing is pending: no probe at all.
  int probes = r.probes;
  r.w.LockFiles();
  EXPECT_EQ(r.w.step(ctx), 50ms);
  r.w.UnlockFiles();
  EXPECT_EQ(r.probes, probes);
}

TEST(Watcher, QueuedWithNewerLatestIsTold) {
  Rig r;
  r.w.Interval = 1ms;  // every step re-probes
  r.game = true;
  r.published = 2;
  Context ctx;
  r.w.step(ctx);  // available
  r.w.step(ctx);  // queued, latest 2
  std::this_thread::sleep_for(2ms);
  r.published = 3;
  r.w.step(ctx);  // queued, latest 3
  std::lock_guard l(r.mu);
  ASSERT_EQ(r.told.size(), 3u);
  EXPECT_EQ(r.told[1], (BGStatus{"queued", 0, 2, "", 0}));
  EXPECT_EQ(r.told[2], (BGStatus{"queued", 0, 3, "", 0}));
}

TEST(Watcher, FailuresBackOffAndRecover) {
  Rig r;
  r.w.Interval = 1h;  // no re-probe between the installs
  Context ctx;
  r.published = 7;
  r.w.step(ctx);
  r.applyErr = Error::New("patch a.pak: http 500");
  EXPECT_EQ(r.w.step(ctx), 60s);
  EXPECT_EQ(r.w.Status(), (BGStatus{"error", 0, 7, "patch a.pak: http 500", 60}));
  EXPECT_EQ(r.w.step(ctx), 120s);
  EXPECT_EQ(r.w.Status().RetryIn, 120);
  for (int i = 0; i < 3; i++) r.w.step(ctx);
  EXPECT_EQ(r.w.step(ctx), 1800s);
  EXPECT_EQ(r.w.Status().RetryIn, 1800);
  // A failing re-probe of the pending version shows the raw error.
  r.w.Interval = 1ns;
  r.probeErr = Error::New("manifest: http 502");
  EXPECT_EQ(r.w.step(ctx), 1800s);
  EXPECT_EQ(r.w.Status(), (BGStatus{"error", 0, 7, "manifest: http 502", 1800}));
  // A successful re-probe starts the back-off again.
  r.probeErr.reset();
  EXPECT_EQ(r.w.step(ctx), 60s);
  // A re-probe that finds the version no longer pending: uptodate.
  r.applyErr.reset();
  r.w.SetInstalled(7);
  r.published = 7;
  EXPECT_EQ(r.w.Status(), (BGStatus{"uptodate", 7, 7, "", 0}));
  // An install cancelled by shutdown is no failure.
  r.published = 8;
  CancelContext cc = WithCancel(ctx);
  r.w.step(cc);  // available
  r.w.Apply = [&](const Context&) -> Result<int64_t> {
    cc.Cancel();
    return Fail(Error::New("context canceled"));
  };
  EXPECT_EQ(r.w.step(cc), r.w.interval());
  EXPECT_EQ(r.w.Status().State, "available");
  EXPECT_EQ(r.w.backoff(), 60s);  // the first failure since the last success
}

TEST(Watcher, DisableAndSetInstalled) {
  Rig r;
  Context ctx;
  r.published = 3;
  r.w.step(ctx);
  r.w.Disable();
  EXPECT_EQ(r.w.Status().State, "idle");
  r.w.SetInstalled(3);
  EXPECT_EQ(r.w.Status(), (BGStatus{"idle", 3, 3, "", 0}));
  int probes = r.probes;
  EXPECT_EQ(r.w.step(ctx), r.w.interval());
  EXPECT_EQ(r.probes, probes);
  EXPECT_TRUE(r.w.Settle(ctx));
  EXPECT_EQ(r.applies, 0);
}

TEST(Watcher, SettleInstallsPendingUnlessAGameRuns) {
  Rig r;
  Context ctx;
  EXPECT_TRUE(r.w.Settle(ctx));  // nothing pending
  EXPECT_EQ(r.applies, 0);
  r.published = 4;
  r.w.step(ctx);
  r.game = true;
  EXPECT_TRUE(r.w.Settle(ctx));
  EXPECT_EQ(r.applies, 0);
  r.game = false;
  r.applyErr = Error::New("patch x: No space left on device");
  auto st = r.w.Settle(ctx);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "patch x: No space left on device");
  EXPECT_EQ(r.w.Status().State, "error");
  EXPECT_EQ(r.w.Status().RetryIn, 60);
  EXPECT_TRUE(r.w.Status().Error.starts_with("Not enough disk space"));
  r.applyErr.reset();
  EXPECT_TRUE(r.w.Settle(ctx));
  EXPECT_EQ(r.w.Status(), (BGStatus{"uptodate", 4, 4, "", 0}));
  // Settle waits for the files lock held by a foreground run.
  r.published = 5;
  r.w.SetInstalled(4);
  r.w.probe(ctx);
  r.w.LockFiles();
  std::atomic<bool> settled{false};
  std::thread t([&] {
    (void)r.w.Settle(ctx);
    settled = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(settled);
  r.w.UnlockFiles();
  t.join();
  EXPECT_EQ(r.w.Status().Installed, 5);
}

TEST(Watcher, RunKicksWakeAndStop) {
  Rig r;
  r.w.Interval = 1h;
  r.w.WakeDelay = 1h;
  std::atomic<int64_t> skew{0};  // seconds added to the wall clock
  r.w.WallClock = [&] { return std::chrono::system_clock::now() + std::chrono::seconds(skew.load()); };
  r.published = 2;
  CancelContext cc = WithCancel(Context());
  std::thread loop([&] { r.w.Run(cc); });
  auto waitFor = [&](auto pred) {
    for (int i = 0; i < 400 && !pred(); i++) std::this_thread::sleep_for(5ms);
    return pred();
  };
  // A kick: one step (available), then at once the install.
  r.w.Kick();
  ASSERT_TRUE(waitFor([&] { return r.w.Status().State == "uptodate"; }));
  EXPECT_EQ(r.states(), (std::vector<std::string>{"available", "patching", "uptodate"}));
  // Kicks that come while a step runs cause one more step at most, never a
  // pile-up: the first kick's probe is held until the others were given.
  int before = r.probes;
  r.setGate(true);
  r.w.Kick();
  ASSERT_TRUE(waitFor([&] { return r.probes > before; }));
  r.w.Kick();
  r.w.Kick();
  r.setGate(false);
  std::this_thread::sleep_for(50ms);
  EXPECT_LE(r.probes - before, 2);
  // Steps every 40 ms; then the wall clock jumps (the machine slept through
  // the timer): that step is skipped and the next waits WakeDelay (1 h here),
  // so the probes stop until a kick.
  r.w.Interval = 40ms;
  r.w.Jitter = -1ns;
  r.w.Kick();
  before = r.probes;
  ASSERT_TRUE(waitFor([&] { return r.probes >= before + 3; }));
  skew = 600;
  std::this_thread::sleep_for(100ms);
  before = r.probes;
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(r.probes, before);
  r.w.Kick();
  ASSERT_TRUE(waitFor([&] { return r.probes > before; }));
  cc.Cancel();
  loop.join();
}

TEST(Watcher, MissingWatcherDoesNothing) {
  Watcher* none = nullptr;
  EXPECT_EQ(watcher::StatusOf(none), (BGStatus{"idle", 0, 0, "", 0}));
  EXPECT_FALSE(watcher::Patching(none));
  EXPECT_TRUE(watcher::Settle(none, Context()));
  watcher::Kick(none);
  watcher::SetInstalled(none, 3);
  watcher::Disable(none);
  watcher::LockFiles(none);
  watcher::UnlockFiles(none);
}

}  // namespace
}  // namespace orvane::app
