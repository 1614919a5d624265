// Endpoints and client settings of each server environment: compiled tables,
// replaced field by field from ORVANE_* environment variables at start.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/environment.h"

namespace orvane::config {

// Origins of the game's web services (scheme and host, no path). Deployment
// configuration: these are the values this build is made for.
inline constexpr std::string_view kProductionHost = "https://play.vesk-orvane.example";
inline constexpr std::string_view kStagingHost = "https://test.vesk-orvane.example";
// The live (and test) game server handed to the game client.
inline constexpr std::string_view kGameServer = "203.0.113.10";
// The development machine serving the dev environment.
inline constexpr std::string_view kDevHost = "127.0.0.1";

// Build values: the launcher's version label and the platform whose launcher
// builds the self-update fetches.
inline constexpr std::string_view kLauncherVersion = "v0.4.37";
inline constexpr std::string_view kUpdateChannel = "win10-amd64";

// The settings of one environment. An empty address means the environment has
// no such service.
struct Config {
  std::string GameDir;  // filled at start by ResolveGameDirFor
  std::string ManifestURL;
  std::string NewsURL;
  std::string AuthURL;
  std::string SelfUpdateBase;
  std::string GameServer;
  int64_t GamePort = 0;
  std::string ClientConfigURL;
  std::string StoreURL;
  std::string StatusURL;
  std::string BeatURL;
  std::string EventURL;
  std::string ClientExe;     // empty means "Client.exe"
  bool PlainLaunch = false;  // server and port only, no login service
  std::string WebBase;
  bool TestServerOpen = false;

  friend bool operator==(const Config&, const Config&) = default;
};

// The compiled record of env (normalised), without overrides; GameDir empty.
Config Compiled(const Environment& env);

// The compiled record of env (normalised) with the ORVANE_* overrides applied:
// each variable that is set to a non-empty text replaces its field;
// ORVANE_GAME_PORT only when it is a decimal integer greater than 0.
// GameDir stays empty.
Config For(const Environment& env);

// The folder of the launcher's executable; else the working folder; else ".".
std::string ExeDir();

}  // namespace orvane::config
