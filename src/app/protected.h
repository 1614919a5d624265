// Paths inside the game folder that belong to the launcher or the player, not
// to the published game: no update installs over them, and no clean-up, pack
// removal or uninstall deletes them.
#pragma once

#include <string_view>

namespace orvane::app {

// rel is relative to the game folder, with "/" or "\" between elements.
// Protected: everything below a top-level ".dl-*" staging folder or a
// top-level "screenshots"/"screenshot" folder (any letter case), any file
// named "launch-debug.sh" or ending in "-debug.log", the version record
// "reslauncher/settings.ini" and the hash cache "reslauncher/filecache.txt",
// and the running launcher's own file name at the top (and below a top-level
// folder of that name). Asks the system for the executable's path once.
bool protectedPath(std::string_view rel);

// The same with the launcher's executable file name given ("" when unknown:
// then the last rule protects nothing).
bool protectedPath(std::string_view rel, std::string_view exeName);

}  // namespace orvane::app
