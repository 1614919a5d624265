#include <sys/stat.h>

#include <cerrno>

#include "core/file.h"
#include "platform/fileinfo.h"

namespace orvane::platform {

Result<FileInfo> Stat(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Fail(PathError("stat", path, errno));
  FileInfo fi;
  fi.size = static_cast<int64_t>(st.st_size);
  fi.modNanos = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  fi.isDir = S_ISDIR(st.st_mode);
  return fi;
}

}  // namespace orvane::platform
