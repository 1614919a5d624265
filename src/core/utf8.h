// UTF-8 runes: decoding and encoding one, and trimming white space.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace orvane {

// Decodes one UTF-8 rune at s[i]; gives the rune and its length, or
// (0xFFFD, 1) for an invalid byte (a stray continuation byte, a truncated or
// overlong sequence, a surrogate, or a value above U+10FFFF).
std::pair<char32_t, size_t> DecodeRune(std::string_view s, size_t i);
// Appends r encoded as UTF-8.
void AppendRune(std::string& out, char32_t r);

// Surrounding white space (Unicode White_Space of the Latin-1 range and the
// common wide spaces) removed, as strings.TrimSpace does.
std::string_view TrimSpace(std::string_view s);

}  // namespace orvane
