// Bound operations whose engine side (sign-in, credential store,
// client launch, graphics and video files, environment switch,
// maintenance) lands with later work. Until then each answers "nothing done":
// an empty message, false, an empty list or a zero record. Each is one small
// function so that it can be wired to the engine on its own.
#include "shell/app.h"

namespace orvane::shell {

// Saved credentials and accounts.
std::vector<AccountCard> App::AccountCards() { return {}; }
bool App::AccountsEnabled() { return false; }
std::string App::AddAccount(std::string, std::string) { return ""; }
std::vector<std::string> App::ForgetAccount(std::string) { return {}; }
SavedCreds App::LoadAccount(std::string) { return {}; }
SavedCreds App::LoadCreds() { return {}; }
LoginResult App::Login(std::string, std::string) { return {}; }
std::string App::SaveCreds(std::string, std::string) { return ""; }

// Play flows and running clients.
std::string App::Launch(std::string) { return ""; }
std::string App::PlayAccount(std::string) { return ""; }
std::vector<PlayResult> App::PlayAll() { return {}; }
std::string App::PrepareForPlay() { return ""; }
std::vector<RunningClient> App::RunningClients() { return {}; }

// Graphics wrapper and video options.
GraphicsInfo App::GetGraphics() { return {}; }
std::string App::SaveGraphics(GraphicsSettings) { return ""; }
Video App::GetVideo() { return {}; }
std::string App::SaveVideo(Video) { return ""; }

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

// Maintenance and compatibility runtimes.
std::string App::CanMaintain() { return ""; }
std::string App::Clean() { return ""; }
std::string App::Uninstall() { return ""; }
std::string App::InstallRosetta() { return ""; }
std::string App::RosettaCommand() { return ""; }

}  // namespace orvane::shell
