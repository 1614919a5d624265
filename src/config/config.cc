/*
 * Builds the settings of an environment. Compiled picks a record by the normalised environment:
 * staging and production both go through hosted with their own host, port and test-server flag,
 * and dev has a sparse record of its own. For then lays the ORVANE_* variables over that record.
 * ExeDir finds the launcher's folder, falling back to the working folder.
 */
#include "config/config.h"

#include <charconv>
#include <filesystem>
#include <system_error>

#include "platform/platform.h"

namespace orvane::config {

namespace {

// Every service address is the host plus a fixed path; the self-update base is always on the
// production host, even for staging.
Config hosted(std::string_view host, int64_t port, bool testServerOpen) {
  const std::string h(host);
  Config c;
  c.ManifestURL = h + "/launcher/manifest.json";
  c.NewsURL = h + "/launcher/news.json";
  c.AuthURL = h + "/api/v1/auth/login";
  c.SelfUpdateBase = std::string(kProductionHost) + "/launcher";
  c.GameServer = std::string(kGameServer);
  c.GamePort = port;
  c.ClientConfigURL = h + "/api/v1/client-config";
  c.StoreURL = h;
  c.StatusURL = h + "/api/v1/status";
  c.BeatURL = h + "/api/v1/ac/beat";
  c.EventURL = h + "/api/v1/launcher/event";
  c.WebBase = h;
  c.TestServerOpen = testServerOpen;
  return c;
}

Config dev() {
  Config c;
  // Dev leaves the news, login, store and web addresses empty, meaning no such services, and sets
  // plain launch.
  c.ManifestURL = "http://" + std::string(kDevHost) + ":8090/va2016/manifest.json";
  c.SelfUpdateBase = std::string(kProductionHost) + "/launcher";
  c.GameServer = std::string(kDevHost);
  c.GamePort = 9010;
  c.ClientExe = "Orvane.bin";
  c.PlainLaunch = true;
  return c;
}

// A positive decimal integer (an optional "+" sign allowed), else nothing.
bool parsePort(const std::string& s, int64_t& out) {
  std::string_view v(s);
  // Only one leading plus is removed; whitespace, a minus sign or hex then fail the checks below.
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return false;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n, 10);
  // from_chars reports out_of_range for "99999999999999999999", and "70a" stops early so end falls
  // short; both are refused.
  if (ec != std::errc() || end != v.data() + v.size() || n <= 0) return false;
  out = n;
  return true;
}

void overrideText(const char* var, std::string& field) {
  std::string v = platform::Getenv(var);
  // An empty variable is treated the same as an unset one.
  if (!v.empty()) field = std::move(v);
}

}  // namespace

Config Compiled(const Environment& env) {
  const Environment n = env.Normalize();
  if (n == kStaging) return hosted(kStagingHost, 29010, true);
  if (n == kDev) return dev();
  // Any invalid value has already normalised to production.
  return hosted(kProductionHost, 9010, false);
}

Config For(const Environment& env) {
  Config c = Compiled(env);
  overrideText("ORVANE_MANIFEST_URL", c.ManifestURL);
  overrideText("ORVANE_NEWS_URL", c.NewsURL);
  overrideText("ORVANE_AUTH_URL", c.AuthURL);
  overrideText("ORVANE_SELFUPDATE_URL", c.SelfUpdateBase);
  overrideText("ORVANE_GAME_SERVER", c.GameServer);
  // parsePort writes only on success, so a bad port text leaves the compiled port.
  if (std::string p = platform::Getenv("ORVANE_GAME_PORT"); !p.empty()) parsePort(p, c.GamePort);
  overrideText("ORVANE_CLIENT_CONFIG_URL", c.ClientConfigURL);
  overrideText("ORVANE_STORE_URL", c.StoreURL);
  overrideText("ORVANE_WEB_URL", c.WebBase);
  overrideText("ORVANE_STATUS_URL", c.StatusURL);
  overrideText("ORVANE_BEAT_URL", c.BeatURL);
  overrideText("ORVANE_EVENT_URL", c.EventURL);
  return c;
}

std::string ExeDir() {
  if (auto exe = platform::ExecutablePath(); exe && !exe->empty()) {
    return std::filesystem::path(*exe).parent_path().string();
  }
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (!ec && !cwd.empty()) return cwd.string();
  return ".";
}

}  // namespace orvane::config
