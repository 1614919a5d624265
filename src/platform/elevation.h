// Administrator rights for one program, and the grant of modify rights on a
// folder tree to the current user. On Linux "elevated" is an effective user id
// of 0, a program is run elevated through pkexec (which asks the user), and the
// grant is an access-control entry set with setfacl on the whole tree. The
// Windows port answers the same questions with its token, the elevation
// prompt and icacls.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace orvane::platform {

// The player dismissed the elevation prompt (pkexec's exit code 126; the
// system's ERROR_CANCELLED on Windows).
extern const Error ErrElevationDeclined;  // "the elevation prompt was declined"

// Whether this process runs with administrator rights.
bool Elevated();

// The current user's identity as the grant names it (the numeric user id).
Result<std::string> CurrentUserIdentity();

// The programs that elevate a program and that grant rights on a folder tree:
// fixed system paths, never looked up from the environment, so that no outside
// input chooses what runs with administrator rights.
struct ElevationTools {
  std::string elevator = "/usr/bin/pkexec";
  std::string grantTool = "/usr/bin/setfacl";
};

// The grant tool's arguments that give user modify rights on the whole tree
// at folder (every entry below it, folders inheriting for new entries).
std::vector<std::string> GrantArguments(const std::string& folder, const std::string& user);

// A finished program's non-zero exit code: "<file> exited with <code>".
struct ExitCodeError : ErrorRecord {
  ExitCodeError(std::string f, uint32_t c) : file(std::move(f)), code(c) {}
  std::string file;  // the program's file name without folder
  uint32_t code = 0;
  std::string Message() const override;
};

// Runs file with args through the elevator and waits for it for at most
// limit. ErrElevationDeclined when the prompt was dismissed; an
// ExitCodeError for a non-zero exit code, with the code 259 when the program
// still runs after limit (it is left running: it is not ours to end); any
// other error when it could not be started.
Status RunElevated(const ElevationTools& tools, const std::string& file, const std::vector<std::string>& args,
                   std::chrono::milliseconds limit);

// Runs file with args as this user, in the folder dir (empty: this
// process's), and waits for it until it ends or ctx does (then it is killed
// and ctx's error is given). An ExitCodeError for a non-zero exit code.
Status RunAndWait(const Context& ctx, const std::string& file, const std::vector<std::string>& args,
                  const std::string& dir = "");

// Starts file in the folder dir with no arguments, this process's environment
// and standard streams, and does not wait.
Status StartDetached(const std::string& file, const std::string& dir);

}  // namespace orvane::platform
