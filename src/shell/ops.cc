// Bound operations that work on their own: links and flags for the page,
// window effects, news and server status, the multi-client setting and the
// verify question.
#include "core/debuglog.h"
#include "core/format.h"
#include "prefs/prefs.h"
#include "selfupdate/selfupdate.h"
#include "shell/app.h"
#include "shell/helpers.h"

namespace orvane::shell {

using namespace std::chrono_literals;

LauncherConfig App::GetConfig() {
  const std::string& web = eng_->Config.WebBase;
  LauncherConfig c;
  c.Discord = kDiscordInvite;
  c.Website = web;
  c.Stats = web + "/Stats";
  c.ForgotPassword = web + "/account/reset";
  c.Version = selfupdate::Label();
  return c;
}

bool App::IsDebug() { return debuglog::Enabled(); }

bool App::IsDevMode() { return prefs::IsDev(); }

std::string App::GetEnvironment() { return env_.str(); }

void App::Minimise() {
  if (auto w = windowCtx()) w->window->Minimise();
}

void App::Quit() {
  if (auto w = windowCtx()) w->window->Quit();
}

void App::OpenURL(std::string url) {
  // Only web addresses reach the browser: anything else could start a local
  // program through the desktop's URI handlers.
  if (!webAddress(url)) {
    dbg("launcher: refused to open %q (not an http or https address)", url);
    return;
  }
  if (auto w = windowCtx()) w->window->OpenURL(std::string(TrimSpace(url)));
}

news::Feed App::News() {
  auto ctx = callContext(12s);
  auto f = eng_->News(ctx);
  if (!f) return {};
  return std::move(*f);
}

news::ServerStatusResult App::ServerStatus() {
  auto ctx = callContext(8s);
  auto s = eng_->ServerStatus(ctx);
  if (!s) {
    dbg("status: %v", s.error());
    return {};
  }
  return {true, s->Up, s->Online};
}

bool App::GetMultiClient() { return !prefs::Load().SingleClient; }

std::string App::SetMultiClient(bool allow) {
  if (auto st = prefs::SetMultiClient(allow); !st) {
    dbg("multiclient: save failed: %v", st.error());
    return "Could not save the setting: " + st.error().message();
  }
  dbg("multiclient: allow multiple game clients = %v", allow);
  return "";
}

bool App::ConfirmVerify() {
  return confirm("Verify & repair",
                 "Re-check every game file and download the ones that are damaged or missing? This reads the whole "
                 "game and can take several minutes. Your settings are kept.",
                 "Verify");
}

}  // namespace orvane::shell
