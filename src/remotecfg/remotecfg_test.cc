/*
 * Tests the remote client-config helpers: host and web-address checks, lenient JSON decoding into
 * Settings, Apply merging each valid setting into a config::Config and returning the keys it took,
 * and Fetch against a local HTTP server. The FetchTest handler answers with whatever status_ and
 * body_ hold when the request arrives and records the request's Cache-Control header, so each test
 * sets those fields before calling Fetch. Apply cases all start from base() and compare both the
 * returned keys and the whole resulting config.
 */
#include "remotecfg/remotecfg.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>

#include "net/testservers.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace orvane::remotecfg {
namespace {

using namespace std::chrono_literals;

TEST(RemoteCfgTest, ValidHost) {
  struct Case {
    std::string in;
    bool want;
  };
  // Any space, tab, path, query, fragment, user or scheme character makes a host invalid; the last
  // two cases put the length limit between 255 characters (accepted) and 256 (refused).
  const Case cases[] = {
      {"game.example.com", true},
      {"203.0.113.10", true},
      {"", false},
      {"game example", false},
      {"game\texample", false},
      {"game.example/x", false},
      {"game\\example", false},
      {"game?x", false},
      {"game#x", false},
      {"user@game", false},
      {"http://game", false},
      {std::string(255, 'a'), true},
      {std::string(256, 'a'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(validHost(c.in), c.want) << c.in;
}

TEST(RemoteCfgTest, ValidWebURL) {
  struct Case {
    std::string in;
    bool want;
  };
  const Case cases[] = {
      {"https://play.example.com", true},
      {"http://127.0.0.1:8090/base", true},
      {"HTTPS://Play.Example.com/", true},
      {"play.example.com", false},
      {"ftp://play.example.com", false},
      {"javascript:alert(1)", false},
      {"https://", false},
      {"", false},
      {"/relative/path", false},
  };
  for (const auto& c : cases) EXPECT_EQ(validWebURL(c.in), c.want) << c.in;
}

TEST(RemoteCfgTest, DecodeIsLenientAboutKeyCase) {
  // Key names differ in case from the fields ("GAMESERVER", "storeURL", "webbase"), and the
  // unknown "other" array must not cause an error.
  auto s = Decode(R"({"GAMESERVER": "a.example", "GamePort": 7000, "storeURL": "store", "webbase": "https://w",
                      "TestServer": false, "other": [1, 2]})");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->GameServer, "a.example");
  EXPECT_EQ(s->GamePort, 7000);
  EXPECT_EQ(s->StoreURL, "store");
  EXPECT_EQ(s->WebBase, "https://w");
  ASSERT_TRUE(s->TestServer.has_value());
  EXPECT_FALSE(*s->TestServer);

  // A JSON null leaves TestServer unset and GamePort at 0, the same as an absent key.
  auto nulls = Decode(R"({"testServer": null, "gamePort": null})");
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->TestServer.has_value());
  EXPECT_EQ(nulls->GamePort, 0);
}

TEST(RemoteCfgTest, DecodeErrorsAreWrapped) {
  // Covers a non-JSON body, a string where a number belongs, a top-level array and a string where
  // a boolean belongs; each must carry the "client config: " prefix.
  for (const char* body : {"not json", R"({"gamePort": "7000"})", "[1,2]", R"({"testServer": "yes"})"}) {
    auto s = Decode(body);
    ASSERT_FALSE(s) << body;
    EXPECT_TRUE(s.error().message().starts_with("client config: ")) << s.error().message();
  }
}

// The starting config for every Apply case; its TestServerOpen is true, so a TestServer of true
// changes nothing.
config::Config base() {
  config::Config c;
  c.GameServer = "203.0.113.10";
  c.GamePort = 9010;
  c.StoreURL = "https://store.example";
  c.WebBase = "https://web.example";
  c.TestServerOpen = true;
  return c;
}

TEST(RemoteCfgTest, ApplyTakesEachValidValueAlone) {
  struct Case {
    const char* name;
    Settings in;
    std::vector<std::string> keys;
    config::Config want;
  };
  // Builds the expected config from base() with one change applied by f.
  auto with = [](auto f) {
    config::Config c = base();
    f(c);
    return c;
  };
  // A port is taken only within 0 to 65535 (70000 and -1 are dropped); hosts are trimmed and must
  // pass validHost; StoreURL accepts a bare host or a web address, while WebBase needs an http(s)
  // address.
  const Case cases[] = {
      {"nothing", {}, {}, base()},
      {"port out of range", {.GamePort = 70000}, {}, base()},
      {"negative port", {.GamePort = -1}, {}, base()},
      {"port limits", {.GamePort = 65535}, {"gamePort"}, with([](auto& c) { c.GamePort = 65535; })},
      {"trimmed host",
       {.GameServer = "  game.example  "},
       {"gameServer"},
       with([](auto& c) { c.GameServer = "game.example"; })},
      {"host with scheme", {.GameServer = "http://game.example"}, {}, base()},
      {"host with path", {.GameServer = "game.example/x"}, {}, base()},
      {"host with user", {.GameServer = "me@game.example"}, {}, base()},
      {"bare store host", {.StoreURL = "store2.example"}, {"storeUrl"},
       with([](auto& c) { c.StoreURL = "store2.example"; })},
      {"store web address", {.StoreURL = " https://s.example/x "}, {"storeUrl"},
       with([](auto& c) { c.StoreURL = "https://s.example/x"; })},
      {"bare web host", {.WebBase = "web2.example"}, {}, base()},
      {"web of other scheme", {.WebBase = "ftp://web2.example"}, {}, base()},
      {"test server closed", {.TestServer = false}, {"testServer"},
       with([](auto& c) { c.TestServerOpen = false; })},
      {"all in order",
       {"g.example", 7000, "s.example", "http://w.example", true},
       {"gameServer", "gamePort", "storeUrl", "webBase", "testServer"},
       with([](auto& c) {
         // TestServerOpen is left as in base(): true equals its value there, yet "testServer"
         // still appears in the returned keys, so keys list values taken, not values changed.
         c.GameServer = "g.example";
         c.GamePort = 7000;
         c.StoreURL = "s.example";
         c.WebBase = "http://w.example";
       })},
      {"bad ones do not stop good ones",
       {"bad host/x", 0, "", "https://w2.example", std::nullopt},
       {"webBase"},
       with([](auto& c) { c.WebBase = "https://w2.example"; })},
  };
  // Each case gets a fresh base() so one case's changes cannot leak into the next.
  for (const auto& c : cases) {
    config::Config cfg = base();
    EXPECT_EQ(Apply(cfg, c.in), c.keys) << c.name;
    EXPECT_EQ(cfg, c.want) << c.name;
  }
}

class FetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda reads status_ and body_ at request time, so tests may change them between
    // fetches.
    srv_.http().Get("/cfg", [this](const httplib::Request& req, httplib::Response& res) {
      cacheControl_ = req.get_header_value("Cache-Control");
      res.status = status_;
      res.set_content(body_, "application/json");
    });
    // Answers only after 2 s, which the Failures test outlasts with a 300 ms deadline.
    srv_.AddSlowJSON("/slow", 2s);
    srv_.Start();
  }
  net::testing::Server srv_;
  net::Client client_{net::APIOptions()};
  int status_ = 200;
  std::string body_ = "{}";
  std::string cacheControl_;
};

// Fetch must send "Cache-Control: no-cache"; the handler captured the header into cacheControl_.
TEST_F(FetchTest, ReadsTheDocumentWithoutCache) {
  body_ = R"({"gameServer": "g.example", "gamePort": 7001})";
  auto s = Fetch(Context(), client_, srv_.base() + "/cfg");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->GameServer, "g.example");
  EXPECT_EQ(s->GamePort, 7001);
  EXPECT_EQ(cacheControl_, "no-cache");
}

TEST_F(FetchTest, Failures) {
  // An empty endpoint fails before any request with ErrNoEndpoint.
  auto none = Fetch(Context(), client_, "");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(ErrNoEndpoint));
  EXPECT_EQ(none.error().message(), "no client-config endpoint configured");

  status_ = 503;
  auto bad = Fetch(Context(), client_, srv_.base() + "/cfg");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "client config: http 503");

  status_ = 200;
  body_ = "<html>";
  auto notJSON = Fetch(Context(), client_, srv_.base() + "/cfg");
  ASSERT_FALSE(notJSON);
  EXPECT_TRUE(notJSON.error().message().starts_with("client config: json")) << notJSON.error().message();

  // A document beyond the limit is cut and no longer decodes.
  body_ = R"({"gameServer": "g.example", "pad": ")" + std::string(kMaxBody, 'x') + "\"}";
  // The body is kMaxBody padding characters plus the JSON framing, so it runs past the limit; the
  // cut text ends inside the string and fails to decode.
  auto big = Fetch(Context(), client_, srv_.base() + "/cfg");
  ASSERT_FALSE(big);
  EXPECT_TRUE(big.error().message().starts_with("client config: ")) << big.error().message();

  // The 2 s server delay outlasts the 300 ms deadline, so the error must match ErrDeadlineExceeded
  // rather than a transport message.
  auto ctx = WithTimeout(Context(), 300ms);
  auto late = Fetch(ctx, client_, srv_.base() + "/slow");
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().Is(ErrDeadlineExceeded)) << late.error().message();
}

}  // namespace
}  // namespace orvane::remotecfg
