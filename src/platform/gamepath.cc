/*
 * Joins a game-relative path onto a folder on disk.
 */
#include "platform/gamepath.h"

namespace orvane::platform {

std::string GamePath(std::string_view dir, std::string_view rel, char sep) {
  while (!rel.empty() && (rel.front() == '/' || rel.front() == sep)) rel.remove_prefix(1);
  std::string out;
  out.reserve(dir.size() + 1 + rel.size());
  out.append(dir);
  // With sep '\\', dir "a" and rel "/b/c" give "a\b\c".
  if (!out.empty() && out.back() != '/' && out.back() != sep && !rel.empty()) out += sep;
  for (char c : rel) out += (c == '/') ? sep : c;
  return out;
}

}  // namespace orvane::platform
