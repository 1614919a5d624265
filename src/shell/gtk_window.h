// The launcher's window on Linux: GTK 3 and WebKitGTK 4.1. The page is served
// from the program under the scheme "orvane"; page calls arrive through the
// script message handler "orvane", run on a bounded pool of workers
// (CallWorkers) and are answered by id; every effect on the window runs on the
// GTK main loop. A second start hands its arguments to the running window
// (instance/handover.h) and ends. Run returns once the window has closed and
// every call has finished, so the App may go after it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shell/startup.h"

namespace orvane::shell {

class GtkHost : public WindowHost {
 public:
  explicit GtkHost(std::vector<std::string> args);
  ~GtkHost() override;
  Status Run(const WindowOptions& opts, App& app) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::shell
