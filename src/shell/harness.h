// The browser harness: the launcher's shell App and embedded page served over
// loopback HTTP, so that an ordinary browser (and Playwright) drives the real
// page against the real backend. Calls are POSTed to /_call, events stream
// from /_events (Server-Sent Events), window effects are recorded and shown at
// /_window, and dialogs answer by a policy (ORVANE_HARNESS_CONFIRM).
//
// Only the page of this run reaches the App: each run has a random token that
// the page's runtime reads from its own address and sends with every request
// to a "/_" endpoint (header X-Orvane-Token, or ?token= for the event stream);
// every request must name the harness itself in its Host (127.0.0.1:PORT,
// localhost:PORT or the listening address: no DNS rebinding) and, when it has
// an Origin, come from the harness's own origin. Anything else is answered
// 403 without reaching the App.
#pragma once

#include <memory>
#include <string>

#include "shell/startup.h"

namespace orvane::shell {

class HarnessHost : public WindowHost {
 public:
  // listen: "HOST:PORT" (port 0 or none: a free port); the first line printed
  // is the page's address with the run's token,
  // "harness: http://HOST:PORT/?token=<32 hex digits>".
  explicit HarnessHost(std::string listen);
  ~HarnessHost() override;
  Status Run(const WindowOptions& opts, App& app) override;
  // Ends Run as a closed window would (after the before-close callback, which
  // keeps it open while a game client runs).
  void RequestClose();
  // Ends Run whatever the before-close callback would say (a signal: the
  // callback is for the window's user). Before Run it makes Run return at
  // once; after Run it does nothing. Clients already started keep running.
  void Stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::shell
