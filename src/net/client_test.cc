#include "net/client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "net/testservers.h"
#include "platform/platform.h"
#include "testutil/testutil.h"

namespace orvane::net {
namespace {

using namespace std::chrono_literals;
using testutil::ScopedEnv;
using testutil::TempDir;

std::string pattern(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return s;
}

// Echo locations: what the server saw of the request.
const char* kEcho =
    "location = /ua { return 200 \"$http_user_agent|$http_accept|$http_x_extra\"; }\n"
    "location = /conn { return 200 \"$connection\"; }\n"
    "location = /proto { return 200 \"$server_protocol\"; }\n"
    "location = /host { return 200 \"$host\"; }\n"
    "location = /gone { return 410; }\n"
    "location = /redir { return 302 /big.bin; }\n"
    "location = /slow.bin { limit_rate 20k; }\n";

class NginxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testutil::WriteFile(root_ / "big.bin", big_);
    testutil::WriteFile(root_ / "slow.bin", pattern(4 << 20));
    nginx_ = std::make_unique<testing::Nginx>(testing::Nginx::Config{root_.path(), kEcho, false});
    ASSERT_TRUE(nginx_->ok());
  }
  std::string get(Client& c, const std::string& path, Header h = {}) {
    auto r = c.Get(Context(), nginx_->base() + path, h);
    EXPECT_TRUE(r) << r.error().message();
    if (!r) return "";
    auto body = (*r)->ReadAll(1 << 30);
    EXPECT_TRUE(body) << body.error().message();
    return body ? *body : "";
  }
  TempDir root_;
  std::string big_ = pattern(5 << 20);
  std::unique_ptr<testing::Nginx> nginx_;
};

TEST_F(NginxTest, BodiesStatusesAndRedirects) {
  Client c(DownloadOptions());
  EXPECT_EQ(get(c, "/big.bin"), big_);
  EXPECT_EQ(get(c, "/redir"), big_);  // followed

  auto r = c.Get(Context(), nginx_->base() + "/missing");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)->status, 404);
  r = c.Get(Context(), nginx_->base() + "/gone");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)->status, 410);

  // Streaming through a sink sees every byte once, in order.
  r = c.Get(Context(), nginx_->base() + "/big.bin");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)->status, 200);
  EXPECT_EQ((*r)->header.Get("content-length"), std::to_string(big_.size()));
  std::string got;
  ASSERT_TRUE((*r)->ReadTo([&](std::string_view c) -> Status {
    got.append(c);
    return {};
  }));
  EXPECT_EQ(got, big_);

  // A limited read takes only the prefix.
  r = c.Get(Context(), nginx_->base() + "/big.bin");
  ASSERT_TRUE(r);
  auto head = (*r)->ReadAll(1000);
  ASSERT_TRUE(head);
  EXPECT_EQ(*head, big_.substr(0, 1000));

  // A sink error stops the read and is returned.
  r = c.Get(Context(), nginx_->base() + "/big.bin");
  ASSERT_TRUE(r);
  auto st = (*r)->ReadTo([](std::string_view) -> Status { return Fail("disk full"); });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "disk full");
}

TEST_F(NginxTest, HeaderTransportSetsOnlyMissingFields) {
  EXPECT_EQ(UserAgent(), std::string("VeskOrvane-Launcher/v0.4.37 (") + platform::OSName() + "/" +
                             platform::ArchName() + ")");
  for (auto opts : {APIOptions(), DownloadOptions()}) {
    Client c(opts);
    EXPECT_EQ(get(c, "/ua"), UserAgent() + "|*/*|");
    Header h;
    h.Set("User-Agent", "mine/1");
    h.Set("Accept", "application/json");
    h.Set("X-Extra", "x");
    EXPECT_EQ(get(c, "/ua", h), "mine/1|application/json|x");
  }
}

TEST_F(NginxTest, ConnectionsAreReused) {
  Client c(DownloadOptions());
  std::string first = get(c, "/conn");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(get(c, "/conn"), first);
  EXPECT_EQ(get(c, "/conn"), first);
  // A second client has connections of its own.
  Client other(DownloadOptions());
  EXPECT_NE(get(other, "/conn"), first);
}

TEST_F(NginxTest, CancelAbortsAtOnce) {
  Client c(DownloadOptions());
  CancelContext cc = WithCancel(Context());
  auto r = c.Get(cc, nginx_->base() + "/slow.bin");
  ASSERT_TRUE(r) << r.error().message();
  std::jthread canceller([&] {
    std::this_thread::sleep_for(300ms);
    cc.Cancel();
  });
  auto t0 = std::chrono::steady_clock::now();
  auto body = (*r)->ReadAll(1 << 30);
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(body);
  EXPECT_TRUE(body.error().Is(ErrCanceled)) << body.error().message();
  // Woken by the cancel, not by a poll tick of a second.
  EXPECT_LT(took, 900ms);

  // Cancelled before the request: no transfer at all.
  CancelContext done = WithCancel(Context());
  done.Cancel();
  auto r2 = c.Get(done, nginx_->base() + "/big.bin");
  ASSERT_FALSE(r2);
  EXPECT_TRUE(r2.error().Is(ErrCanceled));
}

TEST_F(NginxTest, UpperCaseHTTPProxyIsHonoured) {
  // nginx answers absolute-form requests itself, so it serves as the proxy.
  ScopedEnv p("HTTP_PROXY", nginx_->base());
  ScopedEnv lp("http_proxy", std::nullopt);
  ScopedEnv np("NO_PROXY", std::nullopt);
  ScopedEnv lnp("no_proxy", std::nullopt);
  Client c(APIOptions());
  auto r = c.Get(Context(), "http://files.example.invalid/host");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*(*r)->ReadAll(100), "files.example.invalid");
}

TEST(NetTLS, VerifiesAgainstSSLCertFileAndSpeaksHTTP2) {
  TempDir root;
  testutil::WriteFile(root / "a.txt", "hello");
  testing::Nginx nginx({root.path(), "location = /proto { return 200 \"$server_protocol\"; }", true});
  ASSERT_TRUE(nginx.ok());
  Client c(DownloadOptions());
  {
    // Not trusted: the handshake fails.
    ScopedEnv ca("SSL_CERT_FILE", root / "none.pem");
    auto r = c.Get(Context(), nginx.base() + "/a.txt");
    EXPECT_FALSE(r);
  }
  ScopedEnv ca("SSL_CERT_FILE", nginx.cert());
  auto r = c.Get(Context(), nginx.base() + "/a.txt");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*(*r)->ReadAll(100), "hello");
  r = c.Get(Context(), nginx.base() + "/proto");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*(*r)->ReadAll(100), "HTTP/2.0");
}

// Faults that nginx cannot make: a body that stops, headers that never come, a
// connection dropped mid-body.
class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& h = srv_.http();
    h.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1000, "application/octet-stream",
                               [this](size_t off, size_t, httplib::DataSink& sink) {
                                 if (off == 0) return sink.write("0123456789", 10);
                                 release_.wait(false);
                                 return false;
                               });
    });
    h.Get("/noheaders", [this](const httplib::Request&, httplib::Response& res) {
      release_.wait(false);
      res.set_content("late", "text/plain");
    });
    h.Get("/drop", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1000, "application/octet-stream",
                               [](size_t off, size_t, httplib::DataSink& sink) {
                                 if (off == 0) return sink.write("0123456789", 10);
                                 return false;  // closes the connection
                               });
    });
    h.Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(6, "application/octet-stream",
                               [](size_t off, size_t, httplib::DataSink& sink) {
                                 if (off > 0) std::this_thread::sleep_for(400ms);
                                 return sink.write("x", 1);
                               });
    });
    srv_.Start();
  }
  void TearDown() override {
    release_ = true;
    release_.notify_all();
  }
  testing::Server srv_;
  std::atomic<bool> release_{false};
};

TEST_F(FaultTest, StallAfterHeadersFailsAsStalled) {
  Options o = DownloadOptions();
  o.stall_timeout = 1s;
  Client c(o);
  auto r = c.Get(Context(), srv_.base() + "/stall");
  ASSERT_TRUE(r) << r.error().message();
  auto body = (*r)->ReadAll(1 << 20);
  ASSERT_FALSE(body);
  EXPECT_TRUE(body.error().Is(ErrStalled));
  EXPECT_EQ(body.error().message(), "download stalled");
}

TEST_F(FaultTest, RequestCanSwitchStallDetectionOff) {
  Options o = DownloadOptions();
  o.stall_timeout = 300ms;
  Client c(o);
  Request req;
  req.url = srv_.base() + "/trickle";  // 400 ms between bytes
  req.stall_timeout = std::chrono::milliseconds(0);
  auto r = c.Do(Context(), req);
  ASSERT_TRUE(r) << r.error().message();
  auto body = (*r)->ReadAll(100);
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(*body, "xxxxxx");
  // Without the override the same body stalls.
  auto r2 = c.Get(Context(), srv_.base() + "/trickle");
  ASSERT_TRUE(r2);
  auto b2 = (*r2)->ReadAll(100);
  ASSERT_FALSE(b2);
  EXPECT_TRUE(b2.error().Is(ErrStalled));
}

TEST_F(FaultTest, TrickleIsNotAStall) {
  Options o = DownloadOptions();
  o.stall_timeout = 1s;
  Client c(o);
  auto r = c.Get(Context(), srv_.base() + "/trickle");
  ASSERT_TRUE(r) << r.error().message();
  auto body = (*r)->ReadAll(100);
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(*body, "xxxxxx");
}

TEST_F(FaultTest, ResponseHeaderTimeout) {
  Options o = DownloadOptions();
  o.response_header_timeout = 500ms;
  Client c(o);
  auto r = c.Get(Context(), srv_.base() + "/noheaders");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrHeaderTimeout)) << r.error().message();
  EXPECT_TRUE(r.error().message().starts_with("Get \"" + srv_.base() + "/noheaders\": "));
}

TEST_F(FaultTest, WholeRequestTimeout) {
  Options o = APIOptions();
  o.timeout = 500ms;
  Client c(o);
  auto r = c.Get(Context(), srv_.base() + "/noheaders");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrTimeout)) << r.error().message();
}

TEST_F(FaultTest, DroppedConnectionIsAReadError) {
  Client c(DownloadOptions());
  auto r = c.Get(Context(), srv_.base() + "/drop");
  ASSERT_TRUE(r) << r.error().message();
  auto body = (*r)->ReadAll(1 << 20);
  EXPECT_FALSE(body);
}

TEST(NetErrors, RefusedConnectionNamesTheRequest) {
  Client c(APIOptions());
  std::string url = "http://127.0.0.1:" + std::to_string(testing::FreePort()) + "/x";
  auto r = c.Get(Context(), url);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("Get \"" + url + "\": ")) << r.error().message();
}

}  // namespace
}  // namespace orvane::net
