// The news feed: every link the page may open is, once resolved, an absolute
// http or https address (which resolves to itself) or nothing.
#include "core/casefold.h"
#include "fuzz/check.h"
#include "news/news.h"

namespace orvane::fuzz {

namespace {

constexpr std::string_view kBase = "https://news.example.test/launcher/news.json";

void checkLink(const std::string& link) {
  if (link.empty()) return;
  const std::string lower = ToLowerASCII(link);
  const size_t rest = lower.starts_with("https://") ? 8 : lower.starts_with("http://") ? 7 : 0;
  if (rest == 0 || link.size() == rest) Broken("news_feed", "a link that is not an absolute http(s) address: " + link);
  if (news::ResolveLink(kBase, link) != link) Broken("news_feed", "a resolved link resolves to another: " + link);
}

}  // namespace

void CheckNewsFeed(Bytes data) {
  auto f = news::Decode(Text(data));
  if (!f) return;
  (void)news::ToJSON(*f).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  news::Feed resolved = *f;
  resolved.ResolveLinks(kBase);
  if (resolved.Headlines.size() != f->Headlines.size() || resolved.Banners.size() != f->Banners.size()) {
    Broken("news_feed", "resolving changed the number of items");
  }
  for (const news::Headline& h : resolved.Headlines) checkLink(h.URL);
  for (const news::Banner& b : resolved.Banners) checkLink(b.Link);
}

}  // namespace orvane::fuzz
