// Status of a file as the file-hash cache needs it: size and modification time
// in nanoseconds, following symbolic links; and the platform's path separator.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"

namespace orvane::platform {

// '\\' on Windows, '/' elsewhere.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

struct FileInfo {
  int64_t size = 0;
  int64_t modNanos = 0;  // modification time, nanoseconds since 1970-01-01 UTC
  bool isDir = false;

  bool operator==(const FileInfo&) const = default;
};

// The status of path (links followed). Errors read "stat PATH: reason" and are
// recognised as ErrNotExist / ErrPermission.
Result<FileInfo> Stat(const std::string& path);

}  // namespace orvane::platform
