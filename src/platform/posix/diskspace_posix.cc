/*
 * Finds how much space an unprivileged user can still use on the file system that holds path, and
 * where that file system is mounted. The mount point is found by climbing folders until the device
 * number changes.
 */
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <filesystem>

#include "core/file.h"
#include "platform/diskspace.h"

namespace orvane::platform {

Result<DiskSpace> FreeSpace(const std::string& path) {
  struct statvfs vfs;
  int rc;
  do {
    rc = ::statvfs(path.c_str(), &vfs);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return Fail(PathError("statfs", path, errno));
  DiskSpace out;
  // Available blocks times fragment size, e.g. 1000 × 4096 = 4096000 bytes.
  out.Free = static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
  // The mount point is the highest folder above path on the same device.
  std::error_code ec;
  // canonical resolves links so that the climb follows the real folders. It fails for a path that
  // does not exist, and absolute is used then.
  std::filesystem::path p = std::filesystem::canonical(path, ec);
  if (ec) p = std::filesystem::absolute(path, ec);
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return Fail(PathError("statfs", path, errno));
  dev_t dev = st.st_dev;
  // Climbs while the parent is on the same device. At "/" the parent is the folder itself, which
  // ends the loop.
  while (p.has_parent_path() && p.parent_path() != p) {
    struct stat up;
    if (::stat(p.parent_path().c_str(), &up) != 0 || up.st_dev != dev) break;
    p = p.parent_path();
  }
  out.MountPoint = p.string();
  return out;
}

}  // namespace orvane::platform
