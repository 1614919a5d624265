/*
 * Gives the Linux answers for shortcuts and local folders: where .desktop shortcuts go, the setup
 * program's name, the state folder and the temporary folder. ShortcutFolders starts with the
 * desktop folder that desktopDir finds, then the user's applications folder, then the two system
 * ones. StateDir falls back to TempDir when no config folder can be had.
 */
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/desktop.h"
#include "platform/platform.h"

namespace orvane::platform {

namespace fs = std::filesystem;

namespace {

// The desktop folder: $XDG_DESKTOP_DIR, else the XDG_DESKTOP_DIR line of
// user-dirs.dirs ("$HOME/..." or an absolute path), else ~/Desktop.
std::string desktopDir(const std::string& home) {
  if (auto v = LookupEnv("XDG_DESKTOP_DIR"); v && !v->empty()) return *v;
  if (auto cfg = ConfigDir()) {
    std::ifstream in(fs::path(*cfg) / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
      constexpr std::string_view kKey = "XDG_DESKTOP_DIR=\"";
      // Only a fully quoted line counts. For example, XDG_DESKTOP_DIR="$HOME/Desk" gives v =
      // "$HOME/Desk".
      if (!line.starts_with(kKey) || !line.ends_with('"')) continue;
      std::string v = line.substr(kKey.size(), line.size() - kKey.size() - 1);
      // substr(5) keeps the slash: with home /home/p, "$HOME/Desk" becomes "/home/p/Desk". A
      // relative value is skipped and the search goes on.
      if (v.starts_with("$HOME/") && !home.empty()) return home + v.substr(5);
      if (v.starts_with("/")) return v;
    }
  }
  return home.empty() ? "" : home + "/Desktop";
}

}  // namespace

std::vector<std::string> ShortcutFolders() {
  std::vector<std::string> out;
  std::string home;
  if (auto h = HomeDir()) home = *h;
  if (std::string d = desktopDir(home); !d.empty()) out.push_back(d);
  // A relative or empty XDG_DATA_HOME is ignored, just like an unset one.
  if (auto v = LookupEnv("XDG_DATA_HOME"); v && !v->empty() && v->starts_with("/")) {
    out.push_back(*v + "/applications");
  } else if (!home.empty()) {
    out.push_back(home + "/.local/share/applications");
  }
  out.push_back("/usr/local/share/applications");
  out.push_back("/usr/share/applications");
  return out;
}

const char* ShortcutExtension() { return ".desktop"; }

std::string SetupProgramName() { return "VeskOrvane-Setup"; }

std::string StateDir() {
  if (auto dir = ConfigDir(); dir && !dir->empty()) return (fs::path(*dir) / "VeskOrvane").string();
  return TempDir();
}

std::string TempDir() {
  if (auto v = LookupEnv("TMPDIR"); v && !v->empty()) return *v;
  return "/tmp";
}

}  // namespace orvane::platform
