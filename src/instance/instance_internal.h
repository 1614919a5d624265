// Seams of the instance lock for tests.
#pragma once

#include <chrono>
#include <string>

#include "core/error.h"

namespace orvane::instance {

// The lock file: "VeskOrvaneLauncher.lock" in the session's runtime folder,
// else in the user's cache folder (created when missing).
Result<std::string> lockPath();

// Acquire with the waiting time after a restart given.
Status acquire(std::chrono::milliseconds restartWait);

}  // namespace orvane::instance
