// The page's files, carried inside the program (generated at build time from
// frontend/ and the hosts' runtime scripts), and how both hosts serve them:
// the same route from request path to file and the same Content-Security-Policy.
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

// The page's runtime script as each host has it: the page asks for
// "/assets/runtime.js" and gets its host's own.
inline constexpr std::string_view kGtkRuntime = "@runtime/gtk.js";
inline constexpr std::string_view kHarnessRuntime = "@runtime/harness.js";

// What a host serves for a request path: "/assets/runtime.js" is the host's
// runtime script (runtime), a path with ".." or of no file gives null, else as
// Find.
const Asset* Route(std::string_view path, std::string_view runtime);

// The Content-Security-Policy every host sends with the page's files: only
// the page's own origin for scripts, styles, connections and fonts (images and
// fonts also as data: addresses); no plug-ins, base address, framing or form
// submission.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "font-src 'self' data:; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; form-action 'none'";

}  // namespace orvane::shell::assets
