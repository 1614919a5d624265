#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

Result<FileReader> FileReader::Open(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(PathError("open", path, errno));
  return FileReader(fd, path);
}

FileReader::~FileReader() {
  if (fd_ >= 0) ::close(fd_);
}

Result<size_t> FileReader::Read(char* buf, size_t n) {
  while (true) {
    ssize_t got = ::read(fd_, buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return Fail(PathError("read", path_, errno));
  }
}

Status SyncFile(std::FILE* f, const std::string& path) {
  if (std::fflush(f) != 0) return Fail(PathError("write", path, errno));
  int rc;
  do {
    rc = ::fsync(::fileno(f));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return Fail(PathError("sync", path, errno));
  return {};
}

Status SyncDir(const std::string& dir) {
  const std::string d = dir.empty() ? "." : dir;
  int fd;
  do {
    fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(PathError("open", d, errno));
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return Fail(PathError("sync", d, err));
  return {};
}

Status SyncFileSystem(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(PathError("open", path, errno));
  int rc = ::syncfs(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return Fail(PathError("sync", path, err));
  return {};
}

}  // namespace orvane::platform
