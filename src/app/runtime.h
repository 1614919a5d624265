// Hooks for compatibility runtimes of other desktop systems (a Wine runtime
// warmed up before play; Apple's Rosetta 2 translator). Here there is nothing
// to warm up and no translator to install, but the front end's contract keeps
// the operations.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/context.h"
#include "core/error.h"

namespace orvane::app {

// "Rosetta 2 is not installed - this Mac needs it to run the game's Wine".
extern const Error ErrRosettaMissing;
// "Rosetta 2 exists only on macOS".
extern const Error ErrRosettaMacOnly;
// "Rosetta install cancelled".
extern const Error ErrRosettaCancelled;

// The command a player runs to install Rosetta 2 by hand.
inline constexpr const char* kRosettaCommand = "softwareupdate --install-rosetta --agree-to-license";

// Progress of a runtime preparation: a short text and a fraction 0..1.
using RuntimeProgress = std::function<void(const std::string&, double)>;

// Does nothing.
void StartPrewarm();
// True at once.
bool StopPrewarm(const Context& ctx);
// Succeeds at once, without progress.
Status PrepareRuntime(const Context& ctx, const RuntimeProgress& progress);
// True: no translator is needed here.
bool RosettaAvailable();
// err is or wraps ErrRosettaMissing, or its text (any letter case) contains
// "bad cpu type in executable".
bool NeedsRosetta(const std::optional<Error>& err);
// ErrRosettaMacOnly.
Status installRosetta(const Context& ctx);

}  // namespace orvane::app
