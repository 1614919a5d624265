// Small helpers shared by the shell's operations.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "accounts/keystore.h"
#include "app/update_state.h"
#include "app/watcher.h"
#include "core/context.h"
#include "core/error.h"

namespace orvane::shell {

// Every credential-store call runs through the accounts package's
// withDeadline (5 s; a late answer is dropped).
using accounts::withDeadline;

// A sleep step bound to ctx: sleep(d) waits for d and gives true when the full
// time passed, false when ctx ended first. Without a context it simply sleeps.
std::function<bool(std::chrono::milliseconds)> sleepCtx(const Context* ctx);

// Keeps the machine awake while a game runs; nothing is held on this platform
// and the release step does nothing.
std::function<void()> holdAwake();

// Raises counter and gives back the step that lowers it again; the caller runs
// that step on every way out.
class Hold {
 public:
  explicit Hold(std::atomic<int32_t>& counter) : counter_(&counter) { counter_->fetch_add(1); }
  ~Hold() { Release(); }
  Hold(Hold&& o) noexcept : counter_(std::exchange(o.counter_, nullptr)) {}
  Hold(const Hold&) = delete;
  void Release() {
    if (counter_ != nullptr) std::exchange(counter_, nullptr)->fetch_sub(1);
  }

 private:
  std::atomic<int32_t>* counter_;
};

// The background watcher's files lock (every writer of the game folder takes
// it), held until the object goes; with no watcher nothing is held.
class FilesHeld {
 public:
  explicit FilesHeld(app::Watcher* w) : w_(w) { app::watcher::LockFiles(w_); }
  ~FilesHeld() { app::watcher::UnlockFiles(w_); }
  FilesHeld(const FilesHeld&) = delete;

 private:
  app::Watcher* w_;
};

// The debug lines of an update run's progress: one line each time the message
// changes, not one per report (reports come from several install workers at
// once, many per second).
class progressLog {
 public:
  void operator()(const app::UpdateState& s);

 private:
  std::mutex mu_;
  std::optional<std::string> last_;  // guarded by mu_
};

// Whether an address may be handed to the browser: http or https only.
bool webAddress(std::string_view url);

}  // namespace orvane::shell
