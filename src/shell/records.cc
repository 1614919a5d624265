/*
 * Gives the bridge's records their JSON forms for nlohmann::json; each function lives in its
 * type's namespace so that argument lookup finds it. The shell's own records spell out their keys
 * here, and the engine, accounts and graphics records pass through each package's ToJSON. The
 * graphics Settings and the Video options can also be read back from JSON. A null value gives the
 * defaults, any other non-object throws a type error, and missing or null keys keep their default
 * values.
 */
#include "shell/records.h"

namespace orvane::shell {

void to_json(Json& j, const LauncherConfig& v) {
  // These keys are camelCase because the page reads them letter for letter.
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
  // Unlike the records around it, this record uses the capitalised field names as its keys.
  j = Json{{"Changed", v.Changed}, {"Restarting", v.Restarting}, {"Message", v.Message}};
}

void to_json(Json& j, const PlayResult& v) {
  j = Json{{"account", v.Account}, {"ok", v.OK}, {"message", v.Message}};
}

void to_json(Json& j, const GameExit& v) {
  j = Json{{"account", v.Account}, {"minutes", v.Minutes}, {"left", v.Left}};
}

void to_json(Json& j, const LauncherUpdate& v) {
  j = Json{{"available", v.Available}, {"version", v.Version}, {"command", v.Command}, {"restart", v.Restart}};
}

}  // namespace orvane::shell

namespace orvane::app {

void to_json(nlohmann::json& j, const UpdateState& v) { j = nlohmann::json(ToJSON(v)); }
void to_json(nlohmann::json& j, const BGStatus& v) { j = nlohmann::json(ToJSON(v)); }
void to_json(nlohmann::json& j, const PackInfo& v) { j = nlohmann::json(ToJSON(v)); }
// Here the ToJSON result is assigned as is; the other engine records are wrapped in nlohmann::json
// first.
void to_json(nlohmann::json& j, const RunningClient& v) { j = ToJSON(v); }
void to_json(nlohmann::json& j, const GraphicsInfo& v) { j = nlohmann::json(ToJSON(v)); }

}  // namespace orvane::app

namespace orvane::accounts {

void to_json(nlohmann::json& j, const SavedCreds& v) { j = ToJSON(v); }
void to_json(nlohmann::json& j, const AccountCard& v) { j = ToJSON(v); }

}  // namespace orvane::accounts

namespace orvane::ovd9 {

void to_json(nlohmann::json& j, const Settings& v) { j = nlohmann::json(app::ToJSON(v)); }

void from_json(const nlohmann::json& j, Settings& v) {
  // Resetting first means a key that is absent falls back to its default, not to whatever v held
  // before.
  v = Settings{};
  if (!j.is_object()) {
    if (!j.is_null()) throw nlohmann::json::type_error::create(302, "graphics settings must be an object", &j);
    return;
  }
  // A present key with the wrong type makes get_to throw; a missing or null key leaves the field
  // as it is.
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

}  // namespace orvane::ovd9

namespace orvane::mco {

void to_json(nlohmann::json& j, const Video& v) { j = nlohmann::json(app::ToJSON(v)); }

void from_json(const nlohmann::json& j, Video& v) {
  // Same rules as the graphics Settings: reset to defaults, accept null, reject other non-objects.
  v = Video{};
  if (!j.is_object()) {
    if (!j.is_null()) throw nlohmann::json::type_error::create(302, "video must be an object", &j);
    return;
  }
  auto take = [&](const char* key, auto& out) {
    if (auto it = j.find(key); it != j.end() && !it->is_null()) it->get_to(out);
  };
  take("Width", v.Width);
  take("Height", v.Height);
  take("Fullscreen", v.Fullscreen);
}

}  // namespace orvane::mco
