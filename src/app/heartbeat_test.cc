/*
 * Tests Heartbeat from outside: the exact report body, that a plain-HTTP URL makes Run return
 * without sending, that Run ends with its context when every post fails, and that only a redirect
 * that stays on HTTPS counts as a sent report while the plain server is never reached.
 */
#include "app/heartbeat.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <httplib.h>

#include "net/client.h"
#include "net/testservers.h"
#include "testutil/testutil.h"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;

// Sets only what Run needs to start posting; PID, versions and digest stay at their zero values.
Heartbeat::Params params(std::string url, net::Client* c, std::chrono::milliseconds every) {
  Heartbeat::Params p;
  p.URL = std::move(url);
  p.Client = c;
  p.Token = "tok";
  p.Interval = every;
  return p;
}

TEST(Heartbeat, ReportBody) {
  Heartbeat::Params p;
  p.URL = "https://127.0.0.1:9/beat";
  p.Token = "tok";
  p.PID = 4242;
  p.GameDir = "/games/orvane";
  p.LauncherVersion = "v0.4.37";
  p.ClientVersion = 12;
  p.MeasuredSHA = "ab12";
  Heartbeat hb(p);
  EXPECT_EQ(hb.body(3),
            R"({"token":"tok","pid":4242,"launcherVersion":"v0.4.37","clientVersion":12,"clientSha256":"ab12","seq":3})");
}

TEST(Heartbeat, NeverSendsTheTokenInTheClear) {
  // A plain-HTTP endpoint: Run returns at once instead of beating until the
  // context ends, and nothing is sent.
  net::Client client;
  Heartbeat hb(params("http://127.0.0.1:9/beat", &client, 10ms));
  // This context is never cancelled, so the test returns only if Run gives up on the http URL by
  // itself.
  CancelContext ctx(Context{});
  hb.Run(ctx);
  EXPECT_EQ(hb.sent(), 0);
}

TEST(Heartbeat, StopsWhenItsContextEnds) {
  // Nothing listens: every report fails, and Run still ends with its context.
  net::Client client;
  Heartbeat hb(params("https://127.0.0.1:9/beat", &client, 20ms));
  // The 300 ms timeout is the only thing that ends Run, since nothing answers on that port.
  auto ctx = WithTimeout(Context(), 300ms);
  hb.Run(ctx);
  EXPECT_TRUE(ctx.ctx().Done());
  EXPECT_EQ(hb.sent(), 0);
}

TEST(Heartbeat, ARedirectNeverTakesTheTokenToPlainHTTP) {
  // The plain server counts what reaches it: nothing may, the token least.
  net::testing::Server plain;
  // Atomic because the handler runs on the server's thread while the test reads it.
  std::atomic<int> reached{0};
  plain.http().Post(".*", [&](const httplib::Request&, httplib::Response& res) {
    reached++;
    res.set_content("{}", "application/json");
  });
  plain.Start();
  testutil::TempDir root;
  // Two locations redirect to the plain server (307 and 308), one redirects to /beat on the TLS
  // host itself, and /beat answers 200.
  net::testing::Nginx tls({root.path(),
                           "location = /to-http { return 307 " + plain.base() + "/beat; }\n"
                           "location = /to-http-308 { return 308 " + plain.base() + "/beat; }\n"
                           "location = /to-https { return 308 /beat; }\n"
                           "location = /beat { return 200 \"{}\"; }\n",
                           true});
  ASSERT_TRUE(tls.ok());
  // The client must accept the Nginx test certificate, so SSL_CERT_FILE points at it while ca is
  // in scope.
  testutil::ScopedEnv ca("SSL_CERT_FILE", tls.cert());
  net::Client client(net::APIOptions());
  struct Case {
    std::string path;
    bool beats;
  };
  for (const Case& c : {Case{"/to-http", false}, Case{"/to-http-308", false}, Case{"/to-https", true}}) {
    SCOPED_TRACE(c.path);
    Heartbeat hb(params(tls.base() + c.path, &client, 20ms));
    auto ctx = WithTimeout(Context(), 400ms);
    hb.Run(ctx);
    if (c.beats) {
      EXPECT_GT(hb.sent(), 0);
    } else {
      EXPECT_EQ(hb.sent(), 0);
    }
    // Checked after every case, so any redirect that reached the plain server fails that case.
    EXPECT_EQ(reached.load(), 0);
  }
}

}  // namespace
}  // namespace orvane::app
