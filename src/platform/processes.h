// The list of running processes, as far as the launcher asks about it.
#pragma once

#include <string>

namespace orvane::platform {

// True when a running process was started from the executable at path: its
// executable is that file, or (for programs run through a loader such as a
// compatibility runtime) its first argument names that file. Paths are
// compared after resolving the folder part, letter case counting.
bool ExecutableRunning(const std::string& path);

}  // namespace orvane::platform
