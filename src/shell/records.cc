#include "shell/records.h"

namespace orvane::shell {

void to_json(Json& j, const LauncherConfig& v) {
  j = Json{{"discord", v.Discord},
           {"website", v.Website},
           {"stats", v.Stats},
           {"forgotPassword", v.ForgotPassword},
           {"background", v.Background},
           {"version", v.Version}};
}

void to_json(Json& j, const LoginResult& v) {
  j = Json{{"ok", v.OK}, {"authId", v.AuthID}, {"message", v.Message}, {"badCredentials", v.BadCredentials}};
}

void to_json(Json& j, const SaveEnvResult& v) {
  j = Json{{"Changed", v.Changed}, {"Restarting", v.Restarting}, {"Message", v.Message}};
}

void to_json(Json& j, const PlayResult& v) {
  j = Json{{"account", v.Account}, {"ok", v.OK}, {"message", v.Message}};
}

void to_json(Json& j, const GameExit& v) {
  j = Json{{"account", v.Account}, {"minutes", v.Minutes}, {"left", v.Left}};
}

void to_json(Json& j, const GraphicsSettings& v) {
  j = Json{{"quality", v.Quality}, {"vsync", v.VSync},     {"uiScale", v.UIScale},
           {"uiAuto", v.UIAuto},   {"reshade", v.ReShade}, {"fpsCounter", v.FpsCounter}};
}

void from_json(const Json& j, GraphicsSettings& v) {
  v = GraphicsSettings{};
  if (!j.is_object()) {
    if (!j.is_null()) throw Json::type_error::create(302, "graphics settings must be an object", &j);
    return;
  }
  auto take = [&](const char* key, auto& out) {
    if (auto it = j.find(key); it != j.end() && !it->is_null()) it->get_to(out);
  };
  take("quality", v.Quality);
  take("vsync", v.VSync);
  take("uiScale", v.UIScale);
  take("uiAuto", v.UIAuto);
  take("reshade", v.ReShade);
  take("fpsCounter", v.FpsCounter);
}

void to_json(Json& j, const GraphicsInfo& v) {
  Json qualities = Json::array();
  for (const auto& q : v.Qualities) qualities.push_back({{"value", q.Value}, {"label", q.Label}});
  Json fps = Json::array();
  for (const auto& f : v.FpsCounters) fps.push_back({{"value", f.Value}, {"label", f.Label}});
  j = Json{{"available", v.Available},
           {"settings", v.Settings},
           {"defaults", v.Defaults},
           {"qualities", v.Qualities.empty() ? Json(nullptr) : qualities},
           {"uiScales", ListJSON(v.UIScales)},
           {"fpsCounters", v.FpsCounters.empty() ? Json(nullptr) : fps},
           {"screenWidth", v.ScreenWidth},
           {"screenHeight", v.ScreenHeight},
           {"osScale", v.OSScale}};
}

void to_json(Json& j, const Video& v) {
  j = Json{{"Width", v.Width}, {"Height", v.Height}, {"Fullscreen", v.Fullscreen}};
}

void from_json(const Json& j, Video& v) {
  v = Video{};
  if (!j.is_object()) {
    if (!j.is_null()) throw Json::type_error::create(302, "video must be an object", &j);
    return;
  }
  auto take = [&](const char* key, auto& out) {
    if (auto it = j.find(key); it != j.end() && !it->is_null()) it->get_to(out);
  };
  take("Width", v.Width);
  take("Height", v.Height);
  take("Fullscreen", v.Fullscreen);
}

void to_json(Json& j, const LauncherUpdate& v) {
  j = Json{{"available", v.Available}, {"version", v.Version}, {"command", v.Command}, {"restart", v.Restart}};
}

}  // namespace orvane::shell

namespace orvane::app {

void to_json(nlohmann::json& j, const UpdateState& v) { j = nlohmann::json(ToJSON(v)); }
void to_json(nlohmann::json& j, const BGStatus& v) { j = nlohmann::json(ToJSON(v)); }
void to_json(nlohmann::json& j, const PackInfo& v) { j = nlohmann::json(ToJSON(v)); }
void to_json(nlohmann::json& j, const RunningClient& v) { j = ToJSON(v); }

}  // namespace orvane::app

namespace orvane::accounts {

void to_json(nlohmann::json& j, const SavedCreds& v) { j = ToJSON(v); }
void to_json(nlohmann::json& j, const AccountCard& v) { j = ToJSON(v); }

}  // namespace orvane::accounts
