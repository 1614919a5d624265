/*
 * Turns the remote client-configuration JSON into Settings and lays the usable values over a
 * Config. Fetch makes one uncached GET, reads a capped body and passes it to Decode. Decode fails
 * the whole document on any value of the wrong kind, while Apply never fails: it checks each field
 * on its own and reports the JSON keys it took.
 */
#include "remotecfg/remotecfg.h"

#include <curl/curl.h>

#include <memory>

#include "core/format.h"
#include "core/json.h"

namespace orvane::remotecfg {

const Error ErrNoEndpoint = Error::New("no client-config endpoint configured");

Result<Settings> Decode(std::string_view body) {
  auto doc = json::Parse(body);
  if (!doc) return Wrapped("client config", doc.error());
  Settings s;
  auto decode = [&]() -> Status {
    TRY(json::ExpectObject(*doc, "remotecfg.Settings"));
    TRY(json::Get(*doc, "gameServer", s.GameServer));
    TRY(json::Get(*doc, "gamePort", s.GamePort));
    TRY(json::Get(*doc, "storeUrl", s.StoreURL));
    TRY(json::Get(*doc, "webBase", s.WebBase));
    // A null testServer counts as absent, so Apply leaves TestServerOpen alone; any other
    // non-boolean fails the decode.
    if (const json::Json* v = json::Find(*doc, "testServer"); v != nullptr && !v->is_null()) {
      bool b = false;
      TRY(json::As(*v, "testServer", b));
      s.TestServer = b;
    }
    return {};
  };
  // Every decoding error gets the "client config" prefix, matching the JSON errors Fetch passes
  // on.
  if (auto st = decode(); !st) return Wrapped("client config", st.error());
  return s;
}

Result<Settings> Fetch(const Context& ctx, net::Client& client, const std::string& url) {
  // An empty address fails before any request is made.
  if (url.empty()) return Fail(ErrNoEndpoint);
  net::Header h;
  h.Set("Cache-Control", "no-cache");
  auto resp = TRY(client.Get(ctx, url, h));
  if (resp->StatusCode != 200) return Fail(Errorf("client config: http %d", resp->StatusCode));
  std::string body = TRY(resp->ReadAll(kMaxBody));
  return Decode(body);
}

bool validHost(std::string_view s) {
  if (s.empty() || s.size() >= 256) return false;
  // These characters would make the value a path, query, fragment or login part rather than a bare
  // host.
  if (s.find_first_of(" \t/\\?#@") != std::string_view::npos) return false;
  return s.find("://") == std::string_view::npos;
}

bool validWebURL(std::string_view s) {
  if (s.empty()) return false;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u) return false;
  std::string text(s);
  // Any scheme parses here; only http and https are taken below.
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return false;
  }
  auto part = [&](CURLUPart p) -> std::string {
    char* v = nullptr;
    if (curl_url_get(u.get(), p, &v, 0) != CURLUE_OK || v == nullptr) return "";
    std::string out(v);
    curl_free(v);
    return out;
  };
  // The scheme is lower-cased, so an upper-case scheme such as HTTPS is also accepted.
  std::string scheme = ToLowerASCII(part(CURLUPART_SCHEME));
  return (scheme == "http" || scheme == "https") && !part(CURLUPART_HOST).empty();
}

std::vector<std::string> Apply(config::Config& cfg, const Settings& s) {
  std::vector<std::string> keys;
  if (std::string v(TrimSpace(s.GameServer)); validHost(v)) {
    cfg.GameServer = v;
    keys.emplace_back("gameServer");
  }
  // A missing port decodes as 0, which falls outside 1–65535 and so is skipped.
  if (s.GamePort >= 1 && s.GamePort <= 65535) {
    cfg.GamePort = s.GamePort;
    keys.emplace_back("gamePort");
  }
  // The store may be given either as a bare host or as a full http(s) address.
  if (std::string v(TrimSpace(s.StoreURL)); !v.empty() && (validHost(v) || validWebURL(v))) {
    cfg.StoreURL = v;
    keys.emplace_back("storeUrl");
  }
  if (std::string v(TrimSpace(s.WebBase)); validWebURL(v)) {
    cfg.WebBase = v;
    keys.emplace_back("webBase");
  }
  // Only a present value is applied; a present false is applied too and sets TestServerOpen to
  // false.
  if (s.TestServer) {
    cfg.TestServerOpen = *s.TestServer;
    keys.emplace_back("testServer");
  }
  return keys;
}

}  // namespace orvane::remotecfg
