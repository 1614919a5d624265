// Applier of bsdiff 4.0 patches: a 32-byte header ("BSDIFF40", then the
// compressed lengths of the control and difference blocks and the length of the
// new content, each 8 bytes little-endian with the top bit as the sign), then
// three bzip2 blocks (control, difference, extra).
//
// Strict: every control triple is checked against the old and new sizes before
// any output is made; a negative or overflowing value, a block that ends early
// or does not decode is an error, never a read outside the inputs.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace orvane::delta {

// Largest new content accepted (the whole result is held in memory).
inline constexpr int64_t kMaxNewSize = int64_t{4} << 30;

// The new content that patch makes of old.
Result<std::string> Apply(std::string_view old, std::string_view patch);

}  // namespace orvane::delta
