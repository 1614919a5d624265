// Which folder holds the game: an explicit ORVANE_GAME_DIR, else a default per
// operating system and environment.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "config/environment.h"

namespace orvane::config {

// The version record that marks a folder as a game installation, relative to
// the game folder.
inline constexpr std::string_view kVersionRecord = "reslauncher/settings.ini";

// dir is non-empty and its version record can be queried (stat succeeds).
bool hasGameInstall(const std::string& dir);

// The default game folder of env on this operating system.
std::string DefaultGameDirFor(const Environment& env);

// The game folder in effect: ORVANE_GAME_DIR when non-empty (unchanged), else
// DefaultGameDirFor(env). The folder and its parents are created (rwxr-xr-x);
// a failure to create them is left to the first write in it.
std::string ResolveGameDirFor(const Environment& env);

// The rules per operating system, free of the disk and the process so that each
// can be checked anywhere. exe is the launcher's folder, home the user's home
// folder ("" when unknown), suffix the environment's folder suffix.
using HasInstall = std::function<bool(const std::string& dir)>;

// Windows: "Game"+suffix beside the launcher when it holds an install; else
// exe+suffix (plain text, no separator), then home\Documents\Vesk Orvane+suffix,
// the first that holds an install; else "Game"+suffix beside the launcher.
std::string defaultGameDirWindows(const std::string& exe, const std::string& home, const std::string& suffix,
                                  const HasInstall& hasInstall);
// macOS: home/Library/Application Support/Vesk Orvane+suffix.
std::string defaultGameDirMac(const std::string& home, const std::string& suffix);
// Other systems: home/Games/Vesk Orvane+suffix.
// Both give the bare name "Vesk Orvane"+suffix when home is empty.
std::string defaultGameDirUnix(const std::string& home, const std::string& suffix);

// The rule of the operating system named os ("windows", "darwin", else the
// generic one).
std::string defaultGameDirForOS(std::string_view os, const std::string& exe, const std::string& home,
                                const std::string& suffix, const HasInstall& hasInstall);

}  // namespace orvane::config
