/*
 * Tells whether a path under the game folder is the launcher's or the player's rather than the
 * game's. The two-argument form turns backslashes into slashes, splits off the first and last
 * elements, and checks fixed rules in turn, answering true at the first that matches. The
 * one-argument form supplies the running executable's file name, which is looked up once.
 */
#include "app/protected.h"

#include <filesystem>
#include <string>

#include "core/format.h"
#include "platform/platform.h"

namespace orvane::app {

namespace {

// The executable's file name, or "" when its path cannot be had.
const std::string& exeName() {
  static const std::string name = [] {
    auto exe = platform::ExecutablePath();
    if (!exe) return std::string();
    return std::filesystem::path(*exe).filename().string();
  }();
  return name;
}

// The last element of p, trailing slashes ignored.
std::string_view lastElement(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  const size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

}  // namespace

bool protectedPath(std::string_view rel, std::string_view exe) {
  std::string p(rel);
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  const std::string_view path(p);
  // With no slash, find gives npos and substr keeps the whole path, so a lone "SCREENSHOT" is its
  // own first element.
  const std::string_view first = path.substr(0, path.find('/'));
  const std::string_view base = lastElement(path);

  if (first.starts_with(".dl-")) return true;
  if (EqualFold(first, "screenshots") || EqualFold(first, "screenshot")) return true;
  if (base == "launch-debug.sh") return true;
  if (base.ends_with("-debug.log")) return true;
  if (path == "reslauncher/settings.ini" || path == "reslauncher/filecache.txt") return true;
  if (!exe.empty() && first == exe) return true;
  return false;
}

bool protectedPath(std::string_view rel) { return protectedPath(rel, exeName()); }

}  // namespace orvane::app
