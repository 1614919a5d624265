// The pure steps of starting a program on POSIX, apart from fork and exec so
// that the tests beside them can check them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/error.h"

namespace orvane::platform::internal {

// The argument vector: program first (argv[0]), then each of args as given.
std::vector<std::string> buildArgv(const std::string& program, const std::vector<std::string>& args);

// The environment of a started program: the entries of base ("NAME=VALUE",
// null-terminated; null for none) in their order, without those whose name
// (the text before the first '=') is set by setEnv, then "NAME=VALUE" for each
// of setEnv in its order.
std::vector<std::string> buildEnv(const char* const* base,
                                  const std::vector<std::pair<std::string, std::string>>& setEnv);

// Pointers to each string's characters followed by a null pointer, as exec
// wants them. The strings must outlive the result.
std::vector<char*> cStrings(std::vector<std::string>& strings);

// The outcome of a process from its wait status: no error for exit status 0,
// else "exit status N", "signal: NAME" (the system's name of the signal in
// lower case) or "wait status N".
Status waitOutcome(int status);

}  // namespace orvane::platform::internal
