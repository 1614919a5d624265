/*
 * Tests link resolution, Decode and ToJSON, and Fetch against a local test server. The fixture's
 * handler reads status_ and body_ when each request arrives, so a test can change them between
 * fetches on the same server.
 */
#include "news/news.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

#include "net/testservers.h"

namespace orvane::news {
namespace {

using namespace std::chrono_literals;

// Covers trimming of spaces, fragment-only and empty links, relative forms resolved against the
// base path, scheme case, and links or bases whose scheme is not http(s), all of which give "".
TEST(ResolveLinkTest, Table) {
  struct Case {
    std::string base, link, want;
  };
  // Worked cases: "item/2" replaces the last segment of "/base/page", "../up" climbs out of
  // "/base/" to "/up", and "//cdn.example/p" takes its scheme from the base.
  const Case cases[] = {
      {"https://web.example", "#", ""},
      {"https://web.example", "   ", ""},
      {"https://web.example", "", ""},
      {"https://web.example", " # ", ""},
      {"https://web.example", "https://other.example/a?b=1", "https://other.example/a?b=1"},
      {"https://web.example", "HTTPS://other.example/a", "https://other.example/a"},
      {"https://web.example", "http://other.example/x", "http://other.example/x"},
      {"https://web.example/base/page", "/news/1", "https://web.example/news/1"},
      {"https://web.example/base/page", "item/2", "https://web.example/base/item/2"},
      {"https://web.example/base/", "../up", "https://web.example/up"},
      {"https://web.example/x", "//cdn.example/p", "https://cdn.example/p"},
      {" https://web.example ", " /n ", "https://web.example/n"},
      {"", "/news/1", ""},
      {"web.example", "/news/1", ""},
      {"ftp://web.example", "/news/1", ""},
      {"https://web.example", "javascript:alert(1)", ""},
      {"https://web.example", "JavaScript:alert(1)", ""},
      {"https://web.example", "mailto:a@b.example", ""},
      {"https://web.example", "file:///etc/passwd", ""},
      {"https://web.example", "data:text/html,<b>x</b>", ""},
      {"https://web.example", "http://", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolveLink(c.base, c.link), c.want) << "base=" << c.base << " link=" << c.link;
  }
}

// Image values are left alone even when they are relative or look like a script, since only links
// are resolved.
TEST(FeedTest, ResolveLinksLeavesImagesAlone) {
  Feed f;
  f.Headlines = {{"[Patch] One", "/n/1", "today"}, {"Two", "#", ""}, {"Three", "javascript:x()", ""}};
  f.Banners = {{"relative.png", "/b"}, {"javascript:bad()", "mailto:x@y"}};
  f.ResolveLinks("https://web.example");
  EXPECT_EQ(f.Headlines[0].URL, "https://web.example/n/1");
  EXPECT_EQ(f.Headlines[0].Title, "[Patch] One");
  EXPECT_EQ(f.Headlines[1].URL, "");
  EXPECT_EQ(f.Headlines[2].URL, "");
  EXPECT_EQ(f.Banners[0].Image, "relative.png");
  EXPECT_EQ(f.Banners[0].Link, "https://web.example/b");
  EXPECT_EQ(f.Banners[1].Image, "javascript:bad()");
  EXPECT_EQ(f.Banners[1].Link, "");
}

TEST(FeedTest, DecodeAndJSON) {
  // Upper-case keys still match, and the extra keys "x" and "other" are ignored.
  auto f = Decode(R"({"HEADLINES": [{"Title": "A", "URL": "u", "date": "d", "x": 1}], "other": true})");
  ASSERT_TRUE(f) << f.error().message();
  ASSERT_EQ(f->Headlines.size(), 1u);
  EXPECT_EQ(f->Headlines[0], (Headline{"A", "u", "d"}));
  EXPECT_TRUE(f->Banners.empty());
  auto j = ToJSON(*f);
  // nlohmann::json keeps object keys sorted, so the dump is in alphabetical order whatever order
  // the keys were set in.
  EXPECT_EQ(j.dump(), R"({"banners":null,"headlines":[{"date":"d","title":"A","url":"u"}]})");
  EXPECT_EQ(ToJSON(Feed{}).dump(), R"({"banners":null,"headlines":null})");

  // A list that is not an array, a field of the wrong type, and a body that is not JSON each fail.
  EXPECT_FALSE(Decode(R"({"headlines": "no"})"));
  EXPECT_FALSE(Decode(R"({"headlines": [{"title": 5}]})"));
  EXPECT_FALSE(Decode("<html>"));
}

class NewsFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    srv_.http().Get("/news.json", [this](const httplib::Request&, httplib::Response& res) {
      res.status = status_;
      res.set_content(body_, "application/json");
    });
    // Serves a slow answer that the 200ms deadline below cuts off.
    srv_.AddSlowJSON("/slow", 2s);
    srv_.Start();
  }
  net::testing::Server srv_;
  int status_ = 200;
  std::string body_;
};

TEST_F(NewsFetchTest, FetchWithAndWithoutClient) {
  body_ = R"({"headlines": [{"title": "[Event] Harvest", "url": "/e", "date": "Dec 1"}],
              "banners": [{"image": "b.png", "link": "https://x.example/"}]})";
  net::Client client(net::APIOptions());
  // The null entry runs through Fetch's shared fallback client.
  for (net::Client* c : {&client, static_cast<net::Client*>(nullptr)}) {
    auto f = Fetch(Context(), c, srv_.base() + "/news.json");
    ASSERT_TRUE(f) << f.error().message();
    ASSERT_EQ(f->Headlines.size(), 1u);
    // Fetch does not resolve links, so the relative "/e" comes back unchanged.
    EXPECT_EQ(f->Headlines[0].URL, "/e");  // resolving is the caller's step
    ASSERT_EQ(f->Banners.size(), 1u);
  }
}

TEST_F(NewsFetchTest, Failures) {
  net::Client client(net::APIOptions());
  status_ = 404;
  body_ = "{}";
  auto nf = Fetch(Context(), &client, srv_.base() + "/news.json");
  ASSERT_FALSE(nf);
  // The message carries the reason phrase from StatusLine, not only the number.
  EXPECT_EQ(nf.error().message(), "news: HTTP 404 Not Found");

  status_ = 503;
  auto su = Fetch(Context(), &client, srv_.base() + "/news.json");
  ASSERT_FALSE(su);
  EXPECT_EQ(su.error().message(), "news: HTTP 503 Service Unavailable");

  // Cut at 1 MiB: the document no longer decodes.
  status_ = 200;
  // The title alone fills kMaxFeedBody, so the capped read cuts it short and the truncated JSON
  // fails to decode.
  body_ = R"({"headlines": [{"title": ")" + std::string(kMaxFeedBody, 'x') + "\"}]}";
  EXPECT_FALSE(Fetch(Context(), &client, srv_.base() + "/news.json"));

  // The context's 200ms deadline runs out before the slow handler answers, and the error must
  // match ErrDeadlineExceeded.
  auto ctx = WithTimeout(Context(), 200ms);
  auto late = Fetch(ctx, &client, srv_.base() + "/slow");
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().Is(ErrDeadlineExceeded)) << late.error().message();
}

}  // namespace
}  // namespace orvane::news
