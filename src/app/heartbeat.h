// The anti-cheat heartbeat of one running game client: while the client runs,
// a small JSON report goes to the environment's heartbeat endpoint with the
// login token every interval (30 s). It runs exactly as long as the client's
// process: the registry cancels its context when the process has ended.
// Failures go to the debug log only.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/context.h"

namespace orvane::net {
class Client;
}

namespace orvane::app {

class Heartbeat {
 public:
  struct Params {
    std::string URL;                // the heartbeat endpoint (https only)
    net::Client* Client = nullptr;  // the engine's API client
    std::string Token;              // the login token (never logged)
    int64_t PID = 0;                // the client process
    std::string GameDir;
    std::string LauncherVersion;
    int64_t ClientVersion = 0;
    std::string MeasuredSHA;  // the executable's digest at the start; may be empty
    std::chrono::milliseconds Interval{30000};
  };
  explicit Heartbeat(Params p);

  // Sends one report at once and then one every interval until ctx ends.
  void Run(const Context& ctx);
  // The body of report number seq (1 for the first).
  std::string body(int64_t seq) const;
  int64_t sent() const { return sent_; }

 private:
  Params p_;
  int64_t sent_ = 0;  // used by the running task only
};

}  // namespace orvane::app
