// The browser harness: the launcher's shell App and embedded page served over
// loopback HTTP, so that an ordinary browser (and Playwright) drives the real
// page against the real backend. Calls are POSTed to /_call, events stream
// from /_events (Server-Sent Events), window effects are recorded and shown at
// /_window, and dialogs answer by a policy (ORVANE_HARNESS_CONFIRM).
#pragma once

#include <memory>
#include <string>

#include "shell/startup.h"

namespace orvane::shell {

class HarnessHost : public WindowHost {
 public:
  // listen: "HOST:PORT" (port 0 or none: a free port); the first line printed
  // is "harness: http://HOST:PORT/".
  explicit HarnessHost(std::string listen);
  ~HarnessHost() override;
  Status Run(const WindowOptions& opts, App& app) override;
  // Ends Run as a closed window would (after the before-close callback).
  void RequestClose();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::shell
