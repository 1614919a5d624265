// The client configuration, news and server status against the real
// vesk-devserver, through the modules and through the shell's bound
// operations.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/debuglog.h"
#include "net/client.h"
#include "net/testservers.h"
#include "news/news.h"
#include "news/status.h"
#include "platform/process.h"
#include "remotecfg/remotecfg.h"
#include "shell/app.h"
#include "shell/bridge.h"
#include "testutil/testutil.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using testutil::ScopedEnv;
using testutil::TempDir;

// Each test starts its own vesk-devserver on a free port. The server answers from JSON files in
// its state folder, and faults are set through its control endpoint.
class Devserver : public ::testing::Test {
 protected:
  void SetUp() override {
    // Writing the placeholder also creates the store folder.
    testutil::WriteFile(dir_ / "store/.keep", "");
    port_ = net::testing::FreePort();
    base_ = "http://127.0.0.1:" + std::to_string(port_);
    // The TLS listener takes port 0 and is not used by these tests.
    auto pid = platform::StartProcess(testutil::BinDir() + "/vesk-devserver",
                                      {"vesk-devserver", "--store", dir_ / "store", "--state", dir_ / "state",
                                       "--listen", "127.0.0.1:" + std::to_string(port_), "--tls-listen",
                                       "127.0.0.1:0"});
    ASSERT_TRUE(pid) << pid.error().message();
    pid_ = *pid;
    // The server is polled up to 200 × 50 ms, about 10 s, and setup returns on the first 200
    // answer.
    for (int i = 0; i < 200; i++) {
      auto r = client_.Get(Context(), base_ + "/api/v1/status");
      if (r && (*r)->StatusCode == 200) return;
      std::this_thread::sleep_for(50ms);
    }
    // pid_ is already set at this point, so TearDown still stops the server.
    FAIL() << "vesk-devserver did not answer";
  }
  void TearDown() override {
    if (pid_ > 0) platform::StopProcess(pid_);
  }
  // Tests write these files after the server has started and expect the new content, so the server
  // reads them on each request.
  void doc(const std::string& name, const std::string& text) { testutil::WriteFile(dir_ / ("state/" + name), text); }
  void fault(const std::string& path, int status) {
    net::Request req;
    req.Method = "POST";
    req.URL = base_ + "/_control/faults";
    // For example, the body for ("/api/v1/status", 503) is
    // {"answers":[{"kind":"status","status":503}],"path":"/api/v1/status"}.
    req.Body = Json{{"path", path}, {"answers", {{{"kind", "status"}, {"status", status}}}}}.dump();
    auto r = client_.Do(Context(), req);
    ASSERT_TRUE(r && (*r)->StatusCode == 200);
  }

  TempDir dir_;
  int port_ = 0;
  long pid_ = 0;
  std::string base_;
  net::Client client_{net::APIOptions()};
};

TEST_F(Devserver, ClientConfiguration) {
  doc("client-config.json",
      R"({"GameServer": " game.local ", "gamePort": 7100, "storeUrl": "store.local", "webBase": "nope",
          "testServer": true})");
  auto s = remotecfg::Fetch(Context(), client_, base_ + "/api/v1/client-config");
  ASSERT_TRUE(s) << s.error().message();
  config::Config cfg;
  // Apply returns the keys it applied: "GameServer" counts as gameServer and its value is trimmed,
  // while the "nope" webBase is left out.
  EXPECT_EQ(remotecfg::Apply(cfg, *s), (std::vector<std::string>{"gameServer", "gamePort", "storeUrl", "testServer"}));
  EXPECT_EQ(cfg.GameServer, "game.local");
  EXPECT_EQ(cfg.GamePort, 7100);
  EXPECT_TRUE(cfg.TestServerOpen);

  fault("/api/v1/client-config", 500);
  auto failed = remotecfg::Fetch(Context(), client_, base_ + "/api/v1/client-config");
  ASSERT_FALSE(failed);
  // This module reports failures as lower-case "http <code>"; news and status use the code plus
  // its reason phrase.
  EXPECT_EQ(failed.error().message(), "client config: http 500");
}

TEST_F(Devserver, NewsAndStatus) {
  doc("news.json", R"js({"headlines": [{"title": "[Hotfix] Login fix", "url": "/news/7", "date": "Dec 1"},
                                     {"title": "Bad", "url": "javascript:alert(1)", "date": ""}],
                      "banners": [{"image": "/b.png", "link": "#"}]})js");
  auto f = news::Fetch(Context(), &client_, base_ + "/launcher/news.json");
  ASSERT_TRUE(f) << f.error().message();
  f->ResolveLinks(base_);
  ASSERT_EQ(f->Headlines.size(), 2u);
  EXPECT_EQ(f->Headlines[0].URL, base_ + "/news/7");
  // A javascript: link becomes empty, while the relative one is resolved against base_.
  EXPECT_EQ(f->Headlines[1].URL, "");
  EXPECT_EQ(f->Banners[0].Image, "/b.png");
  // The "#" link becomes empty; the banner image stays relative.
  EXPECT_EQ(f->Banners[0].Link, "");

  fault("/launcher/news.json", 404);
  auto nf = news::Fetch(Context(), &client_, base_ + "/launcher/news.json");
  ASSERT_FALSE(nf);
  EXPECT_EQ(nf.error().message(), "news: HTTP 404 Not Found");

  doc("status.json", R"({"up": false, "online": 3})");
  auto st = news::FetchStatus(Context(), client_, base_ + "/api/v1/status");
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(st->Up, false);
  EXPECT_EQ(st->Online, 3);
  fault("/api/v1/status", 503);
  auto down = news::FetchStatus(Context(), client_, base_ + "/api/v1/status");
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().message(), "status: HTTP 503 Service Unavailable");
}

TEST_F(Devserver, ShellOperations) {
  TempDir home;
  // HOME, config, cache and game folders point into a temporary home; debug and the web URL are
  // unset; the three endpoints point at this server.
  ScopedEnv h("HOME", home.path()), c("XDG_CONFIG_HOME", home / "config"), k("XDG_CACHE_HOME", home / "cache"),
      g("ORVANE_GAME_DIR", home / "game"), d("ORVANE_DEBUG", std::nullopt), w("ORVANE_WEB_URL", std::nullopt),
      cc("ORVANE_CLIENT_CONFIG_URL", base_ + "/api/v1/client-config"),
      n("ORVANE_NEWS_URL", base_ + "/launcher/news.json"), s("ORVANE_STATUS_URL", base_ + "/api/v1/status");
  // Logging is reset after ORVANE_DEBUG has been unset.
  debuglog::ResetForTest();
  // The web site comes from the client configuration and resolves news links.
  doc("client-config.json", R"({"webBase": ")" + base_ + R"("})");
  doc("news.json", R"({"headlines": [{"title": "A", "url": "/a", "date": "d"}]})");
  doc("status.json", R"({"up": true})");
  auto app = shell::App::NewApp();
  // The stats link is the configured webBase followed by "/Stats".
  EXPECT_EQ((*shell::Dispatch(*app, "GetConfig", nullptr))["stats"], base_ + "/Stats");
  EXPECT_EQ((*shell::Dispatch(*app, "News", nullptr))["headlines"][0]["url"], base_ + "/a");
  // The status file has no "online" field, so online is null; the keys are dumped in sorted order.
  EXPECT_EQ(shell::Dispatch(*app, "ServerStatus", nullptr)->dump(), R"({"ok":true,"online":null,"up":true})");
  fault("/api/v1/status", 502);
  // On a failed fetch, ok is false and both values are null.
  EXPECT_EQ(shell::Dispatch(*app, "ServerStatus", nullptr)->dump(), R"({"ok":false,"online":null,"up":null})");
}

}  // namespace
}  // namespace orvane
