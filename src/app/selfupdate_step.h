// What the engine needs of the launcher's own build for its self-update: where
// the running launcher's file is, the release channel and key, how a new
// launcher process is started, and where the package databases are. The
// defaults are this build's; tests replace them (a file of their own, a key
// of their own, a recording relaunch).
#pragma once

#include <functional>
#include <string>

#include "core/error.h"
#include "selfupdate/selfupdate.h"

namespace orvane::app {

struct LauncherBuild {
  // The file that a self-update replaces (selfupdate::launcherExe).
  std::function<Result<std::string>()> Exe = selfupdate::launcherExe;
  // The build's channel ("dev": no self-update, no offer).
  std::string Channel = selfupdate::Channel;
  // The channel in effect and the release key the documents are checked with.
  selfupdate::Trust Trust = selfupdate::BuildTrust();
  // Starts the launcher at a path with this process's arguments.
  std::function<Status(const std::string&)> Relaunch = selfupdate::Relaunch;
  // The root under which package databases are looked for.
  std::string PackageRoot = "/";
};

// A system-package install's update: the command and the published version.
struct PackagedUpdateInfo {
  std::string Command;
  std::string Version;
};

}  // namespace orvane::app
