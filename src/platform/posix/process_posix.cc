/*
 * Opens executable files, starts programs with fork and exec, waits for them and stops them, and
 * inspects other processes through /proc and $PATH. Process::Start prepares every argument and
 * environment array before forking. It then learns whether exec succeeded through a close-on-exec
 * pipe: a successful exec closes the child's end and the parent reads end-of-file, while a failed
 * chdir or exec writes a childFailure record. Process::Wait reaps the child once and turns its
 * status into an error through waitOutcome. StartProcess and StopProcess are a separate pair built
 * on posix_spawn and SIGTERM.
 */
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "core/debuglog.h"
#include "core/file.h"
#include "core/format.h"
#include "platform/platform.h"
#include "platform/posix/process_internal.h"
#include "platform/process.h"

#include <spawn.h>

extern char** environ;

namespace orvane::platform {

namespace fs = std::filesystem;

Result<std::unique_ptr<OpenFile>> OpenFile::Open(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(PathError("open", path, errno));
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // A folder is reported as EISDIR; any other refusal uses errno as it stands, or EACCES when
    // errno is zero.
    int e = S_ISDIR(st.st_mode) ? EISDIR : (errno != 0 ? errno : EACCES);
    ::close(fd);
    return Fail(PathError("open", path, e));
  }
  return std::unique_ptr<OpenFile>(new OpenFile(fd, path));
}

OpenFile::~OpenFile() { Close(); }

void OpenFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<size_t> OpenFile::Read(std::span<char> buf) {
  if (fd_ < 0) return Fail(PathError("read", path_, EBADF));
  for (;;) {
    ssize_t n = ::read(fd_, buf.data(), buf.size());
    // A return of 0 means end of file; only EINTR leads to another try.
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Fail(PathError("read", path_, errno));
  }
}

Result<std::string> OpenFile::Head(size_t n) {
  if (fd_ < 0) return Fail(PathError("read", path_, EBADF));
  // pread at offset 0 reads the first bytes without moving the offset that Read uses. Only one
  // read is made, so the result may be shorter than n.
  std::string out(n, '\0');
  ssize_t got;
  do {
    got = ::pread(fd_, out.data(), n, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return Fail(PathError("read", path_, errno));
  out.resize(static_cast<size_t>(got));
  return out;
}

Status OpenFile::EnsureOwnerExecutable() {
  struct stat st {};
  if (fstat(fd_, &st) != 0) return Fail(PathError("stat", path_, errno));
  if ((st.st_mode & S_IXUSR) != 0) return {};
  // Only the owner's execute bit is added; the 07777 mask keeps the permission, set-id and sticky
  // bits and drops the file-type bits of st_mode.
  if (fchmod(fd_, (st.st_mode & 07777) | S_IXUSR) != 0) return Fail(PathError("chmod", path_, errno));
  return {};
}

namespace {

// What the child reports through the pipe when it cannot become the program.
struct childFailure {
  int stage;  // 1: chdir, 2: exec
  int err;
};

// Retries EINTR and continues after short writes; any other error or a zero-byte write ends it
// silently, since the child has no other way to report.
void writeAll(int fd, const void* p, size_t n) {
  const char* c = static_cast<const char*>(p);
  while (n > 0) {
    ssize_t w = ::write(fd, c, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    c += w;
    n -= static_cast<size_t>(w);
  }
}

}  // namespace

namespace internal {

// Example: program "/bin/ls" with args {"-l"} gives {"/bin/ls", "-l"}.
std::vector<std::string> buildArgv(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> out;
  out.reserve(args.size() + 1);
  out.push_back(program);
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

std::vector<std::string> buildEnv(const char* const* base,
                                  const std::vector<std::pair<std::string, std::string>>& setEnv) {
  std::vector<std::string> out;
  for (const char* const* e = base; e != nullptr && *e != nullptr; ++e) {
    std::string_view kv(*e);
    // For an entry without '=', find returns npos, so the whole entry is taken as its name.
    std::string_view name = kv.substr(0, kv.find('='));
    bool replaced = false;
    // Example: base {"A=1", "B=2"} with setEnv {{"B", "3"}} gives {"A=1", "B=3"}. A name given
    // twice in setEnv is appended twice.
    for (const auto& [k, v] : setEnv) replaced = replaced || k == name;
    if (!replaced) out.emplace_back(kv);
  }
  for (const auto& [k, v] : setEnv) out.push_back(k + "=" + v);
  return out;
}

std::vector<char*> cStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  // data() on a non-const string gives the writable char* that the exec calls' arrays hold.
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

Status waitOutcome(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    // Example: a program that called exit(3) gives "exit status 3".
    return Fail(Sprintf("exit status %d", WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) {
    const char* name = strsignal(WTERMSIG(status));
    return Fail("signal: " + lowerFirst(name != nullptr ? name : "unknown"));
  }
  // Any other status is reported as its raw number.
  return Fail(Sprintf("wait status %d", status));
}

}  // namespace internal

namespace {

// The output file of a start, appended to; -1 when it cannot be had. A
// symbolic link there is not followed (the open fails: a link planted in the
// folder must not turn the output into a write elsewhere), and nothing but a
// regular file is written to (a FIFO would hold the start until a reader came).
int openOutput(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    dbg("start: output %s not opened: %v", path, PathError("open", path, errno));
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    dbg("start: output %s not opened: not a regular file", path);
    return -1;
  }
  // O_NONBLOCK serves only the open itself and is cleared here, so the child writes to a blocking
  // descriptor.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace

Result<std::unique_ptr<Process>> Process::Start(const StartSpec& spec) {
  // Everything the child needs is built before fork: after it, only
  // async-signal-safe calls.
  std::vector<std::string> argvS = internal::buildArgv(spec.program, spec.args);
  std::vector<char*> argv = internal::cStrings(argvS);
  std::vector<std::string> envS = internal::buildEnv(environ, spec.setEnv);
  std::vector<char*> envp = internal::cStrings(envS);

  // With an empty outputPath, the child keeps the stdout and stderr it inherits.
  int outFd = spec.outputPath.empty() ? -1 : openOutput(spec.outputPath);
  // With spec.file, its open descriptor is run through fexecve, so the program run is the file
  // already opened rather than whatever the path names at exec time.
  int execFd = spec.file != nullptr ? spec.file->fd_ : -1;
  if (spec.file != nullptr && execFd < 0) {
    if (outFd >= 0) ::close(outFd);
    return Fail(Errorf("fork/exec %s: %s", spec.program, "file already closed"));
  }
  int pipeFds[2];
  // O_CLOEXEC on both ends is what lets the pipe report the exec: the child's write end closes
  // when exec succeeds.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    int e = errno;
    if (outFd >= 0) ::close(outFd);
    return Fail(ErrnoError("pipe", e));
  }
  const char* dir = spec.dir.empty() ? nullptr : spec.dir.c_str();
  const char* path = spec.program.c_str();
  bool script = spec.script;

  pid_t pid = fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    // The signal mask and ignored dispositions carry over through exec, so the child clears the
    // mask and restores SIGPIPE's default before the program starts.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, nullptr);
    if (dir != nullptr && chdir(dir) != 0) {
      childFailure f{1, errno};
      writeAll(pipeFds[1], &f, sizeof f);
      // 127 is the status the parent reaps from a child whose chdir or exec failed.
      _exit(127);
    }
    if (outFd >= 0) {
      // The dup2 copies do not carry close-on-exec, so descriptors 1 and 2 survive exec while
      // outFd itself is closed by it.
      dup2(outFd, 1);
      dup2(outFd, 2);
    }
    if (execFd >= 0) {
      if (script) fcntl(execFd, F_SETFD, 0);  // the interpreter opens /dev/fd/N
      fexecve(execFd, argv.data(), envp.data());
    } else {
      execve(path, argv.data(), envp.data());
    }
    childFailure f{2, errno};
    writeAll(pipeFds[1], &f, sizeof f);
    _exit(127);
  }
  // errno is saved right after fork because the closes below may change it. The parent drops its
  // write end; otherwise read would never see end-of-file after a successful exec.
  int forkErr = errno;
  ::close(pipeFds[1]);
  if (outFd >= 0) ::close(outFd);
  if (pid < 0) {
    ::close(pipeFds[0]);
    return Fail(Errorf("fork/exec %s: %s", spec.program, lowerFirst(std::strerror(forkErr))));
  }
  childFailure f{0, 0};
  ssize_t n;
  do {
    n = ::read(pipeFds[0], &f, sizeof f);
  } while (n < 0 && errno == EINTR);
  ::close(pipeFds[0]);
  // A full record means the child failed. It is reaped here so no zombie remains, and the stage
  // chooses between a chdir and an exec error. A read of 0 bytes means the exec succeeded.
  if (n == static_cast<ssize_t>(sizeof f)) {
    int st;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (f.stage == 1) return Fail(PathError("chdir", spec.dir, f.err));
    return Fail(Errorf("fork/exec %s: %s", spec.program, lowerFirst(std::strerror(f.err))));
  }
  return std::unique_ptr<Process>(new Process(pid));
}

Process::~Process() = default;

Status Process::Wait() {
  if (waited_) return Fail(Error::New("wait: process already waited for"));
  int st = 0;
  pid_t r;
  do {
    r = waitpid(static_cast<pid_t>(pid_), &st, 0);
  } while (r < 0 && errno == EINTR);
  // waited_ is set even when waitpid fails, so any later call gets the already-waited error.
  waited_ = true;
  if (r < 0) return Fail(ErrnoError("wait", errno));
  // exitCode_ is written only for a nonzero exit.
  if (WIFEXITED(st) && WEXITSTATUS(st) != 0) exitCode_ = WEXITSTATUS(st);
  return internal::waitOutcome(st);
}

Status Terminate(long pid) {
  // Only sends SIGTERM; it does not wait for the process to end.
  if (::kill(static_cast<pid_t>(pid), SIGTERM) != 0) return Fail(ErrnoError("kill", errno));
  return {};
}

namespace {
std::string readSmall(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char buf[512];
  // Makes a single read of at most 512 bytes; a failed or empty read gives "".
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

std::optional<std::string> exeLink(long pid) {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  std::string s = p.string();
  // A file replaced after the start still names where it ran from.
  constexpr std::string_view kDeleted = " (deleted)";
  // Example: "/opt/game/run (deleted)" becomes "/opt/game/run".
  if (s.ends_with(kDeleted)) s.resize(s.size() - kDeleted.size());
  return s;
}
}  // namespace

std::optional<std::vector<ProcessEntry>> Processes() {
  DIR* d = opendir("/proc");
  if (d == nullptr) return std::nullopt;
  std::vector<ProcessEntry> out;
  while (struct dirent* e = readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // Only names that parse wholly as a positive decimal number are process folders; "self", "sys"
    // and the like are skipped.
    if (end == e->d_name || *end != '\0' || pid <= 0) continue;
    ProcessEntry p;
    p.pid = pid;
    if (auto exe = exeLink(pid)) {
      // Only the last element of the executable path is kept, e.g. "run" from "/opt/game/run".
      p.exeName = fs::path(*exe).filename().string();
    } else {
      // Not ours to inspect: the kernel's short name is all there is.
      p.exeName = std::string(TrimSpace(readSmall("/proc/" + std::to_string(pid) + "/comm")));
    }
    out.push_back(std::move(p));
  }
  closedir(d);
  return out;
}

std::optional<std::string> ProcessImagePath(long pid) { return exeLink(pid); }

std::optional<std::string> LookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    // A name that contains '/' is checked as given, relative to the current folder, and $PATH is
    // not searched.
    if (access(name.c_str(), X_OK) == 0) return name;
    return std::nullopt;
  }
  std::string path = Getenv("PATH");
  size_t start = 0;
  // The <= test lets a trailing ':' yield a final empty entry, and an empty $PATH yields one empty
  // entry; both are skipped below.
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    start = end + 1;
    // An empty entry would mean the current folder, where anyone who can
    // write there could plant the program.
    if (dir.empty()) continue;
    std::string cand = dir + "/" + name;
    struct stat st {};
    // A candidate must be a regular file (links followed) that this process may execute; folders
    // with the execute bit are passed over.
    if (::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(cand.c_str(), X_OK) == 0) return cand;
  }
  return std::nullopt;
}

Result<std::vector<std::string>> CommandLine() {
  std::FILE* f = std::fopen("/proc/self/cmdline", "rb");
  if (f == nullptr) return Fail(ErrnoError("open /proc/self/cmdline", errno));
  std::string all;
  char buf[4096];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
  std::fclose(f);
  std::vector<std::string> args;
  size_t start = 0;
  // Each argument ends in NUL. Because the loop stops at the end, the trailing NUL adds no empty
  // argument, while an empty argument in the middle is kept: "a\0\0b\0" gives "a", "", "b".
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

Result<long> StartProcess(const std::string& exe, const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // argv[0] comes from argv as given, not from exe.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe.c_str(), nullptr, nullptr, args.data(), environ);
  // posix_spawn returns its error number instead of setting errno, so rc is what gets reported.
  if (rc != 0) return Fail(ErrnoError("start " + exe, rc));
  return static_cast<long>(pid);
}

int StopProcess(long pid) {
  // The result of kill is not checked. waitpid then blocks until the process ends, and an exit by
  // signal or a failed wait gives -1.
  kill(static_cast<pid_t>(pid), SIGTERM);
  int status = 0;
  if (waitpid(static_cast<pid_t>(pid), &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace orvane::platform
