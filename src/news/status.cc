/*
 * Decodes the server status document, fetches it from a status URL with a required client, and
 * writes a ServerStatusResult as JSON for the page.
 */
#include "news/status.h"

#include "core/json.h"
#include "news/statustext.h"

namespace orvane::news {

nlohmann::json ToJSON(const ServerStatusResult& r) {
  nlohmann::json j = nlohmann::json::object();
  j["ok"] = r.OK;
  j["up"] = nullptr;
  j["online"] = nullptr;
  // up and online are written only when OK is true; otherwise they stay null even if values are
  // set.
  if (r.OK && r.Up) j["up"] = *r.Up;
  if (r.OK && r.Online) j["online"] = *r.Online;
  return j;
}

Result<ServerStatus> DecodeStatus(std::string_view body) {
  json::Json doc = TRY(json::Parse(body));
  TRY(json::ExpectObject(doc, "app.ServerStatus"));
  ServerStatus s;
  // An absent or null field leaves the optional empty, while a value of the wrong type fails the
  // whole decode.
  if (const json::Json* v = json::Find(doc, "up"); v != nullptr && !v->is_null()) {
    bool b = false;
    TRY(json::As(*v, "up", b));
    s.Up = b;
  }
  if (const json::Json* v = json::Find(doc, "online"); v != nullptr && !v->is_null()) {
    int64_t n = 0;
    TRY(json::As(*v, "online", n));
    s.Online = n;
  }
  return s;
}

// Follows the same steps as the news Fetch: GET, accept only status 200, read at most
// kMaxStatusBody bytes, then decode.
Result<ServerStatus> FetchStatus(const Context& ctx, net::Client& client, const std::string& url) {
  auto resp = TRY(client.Get(ctx, url));
  if (resp->StatusCode != 200) return Fail(Error::New("status: HTTP " + StatusLine(resp->StatusCode)));
  std::string body = TRY(resp->ReadAll(kMaxStatusBody));
  return DecodeStatus(body);
}

}  // namespace orvane::news
