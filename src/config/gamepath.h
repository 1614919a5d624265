// Paths inside the game folder. Manifests, archives and the launcher's own
// records name files relative to the game folder with "/"; on disk they are
// joined with the platform's separator (on Windows every "/" becomes "\").
#pragma once

#include <string>
#include <string_view>

namespace orvane::config {

// The platform's path separator: '\\' on Windows, '/' elsewhere.
#if defined(_WIN32)
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// rel (with "/" between its elements) inside dir, on this platform.
std::string GamePath(std::string_view dir, std::string_view rel);

// The same with an explicit separator: every "/" of rel becomes sep, and
// dir and rel are joined with one sep (none when dir is empty or already ends
// with a separator).
std::string joinGamePath(std::string_view dir, std::string_view rel, char sep);

}  // namespace orvane::config
