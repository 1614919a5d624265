// Status of a file as the file-hash cache needs it (size and modification time
// in nanoseconds, following symbolic links), a plain reader for streaming a
// file's content, and making written bytes durable. The path separator
// (kPathSeparator) is platform.h's.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/platform.h"

namespace orvane::platform {

struct FileInfo {
  int64_t size = 0;
  int64_t modNanos = 0;  // modification time, nanoseconds since 1970-01-01 UTC
  bool isDir = false;

  bool operator==(const FileInfo&) const = default;
};

// The status of path (links followed). Errors read "stat PATH: reason" and are
// recognised as ErrNotExist / ErrPermission.
Result<FileInfo> Stat(const std::string& path);

// A file opened for reading (not inherited by child processes), closed when
// the object goes.
class FileReader {
 public:
  // Errors read "open PATH: reason" (ErrNotExist, ErrPermission recognised).
  static Result<FileReader> Open(const std::string& path);
  FileReader(FileReader&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
  FileReader& operator=(FileReader&&) = delete;
  FileReader(const FileReader&) = delete;
  ~FileReader();

  // Up to n bytes; 0 at the end of the file. Errors read "read PATH: reason".
  // Interrupted reads are retried.
  Result<size_t> Read(char* buf, size_t n);

 private:
  friend class GameRoot;  // opens game files without following links
  FileReader(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

// A regular file mapped read-only: its pages are the file system's cache,
// read in as they are touched, so a large file is neither copied nor held in
// memory of its own. The files mapped here are replaced by renaming, never
// changed in place, so the mapping keeps the content it was opened with.
class MappedFile {
 public:
  // Errors read "open PATH: reason" (ErrNotExist recognised); anything but a
  // regular file is "open PATH: not a regular file".
  static Result<MappedFile> Open(const std::string& path);
  MappedFile(MappedFile&& o) noexcept;
  MappedFile& operator=(MappedFile&& o) noexcept;
  MappedFile(const MappedFile&) = delete;
  ~MappedFile();

  // The whole content; empty for an empty file.
  std::string_view view() const { return {data_, size_}; }
  // Gives back the memory of the pages wholly before offset: read through
  // once, they need not stay resident (touched again, they are read in again).
  void Release(size_t offset);

 private:
  MappedFile(const char* data, size_t size) : data_(data), size_(size) {}
  const char* data_ = nullptr;
  size_t size_ = 0;
  size_t released_ = 0;  // bytes from the start already given back
};

// Flushes the stream f (the file at path, open for writing) and waits until
// its bytes are on the storage device. Errors read "write PATH: reason" (the
// flush) or "sync PATH: reason".
Status SyncFile(std::FILE* f, const std::string& path);
// Waits until the entries of folder dir (a file renamed into it) are on the
// storage device. Errors read "open DIR: reason" or "sync DIR: reason".
Status SyncDir(const std::string& dir);
// Waits until everything written to the file system that holds path is on the
// storage device: one call after writing many files instead of one per file.
// Errors read "open PATH: reason" or "sync PATH: reason".
Status SyncFileSystem(const std::string& path);

}  // namespace orvane::platform
