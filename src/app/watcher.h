// The background update watcher: asks every few minutes which game version is
// published and installs a newer one while no game runs and no other writer
// holds the game folder. It owns the `files` lock that every writer of the game
// folder takes, and publishes its state as a BGStatus.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/context.h"
#include "core/error.h"

namespace orvane::app {

// "idle", "uptodate", "available", "queued", "patching" or "error".
using BGState = std::string;
inline constexpr std::string_view kBGIdle = "idle";
inline constexpr std::string_view kBGUpToDate = "uptodate";
inline constexpr std::string_view kBGAvailable = "available";
inline constexpr std::string_view kBGQueued = "queued";
inline constexpr std::string_view kBGPatching = "patching";
inline constexpr std::string_view kBGError = "error";

// The watcher's state as the front end sees it.
struct BGStatus {
  BGState State;          // "state"
  int64_t Installed = 0;  // "installed": version in the folder as last reported by an update run
  int64_t Latest = 0;     // "latest": newest published version seen
  std::string Error;      // "error", left out when empty
  int64_t RetryIn = 0;    // "retryIn" (seconds), left out when 0

  bool operator==(const BGStatus&) const = default;
};

// {"state", "installed", "latest"[, "error"][, "retryIn"]}.
nlohmann::ordered_json ToJSON(const BGStatus& s);

// False when ORVANE_BG_UPDATE (trimmed, lower case) is "0", "no", "off" or
// "false"; true otherwise.
bool BackgroundUpdateEnabled();
// ORVANE_BG_UPDATE_INTERVAL read as a duration ("5m", "1h30m"); 0 (the
// default interval) when it does not parse or is below 10 s.
std::chrono::nanoseconds BackgroundUpdateInterval();

// The player's text for a failed install: a disk-space or file-in-use hint
// before the error's own text, or the text unchanged.
std::string friendlyPatchError(const Error& err);

class Watcher {
 public:
  using Duration = std::chrono::nanoseconds;
  using VersionFunc = std::function<Result<int64_t>(const Context&)>;

  Watcher() = default;
  Watcher(const Watcher&) = delete;

  // Asks for the published version.
  VersionFunc Probe;
  // Installs the published version; gives the version now installed.
  VersionFunc Apply;
  // True while a game client runs; none = never.
  std::function<bool()> GameRunning;
  // Told after every change of the status (outside the watcher's locks, from
  // whichever thread made the change; calls may overlap).
  std::function<void(const BGStatus&)> OnChange;
  // Zero (or, where noted, negative) durations mean the default.
  Duration Interval{0};    // between probes: 180 s when <= 0
  Duration Jitter{0};      // random extra per interval: 60 s when 0, none when < 0
  Duration GamePoll{0};    // re-check while a game runs or the files lock is held: 5 s
  Duration Backoff{0};     // first retry delay after a failure: 60 s
  Duration MaxBackoff{0};  // ceiling of the retry delay: 30 min
  Duration WakeDelay{0};   // pause after the computer woke from sleep: 15 s
  // A real in [0, 1) scaling the jitter; none = a uniform pseudo-random source.
  std::function<double()> Rand;
  // The wall clock that detects sleep (overslept timers); none = the system's.
  std::function<std::chrono::system_clock::time_point()> WallClock;
  // How far a timer may overshoot before the computer counts as having slept.
  Duration SleepGap{std::chrono::seconds(120)};

  // The loop: a step one interval after the start (or at a kick), then each
  // step's own delay. Returns when ctx ends.
  void Run(const Context& ctx);
  // A copy of the status.
  BGStatus Status();
  bool Patching();
  // A step now; a second kick while one waits is dropped.
  void Kick();
  // An update run outside the watcher brought the folder to version.
  void SetInstalled(int64_t version);
  // For good (uninstall): the state becomes "idle" and no step does anything.
  void Disable();
  // The files lock, waited for. Every writer of the game folder except the
  // watcher's own loop takes it.
  void LockFiles();
  void UnlockFiles();
  // Installs a pending update now (before a game starts), waiting for the
  // files lock; gives the install's error.
  orvane::Status Settle(const Context& ctx);

  // The steps (for tests).
  Duration interval();
  Duration backoff();
  void set(std::string_view state, const std::string& error, int64_t retryIn);
  bool pending();
  Duration step(const Context& ctx);
  // (delay, succeeded)
  std::pair<Duration, bool> probe(const Context& ctx);
  Duration install(const Context& ctx);

 private:
  enum class wake { done, timer, kick };
  void init();
  bool pendingLocked() const;  // mu held
  Duration baseInterval() const;
  wake waitFor(const Context& ctx, Duration d);
  void installed(int64_t version);
  std::chrono::system_clock::time_point wallNow() const;
  bool gameRunning() const { return GameRunning && GameRunning(); }

  std::once_flag once_;
  std::mutex files;  // every write of the game folder; taken before mu
  std::mutex mu;
  BGStatus st;             // guarded by mu
  BGStatus shown;          // guarded by mu: the record last handed to OnChange
  bool known = false;      // guarded by mu: st.Installed came from an update run
  int failures = 0;        // guarded by mu
  bool disabled = false;   // guarded by mu
  std::optional<std::chrono::steady_clock::time_point> lastProbe;  // guarded by mu
  std::mutex kickMu;
  std::condition_variable kickCv;
  bool kick = false;  // guarded by kickMu: one signal waits at most
  std::mutex randMu;
  std::mt19937_64 rng{std::random_device{}()};  // guarded by randMu
};

// Null-tolerant forms for callers that may hold no watcher: with none, Status
// gives "idle" with all else zero, Settle succeeds at once, the rest do
// nothing.
namespace watcher {
inline BGStatus StatusOf(Watcher* w) { return w ? w->Status() : BGStatus{std::string(kBGIdle), 0, 0, "", 0}; }
inline bool Patching(Watcher* w) { return w && w->Patching(); }
inline void Kick(Watcher* w) {
  if (w) w->Kick();
}
inline void SetInstalled(Watcher* w, int64_t version) {
  if (w) w->SetInstalled(version);
}
inline void Disable(Watcher* w) {
  if (w) w->Disable();
}
inline void LockFiles(Watcher* w) {
  if (w) w->LockFiles();
}
inline void UnlockFiles(Watcher* w) {
  if (w) w->UnlockFiles();
}
inline ::orvane::Status Settle(Watcher* w, const Context& ctx) { return w ? w->Settle(ctx) : ::orvane::Status{}; }
}  // namespace watcher

}  // namespace orvane::app
