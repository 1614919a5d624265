// The records that cross the bridge between the page and the shell, with
// their JSON forms (the keys the page reads, letter for letter).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounts/accounts.h"
#include "app/clients.h"
#include "app/graphics.h"
#include "app/packs.h"
#include "app/update_state.h"
#include "app/watcher.h"

namespace orvane::app {
// The bridge's JSON forms of the engine's records (found by argument lookup).
void to_json(nlohmann::json& j, const UpdateState& v);
void to_json(nlohmann::json& j, const BGStatus& v);
void to_json(nlohmann::json& j, const PackInfo& v);
void to_json(nlohmann::json& j, const RunningClient& v);
void to_json(nlohmann::json& j, const GraphicsInfo& v);
}  // namespace orvane::app

namespace orvane::ovd9 {
void to_json(nlohmann::json& j, const Settings& v);
void from_json(const nlohmann::json& j, Settings& v);
}  // namespace orvane::ovd9

namespace orvane::mco {
void to_json(nlohmann::json& j, const Video& v);
void from_json(const nlohmann::json& j, Video& v);
}  // namespace orvane::mco

namespace orvane::accounts {
void to_json(nlohmann::json& j, const SavedCreds& v);
void to_json(nlohmann::json& j, const AccountCard& v);
}  // namespace orvane::accounts

namespace orvane::shell {

using Json = nlohmann::json;

struct LauncherConfig {
  std::string Discord, Website, Stats, ForgotPassword, Background, Version;
};
void to_json(Json& j, const LauncherConfig& v);

struct LoginResult {
  bool OK = false;
  int64_t AuthID = 0;
  std::string Message;
  bool BadCredentials = false;
};
void to_json(Json& j, const LoginResult& v);

// The sign-in form's prefill and the accounts view's cards are the accounts
// package's records.
using accounts::AccountCard;
using accounts::SavedCreds;

// Keys are the field names.
struct SaveEnvResult {
  bool Changed = false;
  bool Restarting = false;
  std::string Message;
};
void to_json(Json& j, const SaveEnvResult& v);

// The update run's progress reports, the background watcher's status and the
// optional-pack rows are the engine's records.
using app::BGStatus;
using app::PackInfo;
using app::UpdateState;

// A running game client is the registry's record.
using app::RunningClient;

struct PlayResult {
  std::string Account;
  bool OK = false;
  std::string Message;
};
void to_json(Json& j, const PlayResult& v);

struct GameExit {
  std::string Account;
  int64_t Minutes = 0, Left = 0;
};
void to_json(Json& j, const GameExit& v);

// The graphics wrapper's settings and what GetGraphics gives (the ovd9
// package's and the engine's records), and the resolution and full-screen
// choice of the video options file (package mco; keys are the field names).
using GraphicsSettings = ovd9::Settings;
using GraphicsChoice = ovd9::QualityChoice;
using FpsChoice = ovd9::FpsChoice;
using GraphicsInfo = app::GraphicsInfo;
using Video = mco::Video;

struct LauncherUpdate {
  bool Available = false;
  std::string Version, Command;
  bool Restart = false;
};
void to_json(Json& j, const LauncherUpdate& v);

// A list as the page receives it: null when empty.
template <class T>
Json ListJSON(const std::vector<T>& items) {
  if (items.empty()) return nullptr;
  Json j = Json::array();
  for (const auto& i : items) j.push_back(i);
  return j;
}

}  // namespace orvane::shell
