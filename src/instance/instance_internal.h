// Seams of the instance lock and the hand-over for tests.
#pragma once

#include <chrono>
#include <string>

#include "core/error.h"
#include "instance/handover.h"

namespace orvane::instance {

// The lock file: "VeskOrvaneLauncher.lock" in the session's runtime folder,
// else in the user's cache folder (created when missing).
Result<std::string> lockPath();

// Acquire with the waiting time after a restart given.
Status acquire(std::chrono::milliseconds restartWait);

// The hand-over socket of id: "<id>.sock" in the session's runtime folder,
// else in "<cache folder>/VeskOrvane" (created when missing), else in /tmp.
// Its lock is the same path with ".lock" added.
std::string handOverSocket(const std::string& id);

// The message of a second start: one JSON line.
std::string encodeSecondStart(const SecondStart& start);
// The second start in a message; empty fields for what is missing or of
// another type.
SecondStart decodeSecondStart(const std::string& message);

// HandOver with the number of attempts and the pause between them given.
Status handOver(const std::string& id, const SecondStart& start, int attempts, std::chrono::milliseconds every);

}  // namespace orvane::instance
