/*
 * Runtime hooks for a system with nothing to warm up and no Rosetta: each hook succeeds at once
 * except installRosetta. NeedsRosetta still recognises the missing-translator error or the
 * system's "bad cpu type" text in any case.
 */
#include "app/runtime.h"

#include "core/format.h"

namespace orvane::app {

const Error ErrRosettaMissing = Error::New("Rosetta 2 is not installed - this Mac needs it to run the game's Wine");
const Error ErrRosettaMacOnly = Error::New("Rosetta 2 exists only on macOS");
const Error ErrRosettaCancelled = Error::New("Rosetta install cancelled");

void StartPrewarm() {}

bool StopPrewarm(const Context& /*ctx*/) { return true; }

Status PrepareRuntime(const Context& /*ctx*/, const RuntimeProgress& /*progress*/) { return {}; }

bool RosettaAvailable() { return true; }

bool NeedsRosetta(const std::optional<Error>& err) {
  if (!err) return false;
  if (err->Is(ErrRosettaMissing)) return true;
  return ToLowerASCII(err->message()).find("bad cpu type in executable") != std::string::npos;
}

Status installRosetta(const Context& /*ctx*/) { return Fail(ErrRosettaMacOnly); }

}  // namespace orvane::app
