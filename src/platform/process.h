// Starting another program: used for the launcher's restart of itself.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace orvane::platform {

// Starts exe with argv (argv[0] included) in the background, inheriting this
// process's environment, working folder and standard streams. Does not wait.
Result<long> StartProcess(const std::string& exe, const std::vector<std::string>& argv);

// Asks a process started by StartProcess to end (SIGTERM on POSIX), waits for
// it, and gives its exit code (-1 when it could not be had).
int StopProcess(long pid);

}  // namespace orvane::platform
