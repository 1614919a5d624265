// The remote client configuration: a small JSON document that the game's
// operators publish to change a few settings of the environment without a new
// launcher release (game server and port, item store, web site, test server
// open). Fetched once at start and laid over the environment's Config for the
// life of the process; nothing is stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "core/context.h"
#include "core/error.h"
#include "net/client.h"

namespace orvane::remotecfg {

// Largest body read of the document.
inline constexpr int64_t kMaxBody = 64 << 10;

// The document; every key optional, matched without regard to letter case.
struct Settings {
  std::string GameServer;            // "gameServer"
  int64_t GamePort = 0;              // "gamePort"
  std::string StoreURL;              // "storeUrl"
  std::string WebBase;               // "webBase"
  std::optional<bool> TestServer;    // "testServer"; absent or null: leave alone
};

// "no client-config endpoint configured": Fetch without an address.
extern const Error ErrNoEndpoint;

// GETs url (Cache-Control: no-cache) and decodes at most kMaxBody bytes of it.
// Errors: ErrNoEndpoint (no request made), the transport's own error,
// "client config: http N" for a status other than 200, "client config: <json
// error>" for a body that does not decode.
Result<Settings> Fetch(const Context& ctx, net::Client& client, const std::string& url);

// Decodes one document (the part of Fetch after the body arrived).
Result<Settings> Decode(std::string_view body);

// Writes every valid value of s into cfg and gives the JSON keys it took, in
// the order gameServer, gamePort, storeUrl, webBase, testServer. Each value is
// judged alone; an invalid one leaves the field as it was.
std::vector<std::string> Apply(config::Config& cfg, const Settings& s);

// A bare host name or address: not empty, under 256 bytes, without blanks,
// tabs, "/", "\", "?", "#", "@" or "://".
bool validHost(std::string_view s);
// An absolute http or https address with a non-empty host.
bool validWebURL(std::string_view s);

}  // namespace orvane::remotecfg
