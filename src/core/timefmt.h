// Times and durations as text: RFC 3339 times, Go's duration syntax.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// A time as RFC 3339 in local time with the fraction of a second trimmed of
// trailing zeros (Go's RFC3339Nano): 2026-12-15T04:08:37.5+01:00, "Z" for UTC.
std::string FormatRFC3339Local(std::chrono::system_clock::time_point t);
// A time as RFC 3339 in UTC with milliseconds: 2026-12-15T04:08:37.500Z.
std::string FormatRFC3339UTCMillis(std::chrono::system_clock::time_point t);

// Parses a Go duration ("300ms", "1h30m", "-1.5h", "2us"); nothing when the text
// is not one.
std::optional<std::chrono::nanoseconds> ParseDuration(std::string_view s);
// A duration as Go prints it ("1h30m0s", "1.5s", "300ms", "0s").
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace orvane
