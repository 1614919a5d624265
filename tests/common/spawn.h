// Starting programs in tests: a child process with its arguments, working
// folder, environment additions and standard streams, and a program run to
// its end with its output captured.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::servicetest {

// Path of a built program in <build>/bin.
std::string Program(const std::string& name);
// The demo release key the build made for itself (release-key/ beside bin/).
std::string DemoReleaseKey();

// Whether the process runs (or is a zombie not yet waited for).
bool Alive(pid_t pid);
// Polls f every 20 ms until it is true (true) or limit has passed (false).
bool Eventually(const std::function<bool()>& f, std::chrono::milliseconds limit = std::chrono::seconds(20));

struct SpawnOptions {
  enum class Stream { kInherit, kPipe, kNull };
  std::string cwd;               // empty: the test's own
  std::vector<std::string> env;  // "NAME=value", replacing inherited ones of the same name
  Stream out = Stream::kInherit;
  Stream err = Stream::kInherit;
};

// A started program; it is killed (SIGKILL) and waited for when the object
// goes and it still runs.
class Child {
 public:
  // argv[0] is the program (searched in $PATH when it has no "/").
  Child(const std::vector<std::string>& argv, const SpawnOptions& o = {});
  ~Child();
  Child(const Child&) = delete;

  bool ok() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The reading ends of the piped streams (-1 when not piped); the Child
  // closes them.
  int outFd() const { return out_; }
  int errFd() const { return err_; }
  // Sends sig and waits; gives the wait status (as from waitpid), and the
  // same status on later calls. -1 when the program did not start.
  int Signal(int sig);
  // Waits for the end; the wait status.
  int Wait();
  // Waits at most ms milliseconds; the exit status, or nothing while it runs.
  std::optional<int> WaitFor(int ms);
  // SIGKILL and wait; true when it was still running.
  bool Kill();

 private:
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::optional<int> status_;
};

// Runs a program to its end with its standard output and error captured;
// status is its exit status (128 + signal when killed, -1 when it did not
// start).
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};
RunResult Run(const std::vector<std::string>& argv, const std::string& cwd = "",
              const std::vector<std::string>& env = {});

// The pids of the launcher sessions a launcher debug log names, in order.
std::vector<pid_t> LauncherSessions(const std::string& debugLog);
// Ends every launcher of a test: first (a Child, killed first so that it
// starts no other), then every other session debugLog names, asked to end and
// waited for by pid (relaunched launchers are not our children).
void StopLaunchers(std::unique_ptr<Child>& first, const std::string& debugLog);

}  // namespace orvane::servicetest
