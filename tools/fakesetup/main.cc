// vesk-fakesetup: a stand-in for the setup program that a legacy-folder
// conversion runs. It appends one JSON line {"argv": [...], "cwd": "..."} to
// the file named by VESK_FAKESETUP_LOG (when set), then:
//   - exits with VESK_FAKESETUP_EXIT when that is set and not 0, installing
//     nothing;
//   - exits with 2 unless its arguments are exactly "/SILENT",
//     "/SUPPRESSMSGBOXES", "/NORESTART", "/DIR=<folder>" and
//     "/MERGETASKS=desktopicon" (in any order);
//   - installs the launcher into <folder>: a copy of the file named by
//     VESK_FAKESETUP_LAUNCHER (else a small shell script), executable, under
//     the installed launcher's name, the uninstaller's data file
//     "unins000.dat", and for the "desktopicon" task a desktop entry in the
//     desktop folder that starts the launcher; exits with 0.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "platform/desktop.h"

#ifndef ORVANE_INSTALLED_LAUNCHER
#define ORVANE_INSTALLED_LAUNCHER "vesk-launcher"
#endif

namespace fs = std::filesystem;

namespace {

const char* env(const char* name) {
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? v : nullptr;
}

bool writeFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  std::error_code ec;
  if (const char* log = env("VESK_FAKESETUP_LOG")) {
    nlohmann::ordered_json line;
    line["argv"] = nlohmann::json::array();
    for (int i = 0; i < argc; i++) line["argv"].push_back(argv[i]);
    line["cwd"] = fs::current_path(ec).string();
    std::ofstream out(log, std::ios::app);
    out << line.dump() << "\n";
  }
  if (const char* code = env("VESK_FAKESETUP_EXIT"); code != nullptr && std::atoi(code) != 0) {
    std::fprintf(stderr, "vesk-fakesetup: failing with exit code %s as told\n", code);
    return std::atoi(code);
  }
  std::set<std::string> flags;
  std::string dir;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a.starts_with("/DIR=")) {
      dir = a.substr(5);
      flags.insert("/DIR=");
    } else {
      flags.insert(a);
    }
  }
  const std::set<std::string> want = {"/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/DIR=", "/MERGETASKS=desktopicon"};
  if (flags != want || argc != 6 || dir.empty()) {
    std::fprintf(stderr, "vesk-fakesetup: want exactly /SILENT /SUPPRESSMSGBOXES /NORESTART /DIR=<folder> "
                         "/MERGETASKS=desktopicon\n");
    return 2;
  }
  fs::create_directories(dir, ec);
  const fs::path launcher = fs::path(dir) / ORVANE_INSTALLED_LAUNCHER;
  fs::remove(launcher, ec);
  if (const char* from = env("VESK_FAKESETUP_LAUNCHER")) {
    if (!fs::copy_file(from, launcher, fs::copy_options::overwrite_existing, ec)) {
      std::fprintf(stderr, "vesk-fakesetup: copy %s: %s\n", from, ec.message().c_str());
      return 1;
    }
  } else if (!writeFile(launcher, "#!/bin/sh\necho installed launcher started\n")) {
    std::fprintf(stderr, "vesk-fakesetup: cannot write %s\n", launcher.c_str());
    return 1;
  }
  fs::permissions(launcher, fs::perms(0755), ec);
  if (!writeFile(fs::path(dir) / "unins000.dat", "vesk-fakesetup uninstaller data\n")) return 1;
  auto folders = orvane::platform::ShortcutFolders();
  if (!folders.empty()) {
    fs::create_directories(folders.front(), ec);
    (void)writeFile(fs::path(folders.front()) / "Vesk Orvane.desktop",
                    "[Desktop Entry]\nType=Application\nName=Vesk Orvane\nExec=\"" + launcher.string() + "\"\n");
  }
  return 0;
}
