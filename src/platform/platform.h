// The seams to the operating system. Modules reach OS facilities only through
// the headers of this folder, one per kind of facility; posix/ implements them
// for Linux, windows/ later for Win32 (CMakeLists.txt picks the folder):
//   platform.h     folders, environment, process id, the platform's names and
//                  path separator, file locks (this header)
//   fileinfo.h     a file's size and time, a plain file reader
//   process.h      executables held open, starting programs and waiting for
//                  them, the process list, $PATH lookup, the restart of itself
//   processes.h    whether a program started from a given file is running
//   terminal.h     terminal facts, Ctrl-C and termination requests, broken pipes
//   netinfo.h      network adapters and the host name
//   localsocket.h  local sockets between processes of one user
//   keyring.h      the credential store (a library of its own, orvane::keyring)
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/error.h"

namespace orvane::platform {

// The running executable's absolute path.
Result<std::string> ExecutablePath();
// The user's home folder ($HOME, else the password database).
Result<std::string> HomeDir();
// Per-user settings folder (Windows: roaming application data; here
// $XDG_CONFIG_HOME, else ~/.config). Errors when neither can be had.
Result<std::string> ConfigDir();
// Per-user cache folder (Windows: local application data; here
// $XDG_CACHE_HOME, else ~/.cache).
Result<std::string> CacheDir();
// Per-session runtime folder ($XDG_RUNTIME_DIR); empty when unset.
std::string RuntimeDir();

long Pid();

// Environment variables.
std::optional<std::string> LookupEnv(const std::string& name);
std::string Getenv(const std::string& name);  // empty when unset
void Setenv(const std::string& name, const std::string& value);
void Unsetenv(const std::string& name);

// The separator of folder names in paths: '\\' on Windows, '/' elsewhere.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// The platform's words as Go names them: "linux"/"windows", "amd64"/"arm64".
const char* OSName();
const char* ArchName();

// An exclusive advisory lock on a file, held until the object goes (or the
// process ends). TryLock gives ErrLocked when another process holds it.
extern const Error ErrLocked;  // "lock held by another process"
class FileLock {
 public:
  static Result<std::unique_ptr<FileLock>> TryLock(const std::string& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace orvane::platform
