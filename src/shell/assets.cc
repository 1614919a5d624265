/*
 * Maps a request path to an embedded file: Route swaps in the host's runtime script and refuses
 * any path containing "..", then Find strips leading slashes and scans All in order.
 */
#include "shell/assets.h"

namespace orvane::shell::assets {

const Asset* Find(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  for (const Asset& a : All()) {
    if (a.path == path) return &a;
  }
  return nullptr;
}

const Asset* Route(std::string_view path, std::string_view runtime) {
  if (path == "/assets/runtime.js") path = runtime;
  if (path.find("..") != std::string_view::npos) return nullptr;
  return Find(path);
}

}  // namespace orvane::shell::assets
