/*
 * Linux implementations of the file helpers: Stat, a descriptor-based FileReader, a read-only
 * memory mapping whose consumed pages can be given back to the kernel, and the fsync-based sync
 * calls. Opens, reads and fsyncs are retried on EINTR, and errors carry the operation and the path
 * through PathError. A MappedFile owns its mapping and moves rather than copies. released_ records
 * how far pages have been given back, so each range is advised only once.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/file.h"
#include "platform/fileinfo.h"

namespace orvane::platform {

Result<FileInfo> Stat(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Fail(PathError("stat", path, errno));
  FileInfo fi;
  fi.size = static_cast<int64_t>(st.st_size);
  // Seconds and nanoseconds are folded into one count: 2 s and 5 ns give 2000000005.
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

Result<MappedFile> MappedFile::Open(const std::string& path) {
  int fd;
  do {
    // O_NONBLOCK keeps the open of a FIFO without a writer from blocking, so the type check below
    // can refuse it.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(PathError("open", path, errno));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return Fail(PathError("open", path, e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(Error::New("open " + path + ": not a regular file"));
  }
  size_t size = static_cast<size_t>(st.st_size);
  // mmap refuses a zero length, so an empty file becomes a mapping of nothing, which the
  // destructor skips.
  if (size == 0) {
    ::close(fd);
    return MappedFile(nullptr, 0);
  }
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  // errno is saved before close can change it.
  int e = errno;
  ::close(fd);  // the mapping holds the file
  if (p == MAP_FAILED) return Fail(PathError("open", path, e));
  (void)::madvise(p, size, MADV_SEQUENTIAL);
  return MappedFile(static_cast<const char*>(p), size);
}

// The source is left empty, so only one object unmaps.
MappedFile::MappedFile(MappedFile&& o) noexcept : data_(o.data_), size_(o.size_), released_(o.released_) {
  o.data_ = nullptr;
  o.size_ = 0;
}

// Swapping hands this object's old mapping to o, whose destructor then unmaps it.
MappedFile& MappedFile::operator=(MappedFile&& o) noexcept {
  std::swap(data_, o.data_);
  std::swap(size_, o.size_);
  std::swap(released_, o.released_);
  return *this;
}

MappedFile::~MappedFile() {
  if (data_) ::munmap(const_cast<char*>(data_), size_);
}

void MappedFile::Release(size_t offset) {
  static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // Rounds down to a whole page, so a page still partly in use stays mapped. With 4096-byte pages,
  // offset 5000 gives 4096; an offset past the end is first clamped to size.
  size_t end = std::min(offset, size_) / page * page;
  // released_ only grows, so releasing an offset that is not past it does nothing.
  if (!data_ || end <= released_) return;
  (void)::madvise(const_cast<char*>(data_) + released_, end - released_, MADV_DONTNEED);
  released_ = end;
}

FileReader::~FileReader() {
  if (fd_ >= 0) ::close(fd_);
}

Result<size_t> FileReader::Read(char* buf, size_t n) {
  while (true) {
    ssize_t got = ::read(fd_, buf, n);
    // A count of zero means end of file.
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return Fail(PathError("read", path_, errno));
  }
}

Status SyncFile(std::FILE* f, const std::string& path) {
  // fflush moves stdio's buffer into the kernel first; without it, fsync would miss the buffered
  // bytes.
  if (std::fflush(f) != 0) return Fail(PathError("write", path, errno));
  int rc;
  do {
    rc = ::fsync(::fileno(f));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return Fail(PathError("sync", path, errno));
  return {};
}

Status SyncDir(const std::string& dir) {
  // An empty folder name means the current folder.
  const std::string d = dir.empty() ? "." : dir;
  int fd;
  do {
    fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(PathError("open", d, errno));
  int rc;
  do {
    // An fsync on a folder makes its entries durable, such as a file just created or renamed in
    // it.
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
  // syncfs flushes the whole file system that holds path, not only the file.
  int rc = ::syncfs(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return Fail(PathError("sync", path, err));
  return {};
}

}  // namespace orvane::platform
