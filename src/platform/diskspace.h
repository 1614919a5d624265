// The free space of the file system that holds a folder.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"

namespace orvane::platform {

struct DiskSpace {
  int64_t Free = 0;        // bytes an unprivileged writer may still use
  std::string MountPoint;  // where that file system is mounted ("/home")
};

// The space of the file system holding path (which must exist). Errors read
// "statfs PATH: reason".
Result<DiskSpace> FreeSpace(const std::string& path);

}  // namespace orvane::platform
