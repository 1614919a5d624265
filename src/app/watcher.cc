/*
 * Runs the background update loop: Run waits in waitFor for a timer, a kick or the end of ctx,
 * skips a step when the wall clock shows the computer slept, and otherwise lets step choose
 * between probing, queuing and installing, each returning the delay before the next step. The
 * shared status st lives under mu, while the files mutex serialises every write of the game folder
 * and is taken before mu. set publishes to OnChange only when the record differs from the one last
 * shown. init must run before the status is read, so each public entry point calls it first.
 */
#include "app/watcher.h"

#include "core/debuglog.h"
#include "core/format.h"
#include "platform/platform.h"

namespace orvane::app {

using namespace std::chrono_literals;
using Duration = Watcher::Duration;

nlohmann::ordered_json ToJSON(const BGStatus& s) {
  nlohmann::ordered_json j;
  j["state"] = s.State;
  j["installed"] = s.Installed;
  j["latest"] = s.Latest;
  if (!s.Error.empty()) j["error"] = s.Error;
  if (s.RetryIn != 0) j["retryIn"] = s.RetryIn;
  return j;
}

bool BackgroundUpdateEnabled() {
  // Any value other than the four off words, including an unset variable, leaves background
  // updates on.
  std::string v = ToLowerASCII(TrimSpace(platform::Getenv("ORVANE_BG_UPDATE")));
  return !(v == "0" || v == "no" || v == "off" || v == "false");
}

std::chrono::nanoseconds BackgroundUpdateInterval() {
  auto d = ParseDuration(TrimSpace(platform::Getenv("ORVANE_BG_UPDATE_INTERVAL")));
  // A value such as "9.999s" gives 0ns, which Watcher::Interval reads as its default.
  if (!d || *d < 10s) return 0ns;
  return *d;
}

std::string friendlyPatchError(const Error& err) {
  const std::string& s = err.message();
  std::string t = ToLowerASCII(s);
  // Matching is done on the lower-cased text, while the hint quotes the message in its original
  // case.
  auto has = [&](std::string_view w) { return t.find(w) != std::string::npos; };
  if (has("no space left") || has("not enough space") || has("disk is full") || has("disk full")) {
    return "Not enough disk space for the update - free some space; it is retried automatically. (" + s + ")";
  }
  if (has("being used by another process") || has("access is denied") || has("sharing violation")) {
    return "A game file is in use - close the game; the update is retried automatically. (" + s + ")";
  }
  return s;
}

void Watcher::init() {
  // call_once fills the empty state with "idle" once; copying it into shown keeps a later
  // set("idle") from being reported as a change.
  std::call_once(once_, [this] {
    std::lock_guard lock(mu);
    if (st.State.empty()) st.State = kBGIdle;
    if (shown.State.empty()) shown = st;
  });
}

Duration Watcher::baseInterval() const { return Interval > 0ns ? Interval : Duration(180s); }

Duration Watcher::interval() {
  Duration base = baseInterval();
  // With base 180 s, jitter 60 s and r = 0.5, the result is 210 s.
  Duration jitter = Jitter == 0ns ? Duration(60s) : Jitter;
  if (jitter < 0ns) return base;
  double r = 0;
  if (Rand) {
    r = Rand();
  } else {
    std::lock_guard lock(randMu);
    r = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
  }
  return base + Duration(static_cast<int64_t>(static_cast<double>(jitter.count()) * r));
}

Duration Watcher::backoff() {
  int n = 0;
  {
    std::lock_guard lock(mu);
    n = ++failures;
  }
  Duration ceiling = MaxBackoff > 0ns ? MaxBackoff : Duration(1800s);
  Duration delay = Backoff > 0ns ? Backoff : Duration(60s);
  // The delay doubles once per failure after the first until it reaches the ceiling: 60, 120, 240,
  // 480, 960 s, then 1920 is clipped to 1800 s.
  while (n > 1 && delay < ceiling) {
    delay *= 2;
    n--;
  }
  return std::min(delay, ceiling);
}

void Watcher::set(std::string_view state, const std::string& error, int64_t retryIn) {
  BGStatus next;
  {
    std::lock_guard lock(mu);
    next.State = std::string(state);
    next.Error = error;
    next.RetryIn = retryIn;
    // Installed and Latest carry over from st, so set changes only the state, error and retry
    // fields.
    next.Installed = st.Installed;
    next.Latest = st.Latest;
    st = next;
    // Compared with the record last shown, so that numbers changed directly
    // (SetInstalled, probe, install) are told with the next state.
    if (next == shown) return;
    shown = next;
  }
  if (OnChange) OnChange(next);
}

bool Watcher::pendingLocked() const {
  // Pending means enabled, some version published, and either no update run has reported the
  // installed version yet or it differs from the latest.
  return !disabled && st.Latest != 0 && (!known || st.Latest != st.Installed);
}

bool Watcher::pending() {
  std::lock_guard lock(mu);
  return pendingLocked();
}

std::chrono::system_clock::time_point Watcher::wallNow() const {
  return WallClock ? WallClock() : std::chrono::system_clock::now();
}

Watcher::wake Watcher::waitFor(const Context& ctx, Duration d) {
  // Registered before the lock is taken: the callback runs at once when ctx
  // has already ended, and takes kickMu itself.
  auto reg = ctx.OnDone([this] {
    { std::lock_guard l(kickMu); }
    kickCv.notify_all();
  });
  std::unique_lock lock(kickMu);
  auto until = std::chrono::steady_clock::now() + d;
  while (true) {
    if (ctx.Done()) return wake::done;
    if (kick) {
      kick = false;
      return wake::kick;
    }
    // A wakeup with no kick and no end loops back and waits for the same deadline; after a
    // timeout, done and kick still take precedence over the timer.
    if (kickCv.wait_until(lock, until) == std::cv_status::timeout) {
      if (ctx.Done()) return wake::done;
      if (kick) {
        kick = false;
        return wake::kick;
      }
      return wake::timer;
    }
  }
}

void Watcher::Run(const Context& ctx) {
  init();
  Duration wait = interval();
  while (true) {
    auto start = wallNow();
    if (waitFor(ctx, wait) == wake::done) return;
    auto elapsed = std::chrono::duration_cast<Duration>(wallNow() - start);
    // An overshoot of the wall clock beyond SleepGap is treated as sleep, for example a 60 s wait
    // that took 10 minutes.
    if (elapsed - wait > SleepGap) {
      // The computer slept through the timer: give it a moment first.
      dbg("bgupdate: woke from sleep, next check in %s", FormatDuration(WakeDelay > 0ns ? WakeDelay : Duration(15s)));
      wait = WakeDelay > 0ns ? WakeDelay : Duration(15s);
      continue;
    }
    wait = step(ctx);
  }
}

Duration Watcher::step(const Context& ctx) {
  bool off = false;
  bool isPending = false;
  {
    std::lock_guard lock(mu);
    off = disabled;
    isPending = pendingLocked();
  }
  if (off || ctx.Done()) return interval();
  Duration gamePoll = GamePoll > 0ns ? GamePoll : Duration(5s);
  if (isPending) {
    bool reprobe = false;
    {
      std::lock_guard lock(mu);
      // A pending version is re-probed at most once per base interval, measured from lastProbe.
      reprobe = !lastProbe || std::chrono::steady_clock::now() - *lastProbe >= baseInterval();
    }
    if (reprobe) {
      auto [delay, ok] = probe(ctx);
      if (!ok) return delay;
      if (!pending()) {
        set(kBGUpToDate, "", 0);
        return interval();
      }
    }
    if (gameRunning()) {
      set(kBGQueued, "", 0);
      return gamePoll;
    }
    // try_lock lets a foreground writer keep the folder, and the watcher tries again after
    // GamePoll; adopt_lock releases the mutex after the install.
    if (!files.try_lock()) return gamePoll;
    std::lock_guard held(files, std::adopt_lock);
    return install(ctx);
  }
  // While nothing is pending and the files are busy, the probe is skipped altogether.
  if (!files.try_lock()) return interval();
  {
    std::lock_guard held(files, std::adopt_lock);
    auto [delay, ok] = probe(ctx);
    if (!ok) return delay;
  }
  if (pending()) {
    set(kBGAvailable, "", 0);
    // Zero delay makes the next step run at once, and that step installs.
    return 0ns;
  }
  set(kBGUpToDate, "", 0);
  return interval();
}

std::pair<Duration, bool> Watcher::probe(const Context& ctx) {
  Result<int64_t> v = Probe ? Probe(ctx) : Result<int64_t>(std::unexpected(Error::New("no probe")));
  {
    std::lock_guard lock(mu);
    lastProbe = std::chrono::steady_clock::now();
  }
  if (!v) {
    // A probe that fails because ctx ended does not count as a failure.
    if (ctx.Done()) return {interval(), false};
    Duration delay = backoff();
    // The error is shown only while an update is pending; otherwise the status stays as it was.
    if (pending()) {
      set(kBGError, v.error().message(), std::chrono::duration_cast<std::chrono::seconds>(delay).count());
    }
    return {delay, false};
  }
  std::lock_guard lock(mu);
  st.Latest = *v;
  // Latest changes here without set, so it is told together with the next state; clearing failures
  // restarts the back-off at its first delay.
  failures = 0;
  return {0ns, true};
}

void Watcher::installed(int64_t version) {
  {
    std::lock_guard lock(mu);
    known = true;
    failures = 0;
    st.Installed = st.Latest = version;
  }
  set(kBGUpToDate, "", 0);
}

Duration Watcher::install(const Context& ctx) {
  set(kBGPatching, "", 0);
  Result<int64_t> v = Apply ? Apply(ctx) : Result<int64_t>(std::unexpected(Error::New("no install")));
  if (!v) {
    // An install cut short by the end of ctx goes back to "available" without any back-off.
    if (ctx.Done()) {
      set(kBGAvailable, "", 0);
      return interval();
    }
    Duration delay = backoff();
    set(kBGError, friendlyPatchError(v.error()), std::chrono::duration_cast<std::chrono::seconds>(delay).count());
    return delay;
  }
  installed(*v);
  return 1s;
}

BGStatus Watcher::Status() {
  init();
  std::lock_guard lock(mu);
  return st;
}

bool Watcher::Patching() { return Status().State == kBGPatching; }

void Watcher::Kick() {
  init();
  {
    std::lock_guard lock(kickMu);
    kick = true;
  }
  kickCv.notify_all();
}

void Watcher::SetInstalled(int64_t version) {
  init();
  bool off = false;
  {
    std::lock_guard lock(mu);
    known = true;
    failures = 0;
    st.Installed = st.Latest = version;
    off = disabled;
  }
  // A disabled watcher still updates its numbers but keeps the "idle" state.
  if (!off) set(kBGUpToDate, "", 0);
}

void Watcher::Disable() {
  init();
  {
    std::lock_guard lock(mu);
    disabled = true;
  }
  set(kBGIdle, "", 0);
  // The kick wakes Run so that its next step sees disabled and only returns an interval.
  Kick();
}

void Watcher::LockFiles() { files.lock(); }
void Watcher::UnlockFiles() { files.unlock(); }

orvane::Status Watcher::Settle(const Context& ctx) {
  init();
  // Unlike step, this waits for the files lock; with a game running it returns success and leaves
  // the update pending.
  std::lock_guard held(files);
  if (!pending() || gameRunning()) return {};
  set(kBGPatching, "", 0);
  Result<int64_t> v = Apply ? Apply(ctx) : Result<int64_t>(std::unexpected(Error::New("no install")));
  if (!v) {
    // The caller gets the raw error, while the status shows the friendly text with the retry
    // delay.
    Duration delay = backoff();
    set(kBGError, friendlyPatchError(v.error()), std::chrono::duration_cast<std::chrono::seconds>(delay).count());
    return Fail(v.error());
  }
  installed(*v);
  return {};
}

}  // namespace orvane::app
