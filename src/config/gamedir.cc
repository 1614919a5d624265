/*
 * Picks the game folder: a non-empty ORVANE_GAME_DIR wins, else a per-system default built from
 * the launcher folder, the home folder and the environment's folder suffix. The per-system rules
 * take the disk check as a parameter, so they can be tested without a disk. DefaultGameDirFor
 * feeds them the real process values and hasGameInstall, and ResolveGameDirFor adds the override
 * and creates the folder.
 */
#include "config/gamedir.h"

#include <filesystem>
#include <system_error>

#include "config/config.h"
#include "core/file.h"
#include "platform/gamepath.h"
#include "platform/platform.h"

namespace orvane::config {

namespace {
constexpr std::string_view kGameFolderName = "Vesk Orvane";
}  // namespace

bool hasGameInstall(const std::string& dir) {
  if (dir.empty()) return false;
  std::error_code ec;
  // A failed query and a missing version record both count as no install; only the entry's status
  // is read, never its contents.
  const auto st = std::filesystem::status(platform::GamePath(dir, kVersionRecord), ec);
  return !ec && std::filesystem::exists(st);
}

std::string defaultGameDirWindows(const std::string& exe, const std::string& home, const std::string& suffix,
                                  const HasInstall& hasInstall) {
  const std::string first = platform::GamePath(exe, "Game" + suffix, '\\');
  if (hasInstall(first)) return first;
  // With an empty suffix the sibling is exe itself, so production also finds an install in the
  // launcher's own folder.
  if (const std::string sibling = exe + suffix; hasInstall(sibling)) return sibling;
  if (!home.empty()) {
    const std::string docs =
        platform::GamePath(home, "Documents/" + std::string(kGameFolderName) + suffix, '\\');
    if (hasInstall(docs)) return docs;
  }
  // When no candidate holds an install, the first one is given, so a fresh install lands beside
  // the launcher.
  return first;
}

std::string defaultGameDirMac(const std::string& home, const std::string& suffix) {
  const std::string name = std::string(kGameFolderName) + suffix;
  if (home.empty()) return name;
  return platform::GamePath(home, "Library/Application Support/" + name, '/');
}

std::string defaultGameDirUnix(const std::string& home, const std::string& suffix) {
  const std::string name = std::string(kGameFolderName) + suffix;
  if (home.empty()) return name;
  return platform::GamePath(home, "Games/" + name, '/');
}

std::string defaultGameDirForOS(std::string_view os, const std::string& exe, const std::string& home,
                                const std::string& suffix, const HasInstall& hasInstall) {
  if (os == "windows") return defaultGameDirWindows(exe, home, suffix, hasInstall);
  if (os == "darwin") return defaultGameDirMac(home, suffix);
  return defaultGameDirUnix(home, suffix);
}

std::string DefaultGameDirFor(const Environment& env) {
  std::string home;
  if (auto h = platform::HomeDir(); h) home = *h;
  return defaultGameDirForOS(platform::OSName(), ExeDir(), home, env.folderSuffix(), hasGameInstall);
}

std::string ResolveGameDirFor(const Environment& env) {
  std::string dir = platform::Getenv("ORVANE_GAME_DIR");
  if (dir.empty()) dir = DefaultGameDirFor(env);
  (void)MkdirAll(dir);
  return dir;
}

}  // namespace orvane::config
