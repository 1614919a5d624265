// The update and verify runs, the background watcher's events and the optional
// packs: the shell's side of the engine's update operations.
#include "core/debuglog.h"
#include "core/format.h"
#include "prefs/prefs.h"
#include "shell/app.h"
#include "shell/helpers.h"

namespace orvane::shell {

// Both run through runUpdate. full=true selects the engine's Verify and also applies the
// maintenance check.
std::string App::Update() { return runUpdate(false); }
std::string App::Verify() { return runUpdate(true); }

// Gives the reason a file-changing operation must not start, or "" when it may. A running game
// client is checked before an install by the watcher.
std::string App::maintenanceBlocked() {
  // A client of the registry runs or holds a slot, or a client process runs
  // from the game folder.
  if (eng_->GameActive()) {
    return "Close every game client first - the game files are in use.";
  }
  if (watcher_ && watcher_->Status().State == app::kBGPatching) {
    return "An update is being installed - try again when it has finished.";
  }
  return "";
}

std::string App::runUpdate(bool full) {
  // A secondary launcher never touches the game folder. It is refused before anything is held.
  if (secondary_) {
    dbg("update: skipped - another launcher is running and owns the game folder");
    return "Another Vesk Orvane launcher is already running - use that window.";
  }
  // Only a full verify checks for a running game or install. A plain update goes ahead without
  // this check.
  if (full) {
    if (std::string reason = maintenanceBlocked(); !reason.empty()) return reason;
  }
  // Both guards live until the function returns, so they are released on the error return as well.
  Hold busy(busy_);
  FilesHeld files(watcher_.get());
  dbg("update: start (full=%v)", full);

  auto log = std::make_shared<progressLog>();
  // Each state is both recorded in the shared log and sent to the page.
  app::ProgressFunc progress = [this, log](const UpdateState& s) {
    (*log)(s);
    emit("update:progress", Json(s));
  };

  auto w = windowCtx();
  // Without a window context the run uses Background.
  const Context ctx = w ? w->ctx : Context::Background();
  auto version = full ? eng_->Verify(ctx, progress) : eng_->Update(ctx, progress);
  // A pause never outlives the run it held.
  if (eng_->Transfers->Paused()) ResumeUpdate();
  if (!version) {
    // A publishing error also logs its Cause. The page only gets the message.
    if (const auto* p = version.error().As<app::ErrPublishing>()) {
      dbg("update: ERROR %v (%v)", version.error(), p->Cause);
    } else {
      dbg("update: ERROR %v", version.error());
    }
    return version.error().message();
  }
  fitResolution();
  if (watcher_) watcher_->SetInstalled(*version);
  dbg("update: done, version %d", *version);
  return "";
}

void App::emitProgress(const UpdateState& state) { emit("update:progress", Json(state)); }

void App::bgChanged(const BGStatus& s) {
  dbg("bgupdate: %s (installed %d, published %d)%s", s.State, s.Installed, s.Latest,
      s.Error.empty() ? std::string() : " - " + s.Error);
  emit("bgupdate:state", Json(s));
}

BGStatus App::BackgroundUpdate() {
  // With no watcher the state is always idle.
  if (!watcher_) {
    BGStatus idle;
    idle.State = app::kBGIdle;
    return idle;
  }
  return watcher_->Status();
}

std::vector<PackInfo> App::GetOptionalPacks() { return eng_->OptionalPacks(); }

std::string App::SetOptionalPack(std::string id, bool on) {
  // A switch is refused while the files are busy. A failed save returns before the engine is told,
  // so the pref and the engine agree.
  if (std::string reason = maintenanceBlocked(); !reason.empty()) return reason;
  if (auto st = prefs::SetPackEnabled(id, on); !st) {
    dbg("optional: save %s failed: %v", id, st.error());
    return "Could not save the setting: " + st.error().message();
  }
  dbg("optional: %s = %v", id, on);
  eng_->PackSwitched(id, on);
  return "";
}

}  // namespace orvane::shell
