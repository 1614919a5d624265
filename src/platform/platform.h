// The seams to the operating system. Modules reach OS facilities only through
// this header; posix/ implements it for Linux, windows/ later for Win32.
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
