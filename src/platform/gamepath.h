// Paths inside the game folder. Manifests, archives and the launcher's own
// records name files relative to the game folder with "/" between elements;
// on disk they are joined to the folder with the platform's separator.
#pragma once

#include <string>
#include <string_view>

#include "platform/fileinfo.h"

namespace orvane::platform {

// rel inside dir: separators at the start of rel ("/" or sep) are dropped, so
// rel never leaves dir; every "/" of rel becomes sep; dir and rel are joined
// with one sep (none when dir is empty or already ends with "/" or sep, or
// when rel is empty). sep is given explicitly only where another platform's
// form is computed (the Windows rules of the game folder, tested on Linux).
std::string GamePath(std::string_view dir, std::string_view rel, char sep = kPathSeparator);

}  // namespace orvane::platform
