#include "platform/process.h"

#include <spawn.h>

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

}  // namespace orvane::platform
