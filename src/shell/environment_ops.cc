// The server switch: which environment this process runs on, whether the test
// server is offered or closed, storing a switch for the next start, and the
// restart that makes it take effect (RestartForEnvironment, in
// launcher_update.cc, shared with the launcher update).
#include "core/debuglog.h"
#include "core/format.h"
#include "prefs/prefs.h"
#include "shell/app.h"

namespace orvane::shell {

bool App::TestServerOffered() {
  return prefs::IsDev() || env_.str() != config::kProduction.str() || eng_->Config.TestServerOpen;
}

bool App::TestServerClosed() { return env_.str() == config::kStaging.str() && !eng_->Config.TestServerOpen; }

bool App::SetEnvironment(std::string env) {
  const config::Environment want(env);
  if (!want.Valid()) {
    dbg("env: refused unknown environment %q", env);
    return false;
  }
  if (!prefs::IsDev()) {
    if (want == config::kDev) {
      dbg("env: refused switch to %q - not a development install", env);
      return false;
    }
    if (want == config::kStaging && env_.str() == config::kProduction.str() && !eng_->Config.TestServerOpen) {
      dbg("env: refused switch to Test - the test server is not offered");
      return false;
    }
  }
  if (auto st = prefs::SetEnvironment(want); !st) {
    dbg("env: save failed: %v", st.error());
    return false;
  }
  dbg("env: switched to %q (takes effect on restart)", env);
  return true;
}

SaveEnvResult App::SaveEnvironment(std::string env) {
  if (env == env_.str()) return {};
  if (!SetEnvironment(env)) return {false, false, "Could not switch the server."};
  const std::string label = config::Environment(env).DisplayName();
  if (RestartForEnvironment()) return {true, true, "The launcher will restart to switch to the " + label + "."};
  return {true, false, "Restart the launcher to switch to the " + label + "."};
}

}  // namespace orvane::shell
