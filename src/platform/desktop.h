// Where the launcher's things sit on the desktop: the folders that hold
// shortcuts to programs and their file extension, the published setup
// program's file name, the launcher's state folder and the temporary folder.
#pragma once

#include <string>
#include <vector>

namespace orvane::platform {

// The folders whose shortcuts may point at a program, in the order they are
// searched; folders that cannot be resolved are left out. Linux: the XDG
// desktop folder, the user's applications folder ($XDG_DATA_HOME, else
// ~/.local/share, + "/applications") and the system's ("/usr/local/share/
// applications", "/usr/share/applications").
std::vector<std::string> ShortcutFolders();
// The extension of a shortcut file, with its dot (".desktop"; ".lnk" on
// Windows), compared without regard to letter case.
const char* ShortcutExtension();

// The file name of the setup program published beside the launcher's
// releases for this system ("VeskOrvane-Setup" here; on Windows the name
// depends on the system's version).
std::string SetupProgramName();

// The launcher's state folder: the folder of its preferences file
// (ConfigDir()/VeskOrvane), else the temporary folder.
std::string StateDir();

// The system's temporary folder ($TMPDIR, else /tmp).
std::string TempDir();

}  // namespace orvane::platform
