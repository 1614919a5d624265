// The conversion of a legacy game folder: an older launcher kept its programs
// ("Launcher.exe", "LUpdater.exe") and the game's files together in one folder.
// Started from such a folder, the launcher moves the game into its sub-folder
// "Game", runs the setup program into the folder (checked against the release
// key first), starts the launcher the setup installed and ends. That launcher
// removes the old programs after its first successful update run. Every
// outcome goes to the environment's event endpoint. The engine's part lives in
// engine.h (MigrateLegacy, finishLegacyMigration); the pieces are here.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/permissions.h"
#include "core/context.h"
#include "core/error.h"
#include "manifest/manifest.h"

namespace orvane::app {

// The file name of the launcher the setup program installs (a build setting,
// ORVANE_INSTALLED_LAUNCHER: "VeskLauncher.exe" on Windows).
extern const std::string InstalledLauncher;

// The legacy folder's marks: "LUpdater.exe" and "reslauncher/settings.ini" at
// the top. An interrupted write probe is undone first.
bool legacyLayout(const std::string& dir);

// The top-level names of dir that belong to the game, in listing order with
// "reslauncher" last: every file but the launcher's own, and the folders
// "reslauncher", "screenshots", "screenshot", "dump" and the first element of
// every file of the manifest's main list (letter case ignored).
Result<std::vector<std::string>> legacyGameEntries(const std::string& dir, const manifest::Manifest& m);

// Moves src/name to dst/name for each name (dst made first, 0755), merging
// into what is there; the first error as "move NAME: cause".
Status moveInto(const std::string& src, const std::string& dst, const std::vector<std::string>& names);
// Renames src to dst; when dst exists, a folder merges entry by entry into a
// folder and a file replaces a file. Symbolic links are never followed: a link
// counts as a file.
Status moveMerge(const std::string& src, const std::string& dst);

// The reason reported with a failure: the migrateError's code (+ "-denied"
// for a permission error cause, else + "-missing" for a not-found cause);
// "other" for any other error.
std::string reasonCode(const Error& err);

// The event's query: channel, event, reason, result, version, form-encoded,
// keys in that (alphabetical) order.
std::string migrationQuery(std::string_view channel, std::string_view reason, std::string_view result,
                           std::string_view version);

// Deletes every shortcut file (ext, letter case ignored) below the folders
// whose content names target (letter case ignored; as UTF-8 or UTF-16LE).
void removeLegacyShortcuts(const std::string& target, const std::vector<std::string>& folders,
                           std::string_view ext);

// Whether a process whose executable is named name (letter case ignored)
// runs; false when the process list cannot be had.
bool processRunning(const std::string& name);

// What the migration needs of the system and of the build; tests replace the
// parts.
struct MigrationBuild {
  // The running executable's path (as the system reports it).
  std::function<Result<std::string>()> Exe;
  std::string Channel;    // as built
  std::string Version;    // as built
  std::string PublicKey;  // the release key (hex); empty: the setup runs unchecked
  std::string SetupName;  // the published setup program's file name
  std::string Launcher = InstalledLauncher;
  std::function<bool(const std::string&)> ProcessRunning = processRunning;
  std::function<std::vector<std::string>()> ShortcutFolders;
  Rights Access;
  // Starts the installed launcher (no arguments, working folder dir) with the
  // restart marker set, and does not wait.
  std::function<Status(const std::string& exe, const std::string& dir)> Start;
  // The temporary folder for the downloaded setup program.
  std::string TempDir;
  std::chrono::milliseconds RemoveRetryWait{500};

  // This build's values.
  static MigrationBuild Default();
};

}  // namespace orvane::app
