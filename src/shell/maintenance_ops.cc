// Removing unused files and uninstalling the game: the shell's side asks the
// player, keeps the game folder to itself while the engine works, and shows
// the result.
#include "app/maintenance.h"
#include "core/debuglog.h"
#include "core/format.h"
#include "shell/app.h"
#include "shell/helpers.h"

namespace orvane::shell {

namespace {
constexpr const char* kCleanTitle = "Remove unused files";
constexpr const char* kUninstallTitle = "Uninstall game";
}  // namespace

std::string App::CanMaintain() { return maintenanceBlocked(); }

std::string App::Clean() {
  if (std::string reason = maintenanceBlocked(); !reason.empty()) {
    info(kCleanTitle, reason);
    return "";
  }
  if (!confirm(kCleanTitle,
               "Delete files that aren't part of the current game version? Your settings and the launcher are kept.",
               "Remove")) {
    return "";
  }
  Hold busy(busy_);
  FilesHeld files(watcher_.get());
  // The deadline bounds the manifest fetch; the walk itself runs to its end.
  CancelContext ctx = callContext(std::chrono::seconds(30));
  auto r = eng_->Clean(ctx.ctx());
  if (!r) {
    info(kCleanTitle, "Could not fetch the file list: " + r.error().message());
    return "";
  }
  std::string text = app::CleanMessage(*r);
  dbg("clean: %s", text);
  info(kCleanTitle, text);
  return text;
}

std::string App::Uninstall() {
  if (std::string reason = maintenanceBlocked(); !reason.empty()) {
    info(kUninstallTitle, reason);
    return "";
  }
  if (!confirm(kUninstallTitle,
               "Remove all game files from this PC? The launcher stays so you can reinstall later. This cannot be "
               "undone.",
               "Uninstall")) {
    return "";
  }
  Hold busy(busy_);
  FilesHeld files(watcher_.get());
  // The watcher stays idle for the rest of this process, whatever happens.
  app::watcher::Disable(watcher_.get());
  auto r = eng_->Uninstall();
  if (!r) {
    info(kUninstallTitle, "Could not read the game folder: " + r.error().message());
    return "";
  }
  std::string text = app::UninstallMessage(*r);
  dbg("uninstall: %s", text);
  info(kUninstallTitle, text);
  return text;
}

}  // namespace orvane::shell
