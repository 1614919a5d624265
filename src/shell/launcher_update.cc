// The launcher's own updates as the shell sees them: the start-up self-update,
// the pending-update notice (`lu`, filled by the check at start and the
// 30-minute check, announced by "launcher:update"), and the restart that
// installs a waiting update (the same restart as an environment switch).
#include <thread>

#include "core/debuglog.h"
#include "core/format.h"
#include "shell/app.h"

namespace orvane::shell {

using namespace std::chrono_literals;

Result<bool> App::SelfUpdate(const Context& ctx) { return eng_->SelfUpdate(ctx); }

void App::checkPackagedUpdate() {
  auto w = windowCtx();
  auto ctx = WithTimeout(w ? w->ctx : Context::Background(), 30s);
  auto found = eng_->PackagedUpdate(ctx);
  if (!found) return;
  LauncherUpdate rec{true, found->Version, found->Command, false};
  {
    std::lock_guard<std::mutex> l(luMu_);
    lu_ = rec;
  }
  dbg("launcher: %s is available - update with: %s", rec.Version, rec.Command);
  emit("launcher:update", rec);
}

void App::checkSelfUpdateWaiting(const Context& parent) {
  auto ctx = WithTimeout(parent, 30s);
  auto version = eng_->SelfUpdateWaiting(ctx);
  if (!version) return;
  LauncherUpdate rec{true, *version, "", true};
  {
    std::lock_guard<std::mutex> l(luMu_);
    // One notice per published version.
    if (lu_.Available && lu_.Version == *version) return;
    lu_ = rec;
  }
  dbg("launcher: %s is published - installs at the next start", rec.Version);
  emit("launcher:update", rec);
}

void App::startLauncherChecks(const Context& ctx) {
  luCtx_.emplace(ctx);
  const Context c = *luCtx_;
  const auto every = launcherCheckInterval;
  luTick_ = std::jthread([this, c, every] {
    while (SleepCtx(c, every)) checkSelfUpdateWaiting(c);
  });
}

LauncherUpdate App::PendingLauncherUpdate() {
  std::lock_guard<std::mutex> l(luMu_);
  return lu_;
}

bool App::RestartToUpdate() { return RestartForEnvironment(); }

bool App::RestartForEnvironment() {
  const int32_t n = busy_.load();
  const bool blocked = n > 0 || eng_->ClientRegistry.Busy() || app::watcher::Patching(watcher_.get());
  if (blocked) {
    dbg("env: not restarting - %d operation(s) in progress, %d game client(s) running", n,
        eng_->ClientRegistry.Count());
    return false;
  }
  restartFlag.exchange(1);
  dbg("env: quitting to restart into the new environment");
  // The answer goes back first; the window quits half a second later (the
  // entry point then starts the launcher again, Restart of the engine).
  auto w = windowCtx();
  std::lock_guard<std::mutex> l(restartMu_);
  if (restartTask_.joinable()) return true;  // a quit is on its way
  restartTask_ = std::jthread([this, w] {
    const Context ctx = w ? w->ctx : Context::Background();
    if (SleepCtx(ctx, 500ms)) Quit();
  });
  return true;
}

}  // namespace orvane::shell
