// The records that cross the bridge between the page and the shell, with
// their JSON forms (the keys the page reads, letter for letter). The graphics
// and video records are defined here until their packages exist.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounts/accounts.h"
#include "app/clients.h"
#include "app/packs.h"
#include "app/update_state.h"
#include "app/watcher.h"

namespace orvane::app {
// The bridge's JSON forms of the engine's records (found by argument lookup).
void to_json(nlohmann::json& j, const UpdateState& v);
void to_json(nlohmann::json& j, const BGStatus& v);
void to_json(nlohmann::json& j, const PackInfo& v);
void to_json(nlohmann::json& j, const RunningClient& v);
}  // namespace orvane::app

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

// The graphics wrapper's settings (package ovd9 once it exists).
struct GraphicsSettings {
  std::string Quality;
  bool VSync = false;
  int64_t UIScale = 0;
  bool UIAuto = false;
  bool ReShade = false;
  int64_t FpsCounter = 0;
};
void to_json(Json& j, const GraphicsSettings& v);
void from_json(const Json& j, GraphicsSettings& v);

struct GraphicsChoice {
  std::string Value, Label;
};
struct FpsChoice {
  int64_t Value = 0;
  std::string Label;
};
struct GraphicsInfo {
  bool Available = false;
  GraphicsSettings Settings, Defaults;
  std::vector<GraphicsChoice> Qualities;
  std::vector<int64_t> UIScales;
  std::vector<FpsChoice> FpsCounters;
  int64_t ScreenWidth = 0, ScreenHeight = 0, OSScale = 0;
};
void to_json(Json& j, const GraphicsInfo& v);

// Resolution and full-screen choice (package mco once it exists); keys are the
// field names.
struct Video {
  int64_t Width = 0, Height = 0;
  bool Fullscreen = false;
};
void to_json(Json& j, const Video& v);
void from_json(const Json& j, Video& v);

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
