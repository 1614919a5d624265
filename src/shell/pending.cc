// Bound operations whose engine side (environment switch) lands with later
// work. Until then each answers "nothing done": an empty message, false, an
// empty list or a zero record. Each is one small function so that it can be
// wired to the engine on its own.
#include "shell/app.h"

namespace orvane::shell {

// Environment switching and the launcher-update notice.
bool App::RestartForEnvironment() { return false; }
bool App::RestartToUpdate() { return false; }
SaveEnvResult App::SaveEnvironment(std::string) { return {}; }
bool App::SetEnvironment(std::string) { return false; }
bool App::TestServerClosed() { return false; }
bool App::TestServerOffered() { return false; }
LauncherUpdate App::PendingLauncherUpdate() {
  std::lock_guard<std::mutex> l(luMu_);
  return lu_;
}

}  // namespace orvane::shell
