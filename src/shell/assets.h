// The page's files, carried inside the program (generated at build time from
// frontend/ and the hosts' runtime scripts).
#pragma once

#include <span>
#include <string_view>

namespace orvane::shell::assets {

struct Asset {
  std::string_view path;  // relative, without a leading "/": "index.html", "assets/app.js"
  std::string_view mime;
  std::string_view data;
};

std::span<const Asset> All();

// The asset at path (a leading "/" is ignored; "" and "/" give index.html), or
// null.
const Asset* Find(std::string_view path);

}  // namespace orvane::shell::assets
