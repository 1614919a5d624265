// Unicode letter case of whole texts (simple per-rune mapping).
#pragma once

#include <string>
#include <string_view>

namespace orvane {

// Every rune mapped to lower case (as Go's strings.ToLower does for the
// common scripts); invalid UTF-8 bytes kept as they are.
std::string ToLowerUnicode(std::string_view s);

}  // namespace orvane
