/*
 * Answers questions about the running Linux process and its user: the executable's path, the home
 * and XDG folders, environment variables, the process id, the OS and CPU names, and an exclusive
 * lock file. The folder lookups read the environment first and fall back to fixed places. FileLock
 * holds its flock for as long as its descriptor stays open, and the close in the destructor
 * releases it.
 */
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "core/file.h"
#include "platform/platform.h"

namespace orvane::platform {

Result<std::string> ExecutablePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Fail(PathError("readlink", "/proc/self/exe", ec));
  return p.string();
}

Result<std::string> HomeDir() {
  std::string h = Getenv("HOME");
  if (!h.empty()) return h;
  // Without $HOME, the user's password-database entry is asked; an empty pw_dir counts as missing.
  if (struct passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return std::string(pw->pw_dir);
  return Fail(Error::New("$HOME is not defined"));
}

namespace {
Result<std::string> xdgDir(const char* var, const char* fallback) {
  std::string d = Getenv(var);
  if (!d.empty()) {
    // A relative value is an error, not a reason to fall back to $HOME.
    if (d[0] != '/') return Fail(Error::New(std::string("path in $") + var + " is relative"));
    return d;
  }
  std::string h = Getenv("HOME");
  if (h.empty()) return Fail(Error::New(std::string("neither $") + var + " nor $HOME are defined"));
  // Example: XDG_CACHE_HOME unset and HOME=/home/u give "/home/u/.cache". Unlike HomeDir, this
  // does no password-database lookup.
  return h + "/" + fallback;
}
}  // namespace

Result<std::string> ConfigDir() { return xdgDir("XDG_CONFIG_HOME", ".config"); }
Result<std::string> CacheDir() { return xdgDir("XDG_CACHE_HOME", ".cache"); }
std::string RuntimeDir() { return Getenv("XDG_RUNTIME_DIR"); }

long Pid() { return static_cast<long>(getpid()); }

std::optional<std::string> LookupEnv(const std::string& name) {
  const char* v = ::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}
// A variable set to the empty string reads the same as an unset one here; LookupEnv tells the two
// apart.
std::string Getenv(const std::string& name) { return LookupEnv(name).value_or(""); }
void Setenv(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }
void Unsetenv(const std::string& name) { ::unsetenv(name.c_str()); }

const char* OSName() { return "linux"; }
const char* ArchName() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#else
  return "unknown";
#endif
}

const Error ErrLocked = Error::New("lock held by another process");

Result<std::unique_ptr<FileLock>> FileLock::TryLock(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(PathError("open", path, errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    ::close(fd);
    // EWOULDBLOCK means another open file holds the lock. It is reported as the fixed ErrLocked so
    // callers can compare against it; any other failure carries the path and errno.
    if (e == EWOULDBLOCK) return Fail(ErrLocked);
    return Fail(PathError("flock", path, e));
  }
  return std::unique_ptr<FileLock>(new FileLock(fd));
}

FileLock::~FileLock() { ::close(fd_); }

}  // namespace orvane::platform
