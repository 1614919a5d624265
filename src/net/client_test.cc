/*
 * Exercises Client end to end against local servers: an nginx instance, over plain HTTP or TLS,
 * that serves files and echo locations; an httplib Recorder that logs every request it gets; a
 * RawServer that replays fixed response bytes; and httplib handlers that stall, drop or trickle a
 * body. Each test builds a Client from APIOptions or DownloadOptions, sometimes with one timeout
 * changed. It sends requests through Get or Do and checks the status, the header fields, the final
 * URL and the body, read through ReadAll, ReadTo or a limited read. Proxy and CA-file environment
 * variables are set with ScopedEnv around the requests that must see them. Errors are checked both
 * by kind with Is and by their exact message text.
 */
#include "net/client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "net/testservers.h"
#include "platform/platform.h"
#include "testutil/testutil.h"

namespace orvane::net {
namespace {

using namespace std::chrono_literals;
using testutil::ScopedEnv;
using testutil::TempDir;

// Byte i is (i * 131 + i / 7) & 0xff, so for example i = 1 gives 131 and i = 7 gives 918 & 0xff =
// 150. The bodies therefore hold zero and high bytes, not text, and any lost or altered byte makes
// a comparison fail.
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

// Writes two files into a temporary root and starts nginx over it with kEcho's locations. The
// Config's last field is false here and true in the TLS tests, which also read a certificate from
// the server.
class NginxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testutil::WriteFile(root_ / "big.bin", big_);
    // 4 << 20 = 4,194,304 bytes, which kEcho limits to 20k per second. That is over 200 s of
    // streaming, so the body is still arriving when CancelAbortsAtOnce cancels it at 300 ms.
    testutil::WriteFile(root_ / "slow.bin", pattern(4 << 20));
    nginx_ = std::make_unique<testing::Nginx>(testing::Nginx::Config{root_.path(), kEcho, false});
    ASSERT_TRUE(nginx_->ok());
  }
  // On failure this records a non-fatal expectation and returns "", so the test goes on to its
  // next check. The 1 << 30 limit is larger than any file served, so the whole body is read.
  std::string get(Client& c, const std::string& path, Header h = {}) {
    auto r = c.Get(Context(), nginx_->base() + path, h);
    EXPECT_TRUE(r) << r.error().message();
    if (!r) return "";
    auto body = (*r)->ReadAll(1 << 30);
    EXPECT_TRUE(body) << body.error().message();
    return body ? *body : "";
  }
  TempDir root_;
  // 5 << 20 = 5,242,880 bytes, many times the 256 KiB receive buffer of one transfer, so a read of
  // it spans many chunks.
  std::string big_ = pattern(5 << 20);
  std::unique_ptr<testing::Nginx> nginx_;
};

TEST_F(NginxTest, BodiesStatusesAndRedirects) {
  Client c(DownloadOptions());
  EXPECT_EQ(get(c, "/big.bin"), big_);
  // /redir answers 302 to /big.bin, and Get follows it to the file.
  EXPECT_EQ(get(c, "/redir"), big_);  // followed
  {
    // The response is the final one: its status and its own fields only.
    auto r = c.Get(Context(), nginx_->base() + "/redir");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ((*r)->StatusCode, 200);
    // Location came with the 302; seeing it here would mean fields of the redirect leaked into the
    // final response.
    EXPECT_FALSE((*r)->Header.Has("Location"));
    EXPECT_EQ((*r)->Header.Get("Content-Length"), std::to_string(big_.size()));
  }

  // A 404 or 410 is not an error: Get succeeds and reports the status.
  auto r = c.Get(Context(), nginx_->base() + "/missing");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)->StatusCode, 404);
  r = c.Get(Context(), nginx_->base() + "/gone");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)->StatusCode, 410);

  // Streaming through a sink sees every byte once, in order.
  r = c.Get(Context(), nginx_->base() + "/big.bin");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)->StatusCode, 200);
  // A lower-case name finds the field, since Header compares names without regard to letter case.
  EXPECT_EQ((*r)->Header.Get("content-length"), std::to_string(big_.size()));
  std::string got;
  ASSERT_TRUE((*r)->ReadTo([&](std::string_view c) -> Status {
    got.append(c);
    return {};
  }));
  EXPECT_EQ(got, big_);

  // A limited read takes only the prefix.
  r = c.Get(Context(), nginx_->base() + "/big.bin");
  ASSERT_TRUE(r);
  // Only the first 1000 bytes are read. Assigning r again destroys this response with its body
  // unread, which abandons that transfer.
  auto head = (*r)->ReadAll(1000);
  ASSERT_TRUE(head);
  EXPECT_EQ(*head, big_.substr(0, 1000));

  // A sink error stops the read and is returned.
  r = c.Get(Context(), nginx_->base() + "/big.bin");
  ASSERT_TRUE(r);
  // The sink fails on the first chunk; ReadTo stops there and returns the sink's own error with
  // its text unchanged.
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
    // Fields the request sets itself are kept, and a field the transport does not know passes
    // through unchanged.
    EXPECT_EQ(get(c, "/ua", h), "mine/1|application/json|x");
  }
}

TEST_F(NginxTest, ConnectionsAreReused) {
  Client c(DownloadOptions());
  // /conn echoes nginx's $connection, a serial number of the connection. Three equal answers show
  // that one connection served all three requests.
  std::string first = get(c, "/conn");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(get(c, "/conn"), first);
  EXPECT_EQ(get(c, "/conn"), first);
  // A second client has connections of its own.
  Client other(DownloadOptions());
  // The second client has its own pool_, so it opens a connection with another serial number.
  EXPECT_NE(get(other, "/conn"), first);
}

TEST_F(NginxTest, CancelAbortsAtOnce) {
  Client c(DownloadOptions());
  CancelContext cc = WithCancel(Context());
  // Get returns once the headers arrive; the throttled body is then read by ReadAll below.
  auto r = c.Get(cc, nginx_->base() + "/slow.bin");
  ASSERT_TRUE(r) << r.error().message();
  // The jthread is declared after cc and so is destroyed, and joined, before cc goes out of scope.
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
  // Cancelled before Get, so Get fails with ErrCanceled and returns no response.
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
  // The host name cannot resolve, so a success proves the request went through the proxy. nginx's
  // $host echo shows the proxy received the requested host.
  auto r = c.Get(Context(), "http://files.example.invalid/host");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*(*r)->ReadAll(100), "files.example.invalid");
}

TEST(NetTLS, VerifiesAgainstSSLCertFileAndSpeaksHTTP2) {
  TempDir root;
  testutil::WriteFile(root / "a.txt", "hello");
  // true serves over TLS with nginx's own certificate, whose path nginx.cert() returns.
  testing::Nginx nginx({root.path(), "location = /proto { return 200 \"$server_protocol\"; }", true});
  ASSERT_TRUE(nginx.ok());
  Client c(DownloadOptions());
  {
    // Not trusted: the handshake fails.
    ScopedEnv ca("SSL_CERT_FILE", root / "none.pem");
    auto r = c.Get(Context(), nginx.base() + "/a.txt");
    EXPECT_FALSE(r);
  }
  // The same client c passes under the new value, so SSL_CERT_FILE takes effect for later
  // requests, not only for clients built after it is set.
  ScopedEnv ca("SSL_CERT_FILE", nginx.cert());
  auto r = c.Get(Context(), nginx.base() + "/a.txt");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*(*r)->ReadAll(100), "hello");
  EXPECT_EQ((*r)->StatusCode, 200);
  EXPECT_EQ((*r)->Header.Get("Content-Length"), "5");  // sent as "content-length"
  r = c.Get(Context(), nginx.base() + "/proto");
  ASSERT_TRUE(r) << r.error().message();
  // $server_protocol reads HTTP/2.0 only when HTTP/2 was negotiated over TLS.
  EXPECT_EQ(*(*r)->ReadAll(100), "HTTP/2.0");
  r = c.Get(Context(), nginx.base() + "/missing");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)->StatusCode, 404);
}

// An HTTP server on 127.0.0.1 that writes down every request it gets
// ("METHOD /path body") and answers a path of redirects with its status and
// Location, anything else with 200 "plain".
class Recorder {
 public:
  // Each request is logged under mu_ before any redirect lookup, so refused or redirected requests
  // appear in seen() as well.
  explicit Recorder(std::map<std::string, std::pair<int, std::string>> redirects = {})
      : redirects_(std::move(redirects)) {
    auto h = [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard l(mu_);
        // A body, when present, is appended after a space, giving for example "POST /redir-same
        // <body>".
        seen_.push_back(req.method + " " + req.path + (req.body.empty() ? "" : " " + req.body));
      }
      if (auto it = redirects_.find(req.path); it != redirects_.end()) {
        // httplib's set_redirect takes the target first and the status second, hence the swapped
        // pair order.
        res.set_redirect(it->second.second, it->second.first);
        return;
      }
      res.set_content("plain", "text/plain");
    };
    // ".*" matches every path, but only GET and POST are routed; the redirect tests send no other
    // method.
    srv_.http().Get(".*", h);
    srv_.http().Post(".*", h);
    srv_.Start();
  }
  std::string base() const { return srv_.base(); }
  // Returns a copy taken under the lock, since server threads may still be appending.
  std::vector<std::string> seen() {
    std::lock_guard l(mu_);
    return seen_;
  }
  void clear() {
    std::lock_guard l(mu_);
    seen_.clear();
  }
  // Set before the first request (the handlers read it unlocked).
  std::map<std::string, std::pair<int, std::string>> redirects_;

 private:
  testing::Server srv_;
  std::mutex mu_;
  std::vector<std::string> seen_;
};

// Where a redirect may lead: a request that begins over https stays on https
// through every hop, and a request body is never sent again to another host
// over http. A refused address never sees a byte of the request.
TEST(NetRedirects, HTTPSStaysHTTPSAndBodiesStayWithTheirHost) {
  Recorder plain, other;
  std::string P = plain.base(), O = other.base();
  TempDir root;
  // Every location here except /final redirects: four straight to the plain recorder over http,
  // one through /hop, and two within the TLS server.
  testing::Nginx tls({root.path(),
                      "location = /to-http { return 302 " + P + "/got; }\n"
                      "location = /to-http-301 { return 301 " + P + "/got; }\n"
                      "location = /to-http-307 { return 307 " + P + "/got; }\n"
                      "location = /to-http-308 { return 308 " + P + "/got; }\n"
                      "location = /hop { return 302 /to-http; }\n"
                      "location = /to-https { return 302 /final; }\n"
                      "location = /to-https-307 { return 307 /final; }\n"
                      "location = /final { return 200 \"final\"; }\n",
                      true});
  ASSERT_TRUE(tls.ok());
  std::string T = tls.base();
  // Assigned after construction but before the first request, as the member's comment requires.
  plain.redirects_ = {{"/redir-plain", {302, "/got"}},
                      {"/redir-same", {307, "/got"}},
                      {"/redir-other", {307, O + "/got"}},
                      {"/redir-other-302", {302, O + "/got"}},
                      {"/redir-https", {307, T + "/final"}}};
  ScopedEnv ca("SSL_CERT_FILE", tls.cert());

  const std::string httpsOnly = " refused: the request began over https";
  const std::string bodyHome = " refused: a request with a body is not sent to another host over http";
  using Seen = std::vector<std::string>;
  // plainSaw and otherSaw list exactly what each recorder received. An empty list in a refused
  // case proves the refused address saw no byte.
  struct Case {
    std::string name, method, url;
    std::string err;        // the whole error; empty: success
    std::string finalURL;   // on success
    std::string body;       // on success
    Seen plainSaw, otherSaw;
  };
  const std::string pw = "{\"password\":\"secret\"}";
  // In the "scheme in capitals" case, T.substr(5) drops the leading "https", so "HTTPS" + the rest
  // is the same address; it must still count as https. GET follows a redirect to another http host
  // because it has no body, and a body over http may still move to https.
  std::vector<Case> cases = {
      {"https to http (302)", "GET", T + "/to-http",
       "GET " + T + "/to-http: redirect to " + P + "/got" + httpsOnly, "", "", {}, {}},
      {"https to http (301)", "GET", T + "/to-http-301",
       "GET " + T + "/to-http-301: redirect to " + P + "/got" + httpsOnly, "", "", {}, {}},
      {"a password over https to http (307)", "POST", T + "/to-http-307",
       "POST " + T + "/to-http-307: redirect to " + P + "/got" + httpsOnly, "", "", {}, {}},
      {"a password over https to http (308)", "POST", T + "/to-http-308",
       "POST " + T + "/to-http-308: redirect to " + P + "/got" + httpsOnly, "", "", {}, {}},
      {"https, https, then http", "GET", T + "/hop",
       "GET " + T + "/hop: redirect to " + P + "/got" + httpsOnly, "", "", {}, {}},
      {"scheme in capitals", "GET", "HTTPS" + T.substr(5) + "/to-http",
       "GET HTTPS" + T.substr(5) + "/to-http: redirect to " + P + "/got" + httpsOnly, "", "", {}, {}},
      {"https to https", "GET", T + "/to-https", "", T + "/final", "final", {}, {}},
      {"a body over https to https (307)", "POST", T + "/to-https-307", "", T + "/final", "final", {}, {}},
      {"http to http", "GET", P + "/redir-plain", "", P + "/got", "plain", {"GET /redir-plain", "GET /got"}, {}},
      {"http to another http host", "GET", P + "/redir-other", "", O + "/got", "plain", {"GET /redir-other"},
       {"GET /got"}},
      {"a body over http to the same host (307)", "POST", P + "/redir-same", "", P + "/got", "plain",
       {"POST /redir-same " + pw, "POST /got " + pw}, {}},
      {"a body over http to another host (307)", "POST", P + "/redir-other",
       "POST " + P + "/redir-other: redirect to " + O + "/got" + bodyHome, "", "", {"POST /redir-other " + pw}, {}},
      {"a body over http to another host (302)", "POST", P + "/redir-other-302",
       "POST " + P + "/redir-other-302: redirect to " + O + "/got" + bodyHome, "", "",
       {"POST /redir-other-302 " + pw}, {}},
      {"a body over http to https (307)", "POST", P + "/redir-https", "", T + "/final", "final",
       {"POST /redir-https " + pw}, {}},
  };
  Client c(APIOptions());
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The logs are cleared so that each case's expectations cover its own requests only.
    plain.clear();
    other.clear();
    Request req;
    req.Method = k.method;
    req.URL = k.url;
    // Only POST cases carry the body, so the body rule applies to them alone.
    if (k.method == "POST") req.Body = pw;
    auto r = c.Do(Context(), req);
    if (k.err.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ((*r)->StatusCode, 200);
      EXPECT_EQ((*r)->URL, k.finalURL);
      EXPECT_EQ(*(*r)->ReadAll(100), k.body);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), k.err);
    }
    EXPECT_EQ(plain.seen(), k.plainSaw);
    EXPECT_EQ(other.seen(), k.otherSaw);
  }
}

// What the caller sees of a response's status line and header block, for
// answers written byte by byte: informational answers before the real one,
// redirects, repeated names, letter case, spacing, empty values.
TEST(NetResponseHead, StatusAndFieldsOfTheFinalResponse) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  // Closing after each answer makes the end of the replayed bytes the end of the connection.
  const std::string close = "Connection: close\r\n";
  struct Case {
    std::string name;
    std::string path;
    int status;
    Fields fields;
    std::string body;
  };
  // Each path maps to the exact bytes written back, which lets the cases use status lines and
  // spacing that nginx would not produce.
  testing::RawServer srv({
      {"/plain", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n" + close +
                     "\r\nok"},
      {"/spacing", "HTTP/1.1 200 OK\r\nX-Multi: a\r\nx-multi:   b  \r\nX-Empty:\r\nX-Tab:\tt\t\r\n"
                   "Content-Length: 0\r\n" + close + "\r\n"},
      {"/early", "HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n"
                 "HTTP/1.1 200 OK\r\nX-Final: 1\r\nContent-Length: 2\r\n" + close + "\r\nhi"},
      {"/hop", "HTTP/1.1 302 Found\r\nLocation: /final\r\nX-Hop: 1\r\nContent-Length: 3\r\n" + close +
                   "\r\nhop"},
      {"/hop2", "HTTP/1.1 307 Temporary Redirect\r\nLocation: /hop\r\nX-Hop: 2\r\n"
                "Content-Length: 0\r\n" + close + "\r\n"},
      {"/final", "HTTP/1.1 201 Created\r\nX-Final: yes\r\nContent-Length: 4\r\n" + close + "\r\ndone"},
      {"/nolocation", "HTTP/1.1 302 Found\r\nX-A: 1\r\nContent-Length: 0\r\n" + close + "\r\n"},
      {"/odd", "HTTP/1.1 299 Fine Anyway\r\nContent-Length: 0\r\n" + close + "\r\n"},
      {"/http10", "HTTP/1.0 404 Not Found\r\nServer: old\r\n\r\nuntil close"},
  });
  // "/spacing" expects values trimmed of spaces and tabs, names kept in their own case, and
  // repeats kept in order. "/early" drops the 103 and its Link. "/hop2" reaches /final through
  // /hop. "/nolocation" is a 302 with no target, returned as the answer. "/http10" has no length,
  // so its body runs until the close.
  const Case cases[] = {
      {"plain", "/plain", 200,
       {{"Content-Type", "text/plain"}, {"Content-Length", "2"}, {"Connection", "close"}}, "ok"},
      {"spacing, repeats and case kept", "/spacing", 200,
       {{"X-Multi", "a"}, {"x-multi", "b"}, {"X-Empty", ""}, {"X-Tab", "t"}, {"Content-Length", "0"},
        {"Connection", "close"}},
       ""},
      {"informational answer left out", "/early", 200,
       {{"X-Final", "1"}, {"Content-Length", "2"}, {"Connection", "close"}}, "hi"},
      {"redirect followed", "/hop", 201,
       {{"X-Final", "yes"}, {"Content-Length", "4"}, {"Connection", "close"}}, "done"},
      {"two redirects followed", "/hop2", 201,
       {{"X-Final", "yes"}, {"Content-Length", "4"}, {"Connection", "close"}}, "done"},
      {"redirect without Location is the answer", "/nolocation", 302,
       {{"X-A", "1"}, {"Content-Length", "0"}, {"Connection", "close"}}, ""},
      {"unlisted status code", "/odd", 299, {{"Content-Length", "0"}, {"Connection", "close"}}, ""},
      {"HTTP/1.0 body up to the close", "/http10", 404, {{"Server", "old"}}, "until close"},
  };
  for (auto opts : {APIOptions(), DownloadOptions()}) {
    Client c(opts);
    for (const auto& tc : cases) {
      SCOPED_TRACE(tc.name);
      auto r = c.Get(Context(), srv.base() + tc.path);
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ((*r)->StatusCode, tc.status);
      // fields() is compared as a whole, so order, duplicates and letter case all count.
      EXPECT_EQ((*r)->Header.fields(), tc.fields);
      auto body = (*r)->ReadAll(1000);
      ASSERT_TRUE(body) << body.error().message();
      EXPECT_EQ(*body, tc.body);
    }
  }
}

TEST(NetResponseHead, HeadRequestGetsTheHeadersOnly) {
  // Content-Length promises 9 bytes but none follow. The empty ReadAll shows a HEAD response is
  // not expected to carry a body.
  testing::RawServer srv(std::map<std::string, std::string>{{"/h", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nETag: \"v1\"\r\n"
                                 "Connection: close\r\n\r\n"}});
  Client c(APIOptions());
  Request req;
  req.Method = "HEAD";
  req.URL = srv.base() + "/h";
  auto r = c.Do(Context(), req);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)->StatusCode, 200);
  EXPECT_EQ((*r)->Header.Get("etag"), "\"v1\"");
  EXPECT_EQ(*(*r)->ReadAll(100), "");
}

// Faults that nginx cannot make: a body that stops, headers that never come, a
// connection dropped mid-body.
class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& h = srv_.http();
    // The handler declares 1000 bytes, sends 10, then blocks until TearDown releases it, so the
    // connection stays open without delivering data.
    h.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1000, "application/octet-stream",
                               [this](size_t off, size_t, httplib::DataSink& sink) {
                                 if (off == 0) return sink.write("0123456789", 10);
                                 // wait(false) blocks while release_ stays false. TearDown, which
                                 // runs before the fixture is destroyed, sets it and wakes every
                                 // blocked handler.
                                 release_.wait(false);
                                 return false;
                               });
    });
    h.Get("/noheaders", [this](const httplib::Request&, httplib::Response& res) {
      // Blocking before set_content means not even a status line is sent until release.
      release_.wait(false);
      res.set_content("late", "text/plain");
    });
    h.Get("/drop", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1000, "application/octet-stream",
                               [](size_t off, size_t, httplib::DataSink& sink) {
                                 if (off == 0) return sink.write("0123456789", 10);
                                 // Ten of the declared 1000 bytes arrive before the connection
                                 // ends.
                                 return false;  // closes the connection
                               });
    });
    h.Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(6, "application/octet-stream",
                               [](size_t off, size_t, httplib::DataSink& sink) {
                                 // Six one-byte writes with 400 ms before each after the first:
                                 // about 2 s in all, but no gap longer than 400 ms.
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
  // Overrides DownloadOptions' 60 s stall limit. After the first 10 bytes nothing arrives, so the
  // read fails after about 1 s.
  o.StallTimeout = 1s;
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
  o.StallTimeout = 300ms;
  Client c(o);
  Request req;
  req.URL = srv_.base() + "/trickle";  // 400 ms between bytes
  // Zero switches stall detection off for this request instead of falling back to the client's 300
  // ms.
  req.StallTimeout = std::chrono::milliseconds(0);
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
  // 1 s exceeds every 400 ms gap, so a slow but steady body completes.
  o.StallTimeout = 1s;
  Client c(o);
  auto r = c.Get(Context(), srv_.base() + "/trickle");
  ASSERT_TRUE(r) << r.error().message();
  auto body = (*r)->ReadAll(100);
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(*body, "xxxxxx");
}

TEST_F(FaultTest, ResponseHeaderTimeout) {
  Options o = DownloadOptions();
  // Replaces DownloadOptions' 30 s header wait. /noheaders sends nothing, so Get itself fails, and
  // the error carries the "GET <url>: " prefix.
  o.ResponseHeaderTimeout = 500ms;
  Client c(o);
  auto r = c.Get(Context(), srv_.base() + "/noheaders");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrHeaderTimeout)) << r.error().message();
  EXPECT_TRUE(r.error().message().starts_with("GET " + srv_.base() + "/noheaders: "));
}

TEST_F(FaultTest, WholeRequestTimeout) {
  Options o = APIOptions();
  // The whole-request limit also covers the wait for headers: Get fails after 500 ms with
  // ErrTimeout rather than a header timeout.
  o.Timeout = 500ms;
  Client c(o);
  auto r = c.Get(Context(), srv_.base() + "/noheaders");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrTimeout)) << r.error().message();
}

TEST_F(FaultTest, DroppedConnectionIsAReadError) {
  Client c(DownloadOptions());
  // Headers arrive complete, so the failure surfaces only while reading the body; no particular
  // error kind is required.
  auto r = c.Get(Context(), srv_.base() + "/drop");
  ASSERT_TRUE(r) << r.error().message();
  auto body = (*r)->ReadAll(1 << 20);
  EXPECT_FALSE(body);
}

TEST(NetErrors, RefusedConnectionNamesTheRequest) {
  Client c(APIOptions());
  // Nothing answers on this FreePort port, so the connection fails and the error must still name
  // the method and URL.
  std::string url = "http://127.0.0.1:" + std::to_string(testing::FreePort()) + "/x";
  auto r = c.Get(Context(), url);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("GET " + url + ": ")) << r.error().message();
  Request post;
  // A lower-case method shows up upper-cased in the error prefix.
  post.Method = "post";
  post.URL = url;
  r = c.Do(Context(), post);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("POST " + url + ": ")) << r.error().message();
}

TEST(NetErrors, FixedErrorTextsAreOurOwn) {
  // The exact texts callers see, checked so that a change to them fails here.
  EXPECT_EQ(ErrStalled.message(), "download stalled");
  EXPECT_EQ(ErrHeaderTimeout.message(), "timeout awaiting response headers");
  EXPECT_EQ(ErrTimeout.message(), "request time-out exceeded");
}

}  // namespace
}  // namespace orvane::net
