#include "platform/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace orvane::platform {

Result<long> StartProcess(const std::string& exe, const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe.c_str(), nullptr, nullptr, args.data(), environ);
  if (rc != 0) return Fail(ErrnoError("start " + exe, rc));
  return static_cast<long>(pid);
}

int StopProcess(long pid) {
  kill(static_cast<pid_t>(pid), SIGTERM);
  int status = 0;
  if (waitpid(static_cast<pid_t>(pid), &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace orvane::platform
