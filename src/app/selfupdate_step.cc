// The engine's self-update operations (declared in engine.h).
#include "app/selfupdate_step.h"

#include "app/engine.h"
#include "core/format.h"
#include "instance/instance.h"

namespace orvane::app {

Result<std::string> App::launcherExe() const { return SelfUpdateBuild.Exe(); }

Result<selfupdate::Info> App::publishedLauncher(const Context& ctx) {
  const std::string url = selfupdate::manifestURLFor(Config.SelfUpdateBase, SelfUpdateBuild.Trust.channel);
  return selfupdate::checkWith(ctx, *APIClient, url, SelfUpdateBuild.Trust);
}

Result<bool> App::SelfUpdate(const Context& ctx) {
  const std::string exe = TRY(launcherExe());
  selfupdate::CleanupOld(exe);
  if (SelfUpdateBuild.Channel == "dev") return false;
  if (selfupdate::isSystemPackage(exe)) return false;
  selfupdate::Info info = TRY(publishedLauncher(ctx));
  if (!TRY(selfupdate::NeedsUpdate(exe, info))) return false;
  note(Sprintf("selfupdate: installing launcher %s from %s", info.Version, info.URL));
  // The executable comes over the download client: its stall detection ends
  // a dead transfer, while a slow one may take the rest of the caller's
  // deadline (the API client would end any exchange after 60 s).
  TRY(selfupdate::Apply(ctx, *DownloadClient, info, exe));
  instance::MarkRestart();
  TRY(SelfUpdateBuild.Relaunch(exe));
  return true;
}

std::optional<std::string> App::SelfUpdateWaiting(const Context& ctx) {
  auto exe = launcherExe();
  if (!exe || SelfUpdateBuild.Channel == "dev" || selfupdate::isSystemPackage(*exe)) return std::nullopt;
  auto info = publishedLauncher(ctx);
  if (!info) return std::nullopt;
  auto need = selfupdate::NeedsUpdate(*exe, *info);
  if (!need || !*need) return std::nullopt;
  return info->Version;
}

std::optional<PackagedUpdateInfo> App::PackagedUpdate(const Context& ctx) {
  auto exe = launcherExe();
  if (!exe || SelfUpdateBuild.Channel == "dev" || !selfupdate::isSystemPackage(*exe)) return std::nullopt;
  auto info = publishedLauncher(ctx);
  if (!info) return std::nullopt;
  auto need = selfupdate::NeedsUpdate(*exe, *info);
  if (!need || !*need) return std::nullopt;
  return PackagedUpdateInfo{selfupdate::packageUpdateCommand(*exe, SelfUpdateBuild.PackageRoot),
                            info->Version};
}

Status App::Restart() {
  const std::string exe = TRY(launcherExe());
  instance::MarkRestart();
  return SelfUpdateBuild.Relaunch(exe);
}

}  // namespace orvane::app
