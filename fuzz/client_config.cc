// The remote client configuration: Apply takes only valid values, tells each
// key it took, and leaves every other setting as it was.
#include <algorithm>

#include "config/config.h"
#include "core/utf8.h"
#include "fuzz/check.h"
#include "remotecfg/remotecfg.h"

namespace orvane::fuzz {

// Undecodable documents are skipped. Starting from the compiled production settings, each of the
// five keys must, if Apply reports it as taken, hold a valid value, and otherwise be unchanged.
void CheckClientConfig(Bytes data) {
  auto s = remotecfg::Decode(Text(data));
  if (!s) return;
  const config::Config before = config::Compiled(config::kProduction);
  config::Config cfg = before;
  const std::vector<std::string> taken = remotecfg::Apply(cfg, *s);
  auto took = [&](std::string_view key) { return std::find(taken.begin(), taken.end(), key) != taken.end(); };
  auto fail = [](std::string_view what) { Broken("client_config", what); };

  // A taken host must also equal the document's value with surrounding space trimmed.
  if (took("gameServer") ? !remotecfg::validHost(cfg.GameServer) || cfg.GameServer != TrimSpace(s->GameServer)
                         : cfg.GameServer != before.GameServer) {
    fail("gameServer applied wrongly: " + cfg.GameServer);
  }
  if (took("gamePort") ? cfg.GamePort < 1 || cfg.GamePort > 65535 : cfg.GamePort != before.GamePort) {
    fail("gamePort applied wrongly");
  }
  // The store accepts either a bare host or a web URL.
  if (took("storeUrl") ? !(remotecfg::validHost(cfg.StoreURL) || remotecfg::validWebURL(cfg.StoreURL))
                       : cfg.StoreURL != before.StoreURL) {
    fail("storeUrl applied wrongly: " + cfg.StoreURL);
  }
  if (took("webBase") ? !remotecfg::validWebURL(cfg.WebBase) : cfg.WebBase != before.WebBase) {
    fail("webBase applied wrongly: " + cfg.WebBase);
  }
  // Taken only if the document actually carries the flag, and then it must match it.
  if (took("testServer") ? (!s->TestServer || cfg.TestServerOpen != *s->TestServer)
                         : cfg.TestServerOpen != before.TestServerOpen) {
    fail("testServer applied wrongly");
  }
  // Resets the five checked fields, so any remaining difference from before is a change to a
  // setting the document does not name.
  config::Config rest = cfg;
  rest.GameServer = before.GameServer;
  rest.GamePort = before.GamePort;
  rest.StoreURL = before.StoreURL;
  rest.WebBase = before.WebBase;
  rest.TestServerOpen = before.TestServerOpen;
  if (!(rest == before)) fail("a setting the document does not name was changed");
}

}  // namespace orvane::fuzz
