// Makes binary patches in the bsdiff 4.0 format: "BSDIFF40", the compressed
// lengths of the control and difference blocks and the new length (8 bytes
// each, magnitude little-endian with the sign in the top bit), then the
// control, difference and extra blocks, each compressed with bzip2.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace orvane::publish {

// The largest old or new content for which a patch is made (the suffix array
// of the old content takes 4 bytes per byte).
inline constexpr int64_t kMaxDeltaInput = int64_t{512} << 20;

// A patch that turns oldData into newData.
Result<std::string> CreateDelta(std::string_view oldData, std::string_view newData);

}  // namespace orvane::publish
