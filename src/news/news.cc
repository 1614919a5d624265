/*
 * Turns a feed's links into absolute http or https addresses with libcurl's URL API, decodes the
 * feed's JSON into a Feed, writes a Feed back out as JSON for the page, and fetches the feed over
 * a net::Client. Fetch does only the GET, the status check, the capped read and the decoding;
 * resolving the links is a separate call that the caller makes on the decoded Feed. Every failure
 * in ResolveLink ends as an empty string, not as an error.
 */
#include "news/news.h"

#include <curl/curl.h>

#include <functional>
#include <memory>

#include "core/format.h"
#include "core/json.h"
#include "news/statustext.h"

namespace orvane::news {

namespace {

using Handle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// curl_url may return null; ResolveLink checks for that before using the handle.
Handle newURL() { return Handle(curl_url(), curl_url_cleanup); }

// Gives "" both when libcurl reports an error and when the part is absent, so callers read an
// empty host as a missing host.
std::string part(CURLU* u, CURLUPart p) {
  char* v = nullptr;
  if (curl_url_get(u, p, &v, 0) != CURLUE_OK || v == nullptr) return "";
  std::string out(v);
  curl_free(v);
  return out;
}

// The reference begins with a scheme ("name:" where name is a letter followed
// by letters, digits, "+", "-" or ".").
bool hasScheme(std::string_view s) {
  // "javascript:alert(1)" counts as having a scheme; "/news/1", "item/2" and "//cdn.example/p" do
  // not, since a '/' comes before any ':', and "web.example" does not because it has no ':' at
  // all.
  if (s.empty() || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return false;
  for (size_t i = 1; i < s.size(); i++) {
    char c = s[i];
    if (c == ':') return true;
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
              c == '-' || c == '.';
    if (!ok) return false;
  }
  return false;
}

bool webScheme(CURLU* u) {
  std::string scheme = ToLowerASCII(part(u, CURLUPART_SCHEME));
  return scheme == "http" || scheme == "https";
}

Status decodeList(const json::Json& doc, std::string_view key,
                  const std::function<Status(const json::Json&)>& each) {
  const json::Json* v = json::Find(doc, key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_array()) return Fail(json::TypeError(*v, key, "array"));
  for (const auto& item : *v) {
    TRY(json::ExpectObject(item, key));
    TRY(each(item));
  }
  return {};
}

}  // namespace

std::string ResolveLink(std::string_view base, std::string_view link) {
  std::string l(TrimSpace(link));
  if (l.empty() || l == "#") return "";
  Handle u = newURL();
  if (!u) return "";
  // An absolute reference is parsed on its own and base is ignored; CURLU_NON_SUPPORT_SCHEME lets
  // schemes such as mailto parse, so the web-scheme check below turns them into "" instead of
  // failing at this point.
  if (hasScheme(l)) {
    if (curl_url_set(u.get(), CURLUPART_URL, l.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return "";
  } else {
    std::string b(TrimSpace(base));
    if (b.empty() || curl_url_set(u.get(), CURLUPART_URL, b.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
      return "";
    }
    // A base that is empty, fails to parse, is not http(s) or has no host makes every relative
    // link "".
    if (!webScheme(u.get()) || part(u.get(), CURLUPART_HOST).empty()) return "";
    // Setting a relative reference on a handle that holds an address resolves
    // it against that address.
    if (curl_url_set(u.get(), CURLUPART_URL, l.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return "";
  }
  // Both paths end here, so an absolute link also needs an http(s) scheme and a host.
  if (!webScheme(u.get()) || part(u.get(), CURLUPART_HOST).empty()) return "";
  return part(u.get(), CURLUPART_URL);
}

// Only links are rewritten; an unusable link becomes "", and titles, dates and images stay as they
// are.
void Feed::ResolveLinks(std::string_view base) {
  for (auto& h : Headlines) h.URL = ResolveLink(base, h.URL);
  for (auto& b : Banners) b.Link = ResolveLink(base, b.Link);
}

// An empty list is written as null rather than as an empty array.
nlohmann::json ToJSON(const Feed& f) {
  nlohmann::json j = nlohmann::json::object();
  j["headlines"] = nullptr;
  j["banners"] = nullptr;
  if (!f.Headlines.empty()) {
    j["headlines"] = nlohmann::json::array();
    for (const auto& h : f.Headlines) j["headlines"].push_back({{"title", h.Title}, {"url", h.URL}, {"date", h.Date}});
  }
  if (!f.Banners.empty()) {
    j["banners"] = nlohmann::json::array();
    for (const auto& b : f.Banners) j["banners"].push_back({{"image", b.Image}, {"link", b.Link}});
  }
  return j;
}

// Keys that are not known are ignored, and a list that is absent or null leaves that list empty;
// an item that is not an object, or a field of the wrong type, fails the whole decode, and the
// part of f already filled is dropped.
Result<Feed> Decode(std::string_view body) {
  json::Json doc = TRY(json::Parse(body));
  TRY(json::ExpectObject(doc, "news.Feed"));
  Feed f;
  TRY(decodeList(doc, "headlines", [&](const json::Json& item) -> Status {
    Headline h;
    TRY(json::Get(item, "title", h.Title));
    TRY(json::Get(item, "url", h.URL));
    TRY(json::Get(item, "date", h.Date));
    f.Headlines.push_back(std::move(h));
    return {};
  }));
  TRY(decodeList(doc, "banners", [&](const json::Json& item) -> Status {
    Banner b;
    TRY(json::Get(item, "image", b.Image));
    TRY(json::Get(item, "link", b.Link));
    f.Banners.push_back(std::move(b));
    return {};
  }));
  return f;
}

Result<Feed> Fetch(const Context& ctx, net::Client* client, const std::string& url) {
  // Made on the first call that passes a null client, and never freed.
  static net::Client* fallback = new net::Client(net::Options{});  // lives for the process
  net::Client& c = client != nullptr ? *client : *fallback;
  auto resp = TRY(c.Get(ctx, url));
  // The status is checked before any of the body is read.
  if (resp->StatusCode != 200) return Fail(Error::New("news: HTTP " + StatusLine(resp->StatusCode)));
  std::string body = TRY(resp->ReadAll(kMaxFeedBody));
  return Decode(body);
}

}  // namespace orvane::news
