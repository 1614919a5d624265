// The debug log: the only diagnostics channel. Off unless switched on at start;
// then every line goes to "launcher-debug.log" in the given folder (appended,
// rw-r--r--) and to standard error, as "YYYY/MM/DD HH:MM:SS.uuuuuu message".
// Never log a password; of a token only its length.
#pragma once

#include <string>
#include <string_view>

#include "core/format.h"

namespace orvane::debuglog {

// Switches the log on (when enabled) for the rest of the process, opening
// dir/"launcher-debug.log" and writing the session line with pid. When the file
// cannot be opened, lines go to standard error only. A second call does nothing.
void Init(bool enabled, const std::string& dir, long pid);
// Whether the log is on.
bool Enabled();
// Writes one line (the message without its time stamp); safe from any thread.
void Line(std::string_view message);
// The line as written: local time stamp, blank, message (no line end).
std::string Stamp(std::string_view message);
// For tests: closes the file and switches the log off again.
void ResetForTest();

}  // namespace orvane::debuglog

namespace orvane {
// One debug-log line from a Go-style format (see Sprintf); nothing while off.
template <class... A>
void dbg(std::string_view format, const A&... args) {
  if (debuglog::Enabled()) debuglog::Line(Sprintf(format, args...));
}
}  // namespace orvane
