// Applier of bsdiff 4.0 patches: a 32-byte header ("BSDIFF40", then the
// compressed lengths of the control and difference blocks and the length of the
// new content, each 8 bytes little-endian with the top bit as the sign), then
// three bzip2 blocks (control, difference, extra).
//
// Strict and bounded: the new length the header declares must be the length the
// caller expects, checked before anything is allocated; the control triples are
// read one at a time (never all held) and each is checked against the old size
// and what remains of the new content; a negative or overflowing value, a block
// that ends early, does not decode or decodes to more than its use is an error,
// never a read outside the inputs. The work is bounded by the expected size: the
// difference and extra blocks are decoded up to the bytes the triples give them
// (plus one, to see that they end there), the control block to at most one
// triple per new byte plus one, so a small patch that expands without end (a
// bzip2 "bomb") stops there. Memory: the result (expected size) plus the
// decoders' fixed state, whatever the patch says.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace orvane::delta {

// Largest new content accepted (the whole result is held in memory).
inline constexpr int64_t kMaxNewSize = int64_t{4} << 30;

// The new content that patch makes of old, which must be exactly expectedSize
// bytes long (the manifest's size of the file); an expectedSize of 0 or less,
// or above kMaxNewSize, is refused before the patch is read.
Result<std::string> Apply(std::string_view old, std::string_view patch, int64_t expectedSize);

}  // namespace orvane::delta
