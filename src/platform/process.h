// Processes: an executable held open from its check to its start, starting a
// program with arguments, working folder, environment additions and captured
// output, waiting for it, and the list of running processes with their
// executables' paths.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"

namespace orvane::platform {

// A file opened for reading and held until the object goes. Others may still
// read it; the started program is this very file (Start with it), so a change
// of the path after the check cannot swap what runs.
class OpenFile {
 public:
  // Opens an existing regular file for reading. Errors read "open PATH: reason".
  static Result<std::unique_ptr<OpenFile>> Open(const std::string& path);
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;

  const std::string& path() const { return path_; }
  // Reads from the current position; 0 at the end.
  Result<size_t> Read(std::span<char> buf);
  // The first up to n bytes of the file (position unchanged).
  Result<std::string> Head(size_t n);
  // Sets the owner's execute permission bit when it is missing.
  Status EnsureOwnerExecutable();
  void Close();

 private:
  friend class Process;
  OpenFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

struct StartSpec {
  // The program: a path (searched nowhere), or with `file` the executable held
  // open, which is what runs; `program` then names it in argv[0] and errors.
  std::string program;
  OpenFile* file = nullptr;
  // Whether the held file is a "#!" script: its interpreter then opens it
  // through /dev/fd, so the descriptor is handed on to the new process.
  bool script = false;
  std::vector<std::string> args;  // after argv[0], each one argument as given
  std::string dir;                // working folder; empty: the launcher's
  std::vector<std::pair<std::string, std::string>> setEnv;  // on top of the launcher's environment
  // When set: standard output and error appended to it (created 0644). A
  // symbolic link or anything but a regular file there is left alone and the
  // output goes where the launcher's goes.
  std::string outputPath;
};

class Process {
 public:
  // Starts the program. Errors read "fork/exec PROGRAM: reason".
  static Result<std::unique_ptr<Process>> Start(const StartSpec& spec);
  ~Process();
  Process(const Process&) = delete;

  long Pid() const { return pid_; }
  // Blocks until the process ends: no error for exit status 0, else "exit
  // status N" or "signal: NAME". Call once.
  Status Wait();
  // After Wait: the exit code when the process exited with a non-zero code;
  // nothing for 0, for an end by a signal, or before Wait.
  std::optional<int> ExitCode() const { return exitCode_; }

 private:
  explicit Process(long pid) : pid_(pid) {}
  long pid_;
  bool waited_ = false;
  std::optional<int> exitCode_;
};

// Asks the process to end (SIGTERM); for tests and tools.
Status Terminate(long pid);

// One running process: its id and the file name of its executable.
struct ProcessEntry {
  long pid = 0;
  std::string exeName;
};
// A snapshot of the running processes; nothing when it cannot be taken.
std::optional<std::vector<ProcessEntry>> Processes();
// The full path of a process's executable; nothing when it cannot be read.
std::optional<std::string> ProcessImagePath(long pid);

// The path of an executable file named name in a folder of $PATH, or nothing.
// Empty entries of $PATH are skipped (never the current folder).
std::optional<std::string> LookPath(const std::string& name);

// This process's command line as it was started (argv[0] first).
Result<std::vector<std::string>> CommandLine();

// Starts exe with argv (argv[0] included) in the background, inheriting this
// process's environment, working folder and standard streams. Does not wait.
// Used for the launcher's restart of itself.
Result<long> StartProcess(const std::string& exe, const std::vector<std::string>& argv);

// Asks a process started by StartProcess to end (SIGTERM on POSIX), waits for
// it, and gives its exit code (-1 when it could not be had).
int StopProcess(long pid);

}  // namespace orvane::platform
