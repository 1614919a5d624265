// The game's news feed for the launcher's main view: headlines and banners
// from a small JSON document, with every link made safe to open (an absolute
// http or https address, or nothing).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/context.h"
#include "core/error.h"
#include "net/client.h"

namespace orvane::news {

// Largest body read of the feed.
inline constexpr int64_t kMaxFeedBody = 1 << 20;

struct Headline {
  std::string Title;  // "title"
  std::string URL;    // "url"
  std::string Date;   // "date", shown as it comes
  friend bool operator==(const Headline&, const Headline&) = default;
};

struct Banner {
  std::string Image;  // "image", passed through unchanged
  std::string Link;   // "link"
  friend bool operator==(const Banner&, const Banner&) = default;
};

struct Feed {
  std::vector<Headline> Headlines;  // "headlines"
  std::vector<Banner> Banners;      // "banners"

  // Resolves every headline URL and banner Link against base in place.
  void ResolveLinks(std::string_view base);
  friend bool operator==(const Feed&, const Feed&) = default;
};

// The record as the page receives it; empty lists travel as null.
nlohmann::json ToJSON(const Feed& f);

// Decodes a feed document (keys matched without regard to letter case).
Result<Feed> Decode(std::string_view body);

// GETs url and decodes at most kMaxFeedBody bytes of the answer. client may be
// null: a shared client without a time-out is used. Errors: the transport's
// own, "news: HTTP <status line>" for a status other than 200, the decoder's.
Result<Feed> Fetch(const Context& ctx, net::Client* client, const std::string& url);

// The absolute address to open for link: link itself when it is an absolute
// http(s) address with a host, link resolved against base when it is a
// relative reference (base must be an absolute http(s) address), else "".
std::string ResolveLink(std::string_view base, std::string_view link);

}  // namespace orvane::news
