// The instance lock: one launcher per user session does the work that runs
// before any window exists (self-update, migration). A launcher started by a
// restart waits for its predecessor to let go.
#pragma once

#include "core/error.h"

namespace orvane::instance {

// "another launcher is running": another process holds the lock.
extern const Error ErrAnotherRunning;

// The restart marker: set by a launcher just before it starts its successor.
inline constexpr const char* kRestartVar = "ORVANE_LAUNCHER_RESTART";

// Takes the instance lock and holds it for the life of the process. Gives
// ErrAnotherRunning when another process holds it; any other error means the
// lock could not be made. When the restart marker is in the environment it is
// removed, and the attempt is repeated every 200 ms for up to 15 s while
// another process holds the lock.
Status Acquire();

// Puts this process's ID into the restart marker, so that a process started
// from this one waits for it to end.
void MarkRestart();

}  // namespace orvane::instance
