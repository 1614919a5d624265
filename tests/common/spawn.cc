/*
 * Starts and supervises child processes for the tests with posix_spawnp. Child sets up the stream
 * redirections and a merged environment, spawns the program, keeps only the parent's reading ends
 * and caches the wait status. Because of that cache, Wait, WaitFor, Signal and Kill all give the
 * same status on later calls. Run drives a Child to its end with both outputs captured, and
 * LauncherSessions and StopLaunchers find launcher pids in a debug log and end those processes.
 */
#include "tests/common/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string_view>
#include <thread>

#include "testutil/testutil.h"

extern char** environ;

namespace orvane::servicetest {
namespace {

// The pointers point into v's strings, so v must outlive the result; the trailing nullptr ends the
// array, as exec-style calls need.
std::vector<char*> cstrings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Reads until end of file or an error; on a pipe, it returns only after every writer has closed
// its end.
std::string readAll(int fd) {
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// The environment: the inherited variables, those named in env replaced (the
// C library reads the first definition of a name), then env.
std::vector<std::string> environment(const std::vector<std::string>& env) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; e++) {
    std::string_view inherited(*e);
    // The name keeps its '=', so an override HOME=... replaces HOME but not HOMEDIR.
    std::string_view name = inherited.substr(0, inherited.find('=') + 1);
    bool replaced = false;
    for (const auto& g : env) replaced = replaced || g.starts_with(name);
    if (!replaced) out.emplace_back(inherited);
  }
  out.insert(out.end(), env.begin(), env.end());
  return out;
}

}  // namespace

std::string Program(const std::string& name) { return testutil::BinDir() + "/" + name; }

Child::Child(const std::vector<std::string>& argv, const SpawnOptions& o) {
  using Stream = SpawnOptions::Stream;
  int out[2] = {-1, -1}, err[2] = {-1, -1};
  // O_CLOEXEC keeps the pipe ends out of the spawned program; the dup2 copies onto 1 and 2 do not
  // carry the flag, so only those copies survive the exec. If a pipe cannot be made, pid_ stays -1
  // and ok() is false.
  if ((o.out == Stream::kPipe && pipe2(out, O_CLOEXEC) != 0) ||
      (o.err == Stream::kPipe && pipe2(err, O_CLOEXEC) != 0)) {
    for (int fd : {out[0], out[1], err[0], err[1]}) {
      if (fd >= 0) close(fd);
    }
    return;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // kInherit adds no action, so the child keeps the test's own descriptor.
  auto stream = [&fa](Stream s, const int* p, int target) {
    if (s == Stream::kPipe) posix_spawn_file_actions_adddup2(&fa, p[1], target);
    if (s == Stream::kNull) posix_spawn_file_actions_addopen(&fa, target, "/dev/null", O_WRONLY, 0);
  };
  stream(o.out, out, 1);
  stream(o.err, err, 2);
  if (!o.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, o.cwd.c_str());
  auto envs = environment(o.env);
  auto av = cstrings(argv);
  auto ev = cstrings(envs);
  int rc = posix_spawnp(&pid_, av[0], &fa, nullptr, av.data(), ev.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent must close its writing ends; otherwise readers of the pipes would never see end of
  // file after the child exits.
  for (int fd : {out[1], err[1]}) {
    if (fd >= 0) close(fd);
  }
  out_ = out[0];
  err_ = err[0];
  // After a failed spawn, pid_ is -1 and later calls treat the program as never started; the
  // reading ends are still kept, and the destructor closes them.
  if (rc != 0) pid_ = -1;
}

std::string DemoReleaseKey() {
  return (std::filesystem::path(testutil::BinDir()).parent_path() / "release-key/demo-release.pem").string();
}

// Signal 0 only checks: a zombie still counts as alive, and so does any process kill may signal.
bool Alive(pid_t pid) { return ::kill(pid, 0) == 0; }

bool Eventually(const std::function<bool()>& f, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // f is called at least once, even with a zero limit; a success before the deadline returns
  // without a further sleep.
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Kill reaps a started child before its pipes close, so the child is not left unwaited for.
Child::~Child() {
  Kill();
  for (int fd : {out_, err_}) {
    if (fd >= 0) close(fd);
  }
}

int Child::Wait() {
  // The cached status answers later calls, because a reaped pid may already belong to another
  // process.
  if (status_) return *status_;
  if (pid_ <= 0) return -1;
  int st = 0;
  waitpid(pid_, &st, 0);
  status_ = st;
  return st;
}

std::optional<int> Child::WaitFor(int ms) {
  if (status_) return *status_;
  if (pid_ <= 0) return -1;
  // Polls every 10 ms and counts sleeps instead of reading a clock; with ms = 0 it still checks
  // once.
  for (int waited = 0;; waited += 10) {
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      status_ = st;
      return st;
    }
    if (waited >= ms) return std::nullopt;
    usleep(10000);
  }
}

int Child::Signal(int sig) {
  if (status_) return *status_;
  if (pid_ <= 0) return -1;
  kill(pid_, sig);
  // SIGKILL cannot be caught, so a blocking wait is enough.
  if (sig == SIGKILL) return Wait();
  // A program that does not end within 20 s of the signal is killed, so a
  // stuck shutdown fails loudly instead of hanging the whole suite.
  if (auto st = WaitFor(20000)) return *st;
  fprintf(stderr, "spawn: pid %d did not end within 20 s of signal %d; killing it\n", static_cast<int>(pid_), sig);
  kill(pid_, SIGKILL);
  return Wait();
}

bool Child::Kill() {
  if (status_ || pid_ <= 0) return false;
  int st = 0;
  // A child that has already ended is only reaped, and is reported as not running.
  if (waitpid(pid_, &st, WNOHANG) == pid_) {
    status_ = st;
    return false;
  }
  Signal(SIGKILL);
  return true;
}

RunResult Run(const std::vector<std::string>& argv, const std::string& cwd, const std::vector<std::string>& env) {
  RunResult r;
  using Stream = SpawnOptions::Stream;
  Child c(argv, {.cwd = cwd, .env = env, .out = Stream::kPipe, .err = Stream::kPipe});
  if (!c.ok()) return r;
  // Standard error is drained on its own thread while standard output is read here; reading one
  // after the other could stall when the child fills the pipe nobody is reading.
  std::thread errReader([&] { r.err = readAll(c.errFd()); });
  r.out = readAll(c.outFd());
  errReader.join();
  int st = c.Wait();
  // A program ended by SIGKILL (9) gives 137.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

std::vector<pid_t> LauncherSessions(const std::string& debugLog) {
  std::vector<pid_t> pids;
  std::error_code ec;
  // A missing log gives an empty list.
  if (!std::filesystem::exists(debugLog, ec)) return pids;
  const std::string log = testutil::ReadFile(debugLog);
  const std::regex start("launcher debug session start \\(pid (\\d+)\\)");
  for (std::sregex_iterator it(log.begin(), log.end(), start), e; it != e; ++it) {
    pids.push_back(static_cast<pid_t>(std::stol((*it)[1])));
  }
  return pids;
}

void StopLaunchers(std::unique_ptr<Child>& first, const std::string& debugLog) {
  if (first) first->Kill();
  // first is skipped because it was just killed and reaped; each other session still alive gets
  // SIGTERM and up to 10 s to go.
  for (pid_t pid : LauncherSessions(debugLog)) {
    if (first && pid == first->pid()) continue;
    if (Alive(pid)) {
      ::kill(pid, SIGTERM);
      Eventually([&] { return !Alive(pid); }, std::chrono::seconds(10));
    }
  }
  // first is already reaped, so its destructor only closes its pipes.
  first.reset();
}

}  // namespace orvane::servicetest
