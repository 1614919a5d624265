// The launcher's entry sequence, shared by the desktop window and the browser
// harness: instance lock, the shell App, start-of-run maintenance, the window,
// and the restart after it has closed.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "shell/app.h"

namespace orvane::shell {

struct WindowOptions {
  std::string title;
  bool debug = false;  // the web view's own log at debug level (else errors only)
  int width = 860, height = 560;
  int minWidth = 860, minHeight = 560;
  bool resizable = false;
  bool frameless = true;
  int bgRed = 10, bgGreen = 13, bgBlue = 18, bgAlpha = 0;
  bool translucent = true;
  // The web view's own single-instance lock: a second start hands over.
  std::string singleInstanceID = "com.veskorvane.launcher";
};

// Runs a window for the App until it has closed. Implementations call the
// App's window callbacks and hand page calls to Dispatch (bridge.h).
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual Status Run(const WindowOptions& opts, App& app) = 0;
};

// The options of the launcher's window for this process.
WindowOptions LauncherWindowOptions();

// The whole start-up and shutdown; args are the process's own arguments
// (argv[0] first), passed on unchanged to a restarted launcher. Gives the
// process's exit code.
int RunLauncher(const std::vector<std::string>& args, WindowHost& host);

}  // namespace orvane::shell
