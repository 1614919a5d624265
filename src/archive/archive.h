// Unpacking of Zstandard-compressed tar streams into a folder: regular files
// only, and only those the caller expects with the size it expects, each
// through a temporary file and a rename, with strict rules against paths that
// would leave the folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/context.h"
#include "core/error.h"

namespace orvane::archive {

// Largest Zstandard window accepted: 2^27 bytes (128 MiB).
inline constexpr int kWindowLogMax = 27;

// A source of bytes: fills a prefix of the buffer and gives its length, 0 at
// the end of the data.
using Reader = std::function<Result<size_t>(std::span<char>)>;

// The files an archive may deliver: relative path ("/" separators, as safeRel
// gives it) -> size in bytes.
using Expected = std::unordered_map<std::string, int64_t>;

// Unpacks the tar stream compressed with Zstandard that reader delivers into
// dir. Only regular-file entries listed in expected are written, each at most
// once (the first such entry wins): an entry that is not listed, or whose
// header gives another size, is skipped with its content, and no entry ever
// writes more than its expected size (holes of sparse entries count as the
// zeros they stand for; an entry whose data would go past it is dropped).
// onFile, when given, is told the relative path of each file before it is
// written. Files unpacked before an error stay. Decoding runs on the calling
// thread, file writing on a second one.
Status Extract(const Context& ctx, const Reader& reader, const std::string& dir, const Expected& expected,
               const std::function<void(const std::string&)>& onFile = nullptr);

// The cleaned relative path of an archive entry name, or an error when the name
// is empty, holds a backslash or colon, is absolute or leaves the root.
Result<std::string> safeRel(std::string_view name);

}  // namespace orvane::archive
