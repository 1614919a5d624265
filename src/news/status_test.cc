/*
 * Tests how a server-status answer is decoded and fetched: DecodeStatus over a table of bodies,
 * with the JSON its result gives through ToJSON, and FetchStatus against a local HTTP test server
 * whose status code and body the test changes between requests.
 */
#include "news/status.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "net/testservers.h"

namespace orvane::news {
namespace {

TEST(StatusTest, DecodeAndResult) {
  struct Case {
    const char* body;
    bool ok;
    const char* json;  // of the result when ok
  };
  // Keys match ignoring letter case, and unknown keys are skipped. A missing or null field stays
  // null. A wrong type, a value that is not an object, or text that is not JSON fails the whole
  // decode.
  const Case cases[] = {
      {R"({"up": true})", true, R"({"ok":true,"online":null,"up":true})"},
      {R"({"up": false, "online": 0})", true, R"({"ok":true,"online":0,"up":false})"},
      {R"({"UP": true, "Online": 1234, "motd": "hi"})", true, R"({"ok":true,"online":1234,"up":true})"},
      {R"({"up": null, "online": null})", true, R"({"ok":true,"online":null,"up":null})"},
      {R"({})", true, R"({"ok":true,"online":null,"up":null})"},
      {R"({"up": "yes"})", false, ""},
      {R"({"online": 1.5})", false, ""},
      {R"([true])", false, ""},
      {"up", false, ""},
  };
  for (const auto& c : cases) {
    auto s = DecodeStatus(c.body);
    EXPECT_EQ(s.has_value(), c.ok) << c.body;
    if (!s) continue;
    EXPECT_EQ(ToJSON(ServerStatusResult{true, s->Up, s->Online}).dump(), c.json) << c.body;
  }
  // Not ok hides whatever was known.
  EXPECT_EQ(ToJSON(ServerStatusResult{false, true, 5}).dump(), R"({"ok":false,"online":null,"up":null})");
}

TEST(StatusTest, FetchLimitsAndStatuses) {
  net::testing::Server srv;
  int status = 200;
  std::string body;
  // The handler captures status and body by reference, so each request answers with whatever the
  // test last assigned to them.
  srv.http().Get("/status", [&](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, "application/json");
  });
  srv.Start();
  net::Client client(net::APIOptions());

  body = R"({"up": true, "online": 7})";
  auto s = FetchStatus(Context(), client, srv.base() + "/status");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->Up, true);
  EXPECT_EQ(s->Online, 7);

  // Exactly at the limit still decodes; one byte more is cut and does not.
  std::string head = R"({"up": true, "pad": ")";
  // head, then the padding, then the two closing bytes make exactly kMaxStatusBody bytes. The next
  // body is one byte longer, so the cut drops its closing brace.
  body = head + std::string(kMaxStatusBody - head.size() - 2, 'x') + "\"}";
  ASSERT_EQ(body.size(), static_cast<size_t>(kMaxStatusBody));
  EXPECT_TRUE(FetchStatus(Context(), client, srv.base() + "/status"));
  body = head + std::string(kMaxStatusBody - head.size() - 1, 'x') + "\"}";
  EXPECT_FALSE(FetchStatus(Context(), client, srv.base() + "/status"));

  status = 502;
  auto bad = FetchStatus(Context(), client, srv.base() + "/status");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "status: HTTP 502 Bad Gateway");
}

}  // namespace
}  // namespace orvane::news
