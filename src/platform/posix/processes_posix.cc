/*
 * Tells whether any process runs a given executable. For each /proc entry it compares the
 * executable link, and then the first argument resolved against that process's folder, with the
 * path being looked for; both sides are normalised the same way.
 */
#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/processes.h"

namespace orvane::platform {

namespace {

namespace fs = std::filesystem;

// path with its folder resolved (the file itself need not exist).
std::string normalise(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  if (ec) return path;
  fs::path dir = fs::weakly_canonical(p.parent_path(), ec);
  if (ec) return p.lexically_normal().string();
  // Only the folder is resolved, so a link in the last element is kept as named. Example:
  // "bin/../game" from /home/u gives "/home/u/game".
  return (dir / p.filename()).string();
}

}  // namespace

bool ExecutableRunning(const std::string& path) {
  if (path.empty()) return false;
  std::string want = normalise(path);
  DIR* d = opendir("/proc");
  if (d == nullptr) return false;
  bool found = false;
  while (!found) {
    dirent* e = readdir(d);
    if (e == nullptr) break;
    const char* name = e->d_name;
    // Entries that do not start with a digit, such as "self", are not processes.
    if (!std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::string base = std::string("/proc/") + name;
    char buf[4096];
    ssize_t n = readlink((base + "/exe").c_str(), buf, sizeof buf - 1);
    if (n > 0) {
      std::string exe(buf, static_cast<size_t>(n));
      // A replaced or removed executable reads "PATH (deleted)".
      if (exe == want || exe == want + " (deleted)") {
        found = true;
        break;
      }
    }
    std::ifstream cmd(base + "/cmdline", std::ios::binary);
    std::string arg0;
    if (cmd && std::getline(cmd, arg0, '\0') && !arg0.empty()) {
      // A loader's argument may be relative to the process's own folder.
      char cwd[4096];
      ssize_t m = readlink((base + "/cwd").c_str(), cwd, sizeof cwd - 1);
      std::string full = arg0;
      if (arg0[0] != '/' && m > 0) full = std::string(cwd, static_cast<size_t>(m)) + "/" + arg0;
      // argv[0] counts only when it contains '/', so a bare name found through $PATH never
      // matches. When the process's folder cannot be read, a relative argv[0] is resolved by
      // normalise against this process's own folder.
      if (arg0.find('/') != std::string::npos && normalise(full) == want) found = true;
    }
  }
  closedir(d);
  return found;
}

}  // namespace orvane::platform
