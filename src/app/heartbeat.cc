/*
 * Heartbeat builds one JSON report per tick from its Params and posts it through the shared API
 * client until the context ends. Run checks the URL scheme and the client pointer before it sends
 * anything. Each report carries a sequence number starting at 1, and sent_ keeps the last number
 * that got a 2xx answer. Transport errors and other statuses go only to the debug log.
 */
#include "app/heartbeat.h"

#include <nlohmann/json.hpp>

#include "core/debuglog.h"
#include "core/format.h"
#include "net/client.h"

namespace orvane::app {

Heartbeat::Heartbeat(Params p) : p_(std::move(p)) {}

std::string Heartbeat::body(int64_t seq) const {
  nlohmann::ordered_json j;
  j["token"] = p_.Token;
  j["pid"] = p_.PID;
  j["launcherVersion"] = p_.LauncherVersion;
  j["clientVersion"] = p_.ClientVersion;
  j["clientSha256"] = p_.MeasuredSHA;
  j["seq"] = seq;
  // The replace handler puts substitutes in place of invalid UTF-8 instead of throwing, so an odd
  // version or digest string cannot end the beating.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void Heartbeat::Run(const Context& ctx) {
  // The token is a credential: it only travels encrypted.
  if (!ToLowerASCII(p_.URL).starts_with("https://")) {
    dbg("launch: heartbeat for pid %d not started: refusing to send the token to non-HTTPS endpoint %q", p_.PID,
        p_.URL);
    return;
  }
  if (p_.Client == nullptr) return;
  for (int64_t seq = 1; !ctx.Done(); seq++) {
    net::Request req;
    req.Method = "POST";
    req.URL = p_.URL;
    req.Body = body(seq);
    req.Header.Set("Content-Type", "application/json");
    req.Header.Set("Accept", "application/json");
    auto resp = p_.Client->Do(ctx, req);
    if (!resp) {
      // A failure after cancellation is the aborted request itself and is not logged.
      if (!ctx.Done()) dbg("launch: heartbeat %d for pid %d failed: %v", seq, p_.PID, resp.error());
    } else {
      int status = (*resp)->StatusCode;
      (void)(*resp)->ReadAll(4096);
      if (status < 200 || status > 299) {
        dbg("launch: heartbeat %d for pid %d answered HTTP %d", seq, p_.PID, status);
      } else {
        sent_ = seq;
      }
    }
    // WaitFor returns true once the context ends, so cancellation stops the loop without waiting
    // out the interval.
    if (ctx.WaitFor(p_.Interval)) break;
  }
}

}  // namespace orvane::app
