// Write access to a legacy game folder before it is converted: a rename pair
// probes it, and when the current user may not change files there, the user
// gets modify rights on the whole tree (asking for administrator rights when
// the launcher does not have them). A player who declines the prompt is not
// asked again: a marker file in the launcher's state folder remembers it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/elevation.h"

namespace orvane::app {

// A failure of the legacy migration: the step's code and the cause (may be
// absent). Its text is the code, or code + ": " + the cause's text.
struct migrateError : ErrorRecord {
  migrateError(std::string c, std::optional<Error> e) : code(std::move(c)), err(std::move(e)) {}
  std::string code;
  std::optional<Error> err;
  std::string Message() const override { return err ? code + ": " + err->message() : code; }
  const Error* Unwrap() const override { return err ? &*err : nullptr; }
};
Error migrateErr(std::string code, std::optional<Error> cause = std::nullopt);

// A finished program's non-zero exit code: "<file> exited with <code>".
using exitCodeErr = platform::ExitCodeError;
// err is, or wraps, a finished program's non-zero exit code.
bool isExitCodeErr(const Error& err);

// What a write probe appends to the probed file's name, and the marker of a
// declined prompt (an empty file in the state folder, never removed).
inline constexpr std::string_view kProbeSuffix = ".migrate-probe";
inline constexpr std::string_view kDeclinedMarker = "migrate-elevation-declined";

// Renames dir/name to dir/name + ".migrate-probe" and back; the first error.
Status canRename(const std::string& dir, const std::string& name);
// Repairs a probe interrupted between its renames: when dir/name is missing
// but the probe's name exists, renames it back.
void restoreProbe(const std::string& dir, const std::string& name);

// How ensureWritable gets rights; tests replace the parts.
struct Rights {
  // The programs used (fixed system paths; see platform/elevation.h).
  platform::ElevationTools Tools;
  std::function<bool()> Elevated = platform::Elevated;
  std::function<Result<std::string>()> User = platform::CurrentUserIdentity;
  // Runs a program elevated and waits (at most 5 minutes); empty: through
  // Tools.elevator.
  std::function<Status(const std::string& file, const std::vector<std::string>& args)> RunElevated;
  // The state folder that holds the marker; empty: platform::StateDir().
  std::string StateDir;

  Status runElevated(const std::string& file, const std::vector<std::string>& args) const;
  std::string stateDir() const;
};

// Makes sure the current user can rename "LUpdater.exe" in dir; the codes
// "probe", "grant", "readonly", "readonly-declined", "readonly-after-grant"
// as migrateError values.
Status ensureWritable(const std::string& dir, const Rights& rights = {});

}  // namespace orvane::app
