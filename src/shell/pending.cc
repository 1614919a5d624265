// Bound operations whose engine side (the environment switch) lands with
// later work. (The restart and the launcher update notice are in
// launcher_update.cc.) Until then each answers "nothing done": an empty
// message, false, an empty list or a zero record. Each is one small function
// so that it can be wired to the engine on its own.
#include "shell/app.h"

namespace orvane::shell {

// Environment switching.
SaveEnvResult App::SaveEnvironment(std::string) { return {}; }
bool App::SetEnvironment(std::string) { return false; }
bool App::TestServerClosed() { return false; }
bool App::TestServerOffered() { return false; }

}  // namespace orvane::shell
