// The records that cross the bridge between the page and the shell, with
// their JSON forms (the keys the page reads, letter for letter). Records that
// the engine will own (UpdateState, BGStatus, PackInfo, RunningClient, the
// graphics and video records) are defined here until the engine's packages
// provide them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

struct SavedCreds {
  std::string Username, Password;
  std::vector<std::string> Accounts;  // null in JSON when empty
};
void to_json(Json& j, const SavedCreds& v);

struct AccountCard {
  std::string Name, Env;
};
void to_json(Json& j, const AccountCard& v);

// Keys are the field names.
struct SaveEnvResult {
  bool Changed = false;
  bool Restarting = false;
  std::string Message;
};
void to_json(Json& j, const SaveEnvResult& v);

// One progress report of an update or verify run; keys are the field names.
struct UpdateState {
  std::string Message, File;
  int64_t Files = 0, TotalFiles = 0, Bytes = 0, TotalBytes = 0;
  bool Done = false;
};
void to_json(Json& j, const UpdateState& v);

// The background watcher's status; "error" and "retryIn" left out when empty.
struct BGStatus {
  std::string State;
  int64_t Installed = 0, Latest = 0;
  std::string Error;
  int64_t RetryIn = 0;
};
void to_json(Json& j, const BGStatus& v);

struct PackInfo {
  std::string ID, Name, Description;
  int64_t Size = 0, Files = 0;
  bool Enabled = false;
};
void to_json(Json& j, const PackInfo& v);

struct RunningClient {
  int64_t ID = 0;
  std::string Account;
  int64_t AuthID = 0, PID = 0;
  std::string Started;  // RFC 3339 local time
};
void to_json(Json& j, const RunningClient& v);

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
