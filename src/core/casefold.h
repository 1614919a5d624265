// Letter case: lower-case copies and comparisons without regard to case, in
// ASCII and for Unicode runes.
#pragma once

#include <string>
#include <string_view>

namespace orvane {

// Lower-case ASCII copy, and comparison ignoring ASCII letter case.
std::string ToLowerASCII(std::string_view s);
bool EqualFoldASCII(std::string_view a, std::string_view b);
// Case-folded copy for comparisons without regard to letter case: every rune
// mapped to upper and then lower case by the C.UTF-8 tables (so "ſ" and "S"
// and "s" fold alike). Invalid UTF-8 bytes are kept as they are.
std::string FoldCase(std::string_view s);
bool EqualFold(std::string_view a, std::string_view b);
// Every rune mapped to lower case (as Go's strings.ToLower does for the common
// scripts); invalid UTF-8 bytes kept as they are.
std::string ToLowerUnicode(std::string_view s);

}  // namespace orvane
