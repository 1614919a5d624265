// Clean-up and uninstall of the game folder: files the published game no
// longer lists go, and the whole game goes, while what belongs to the player
// (screenshots, diagnostic files) and to the launcher stays. Nothing here
// follows a symbolic link: a link in the game folder is removed itself, never
// what it points to, and no removal reaches outside the game folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/error.h"

namespace orvane::app {

struct CleanResult {
  int64_t Removed = 0;  // files deleted
  int64_t Freed = 0;    // bytes: the listed sizes of the deleted files
};

// The launcher's own files that share a folder with the game (compared
// without regard to letter case): the legacy launcher's "Launcher.exe" and
// "LUpdater.exe", names beginning "vesklauncher", the installed launcher's
// name (InstalledLauncher of migration.h) or "unins0", names ending
// "-debug.log", ".orvane-dev" and names beginning ".migrate-".
bool legacyLauncherFile(std::string_view name);
bool ownLauncherFile(std::string_view name);

// Deletes every file below a sub-folder of gameDir whose path (relative, "/"
// between elements, letter case counting) is not in wanted and not
// protected; files directly in gameDir stay. Folders that end up empty go
// too. Entries that cannot be read or deleted are skipped.
CleanResult cleanFolder(const std::string& gameDir, const std::unordered_set<std::string>& wanted);

// Removes every empty folder below root, deepest first; root itself stays.
void pruneEmptyDirs(const std::string& root);

// Removes every top-level entry of gameDir, with everything below it, except
// the protected names and the launcher's own files (and its preferences file
// "launcher.json"); then marks the game as not installed (the version record
// holds only CVERSION=0). Gives the number of top-level entries removed; an
// error, with nothing changed, when gameDir cannot be listed.
Result<int64_t> uninstallFolder(const std::string& gameDir);

// What the player is told after a clean-up and an uninstall.
std::string CleanMessage(const CleanResult& r);
std::string UninstallMessage(int64_t removed);

}  // namespace orvane::app
