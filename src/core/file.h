// File helpers shared by every module that writes files it owns: exclusive
// temporary files in the target's own folder, renamed over the target, removed
// on every way out; and the mapping of std::error_code to the system's errors.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/error.h"

namespace orvane {

// "<op> <path>: <reason>" (Go's PathError form), recognised as ErrNotExist,
// ErrPermission or ErrExist when the code is one of those.
Error PathError(std::string_view op, const std::string& path, std::error_code ec);
Error PathError(std::string_view op, const std::string& path, int errnum);

// A new file in dir, created exclusively, whose name is pattern with its last
// "*" replaced by a random number (pattern "launcher.json.*.tmp"; without "*"
// the number is appended). The file is removed when the object goes unless
// Commit renamed it over its target.
class TempFile {
 public:
  static Result<TempFile> Create(const std::string& dir, std::string_view pattern);
  TempFile(TempFile&&) noexcept;
  TempFile& operator=(TempFile&&) noexcept;
  TempFile(const TempFile&) = delete;
  ~TempFile();

  const std::string& path() const { return path_; }
  std::FILE* file() { return f_; }
  // Sets the stream's buffer (call before the first write).
  void SetBuffer(size_t bytes);
  Status Write(std::string_view data);
  // Flushes and closes; a failed flush still closes.
  Status Close();
  // Sets the permission bits of the (closed) file.
  Status Chmod(std::filesystem::perms p);
  // Closes when open, then renames over target. On failure the temp stays
  // (removed by the destructor) so the caller may retry.
  Status Commit(const std::string& target);
  // Removes the temporary file now.
  void Remove();

 private:
  TempFile() = default;
  std::string path_;
  std::FILE* f_ = nullptr;
  bool done_ = false;
  std::unique_ptr<char[]> buf_;
};

// rwxr-xr-x and rw-r--r--.
inline constexpr std::filesystem::perms kDirPerms = std::filesystem::perms(0755);
inline constexpr std::filesystem::perms kFilePerms = std::filesystem::perms(0644);

// Writes data to target through a TempFile named by pattern in target's folder
// and renames it over target; the permission bits are set before the rename
// (none: the file keeps those its creation gave, 0666 less the umask). On
// every failure the temporary file is removed and target is untouched.
Status WriteFileAtomic(const std::string& target, std::string_view data, std::string_view pattern,
                       std::optional<std::filesystem::perms> perms = kFilePerms);

// Reads the whole file.
Result<std::string> ReadFile(const std::string& path);

// Creates dir and its missing parents with kDirPerms (an existing folder is fine).
Status MkdirAll(const std::string& dir);

// A decimal random number for temporary names.
std::string RandomDigits();

}  // namespace orvane
