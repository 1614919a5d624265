/*
 * Joins a game-relative path onto a folder with the chosen separator.
 */
#include "config/gamepath.h"

namespace orvane::config {

std::string joinGamePath(std::string_view dir, std::string_view rel, char sep) {
  std::string out(dir);
  while (!rel.empty() && (rel.front() == '/' || rel.front() == sep)) rel.remove_prefix(1);
  if (!out.empty() && out.back() != '/' && out.back() != sep && !rel.empty()) out += sep;
  for (char c : rel) out += (c == '/') ? sep : c;
  return out;
}

std::string GamePath(std::string_view dir, std::string_view rel) {
  return joinGamePath(dir, rel, kPathSeparator);
}

}  // namespace orvane::config
