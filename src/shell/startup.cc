#include "shell/startup.h"

#include <cstdio>

#include "core/debuglog.h"
#include "core/format.h"
#include "instance/instance.h"
#include "platform/platform.h"
#include "platform/process.h"

namespace orvane::shell {

using namespace std::chrono_literals;

WindowOptions LauncherWindowOptions() {
  WindowOptions o;
  o.debug = !platform::Getenv("ORVANE_DEBUG").empty();
  o.title = o.debug ? "Vesk Orvane - DEBUG" : "Vesk Orvane";
  return o;
}

int RunLauncher(const std::vector<std::string>& args, WindowHost& host) {
  Status lock = instance::Acquire();
  std::unique_ptr<App> owned = App::NewApp();
  // Ends with this function: the window's Run returns only once nothing of it
  // (page calls, second starts) can reach the App any more.
  App& app = *owned;
  app.setSecondary(!lock && lock.error().Is(instance::ErrAnotherRunning));
  if (app.secondary()) {
    dbg("instance: another launcher is running - no self-update, no migration; handing over to it");
  } else if (!lock) {
    dbg("instance: lock unavailable, assuming no other launcher runs: %v", lock.error());
  }

  if (!app.secondary()) {
    {
      auto ctx = WithTimeout(Context::Background(), 600s);
      auto handed = app.SelfUpdate(ctx);
      if (!handed) dbg("selfupdate: %v", handed.error());
      if (handed && *handed) return 0;
    }
    {
      auto ctx = WithTimeout(Context::Background(), 600s);
      auto handed = app.MigrateLegacy(ctx);
      if (!handed) dbg("migrate: %v", handed.error());
      if (handed && *handed) return 0;
    }
  }

  Status run = host.Run(LauncherWindowOptions(), app);
  if (!run) std::fprintf(stderr, "Error: %s\n", run.error().message().c_str());

  // The launcher starts again with this process's own command line (args
  // are the same for a real process); the new process waits for this one to
  // release the instance lock.
  (void)args;
  if (restartFlag.load() != 0) {
    if (auto st = app.engine().Restart(); !st) dbg("env: restart failed: %v", st.error());
  }
  return 0;
}

}  // namespace orvane::shell
