// The development server, run for real on ephemeral loopback ports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <curl/curl.h>
#include <sys/wait.h>
#include <zlib.h>
#include <zstd.h>

#include <filesystem>
#include <thread>

#include "core/sha256.h"
#include "tests/common/harness.h"
#include "testutil/testutil.h"

namespace orvane::servicetest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Each test starts its own development server over a fresh store and state folder, so logs, fault
// queues and documents never carry over between tests.
class DevServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = Bytes(100, 1);
    // 4 MiB (4 << 20 = 4194304 bytes): large enough for ranges of a million bytes, and for a pause
    // to fall in the middle of the body.
    big_ = Bytes(4 << 20, 2);
    testutil::WriteFile(dir_ / "store/files/small", data_);
    testutil::WriteFile(dir_ / "store/files/big", big_);
    testutil::WriteFile(dir_ / "store/manifest.json", R"({"version": 3})");
    // Alice has a plain password and a store ticket. Bob carries a code that his login answers
    // with. Carol's password is stored only as its SHA-256, and she has a fixed token. The login
    // test checks each of these.
    testutil::WriteFile(dir_ / "state/accounts.json", R"({"accounts": [
      {"name": "Alice", "password": "alice-pass", "authId": 1001, "storeTicket": "st-1"},
      {"name": "bob", "password": "bob-pass", "authId": 1002, "code": "banned"},
      {"name": "carol", "passwordSha256": ")" + Sha256Hex("carol-pass") + R"(", "authId": 1003,
       "token": "fixed-token"}]})");
    // A launcher document and a setup file in the state folder; the server hands them out verbatim
    // at /launcher/.
    testutil::WriteFile(dir_ / "state/launcher/launcher-win10-amd64.json",
                        R"({"version": "v9", "sha256": "00", "url": "x"})");
    testutil::WriteFile(dir_ / "state/launcher/VeskOrvane-Setup.exe", "setup");
    server_ = std::make_unique<DevServer>(dir_ / "store", dir_ / "state");
    // ok() is false when the server did not print its endpoints. The test ends here, since every
    // later call needs them.
    ASSERT_TRUE(server_->ok()) << "the devserver did not print its endpoints";
    base_ = server_->http();
  }

  // Queues answers for a path, or for a prefix ending in "*". Each later request to a matching
  // path takes the next answer until the queue is empty.
  void Faults(const std::string& path, const nlohmann::json& answers) {
    auto r = Fetch({.method = "POST",
                    .url = base_ + "/_control/faults",
                    .body = nlohmann::json({{"path", path}, {"answers", answers}}).dump()});
    ASSERT_EQ(r.status, 200) << r.body;
  }

  // The newest entry of the server's request log.
  nlohmann::json lastLog() { return Log(base_)["requests"].back(); }

  testutil::TempDir dir_;
  std::string data_, big_;
  std::unique_ptr<DevServer> server_;
  std::string base_;
};

TEST_F(DevServerTest, PrintsLoopbackEndpointsAndStopsCleanlyOnSIGTERM) {
  EXPECT_TRUE(server_->http().starts_with("http://127.0.0.1:"));
  EXPECT_TRUE(server_->https().starts_with("https://127.0.0.1:"));
  EXPECT_TRUE(std::filesystem::exists(server_->ca()));
  EXPECT_EQ(Get(base_ + "/store/files/small").status, 200);
  // Stop returns the wait status; exited with code 0 means the server ended on its own and was not
  // killed by the signal.
  int st = server_->Stop();
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

TEST_F(DevServerTest, StrongETagsAndConditionalRequests) {
  auto r = Get(base_ + "/store/files/small");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, data_);
  // The strong tag is the SHA-256 hex of the body in quotes.
  std::string etag = "\"" + Sha256Hex(data_) + "\"";
  EXPECT_EQ(r.headers["etag"], etag);

  // The weak form, a tag inside a list, and "*" all match, so each of them gets 304. Only a list
  // without the tag gets the body again.
  struct Case {
    std::string ifNoneMatch;
    int status;
  } cases[] = {
      {etag, 304},
      {"W/" + etag, 304},
      {"\"other\", " + etag, 304},
      {"*", 304},
      {"\"other\"", 200},
  };
  for (const auto& c : cases) {
    auto rr = Get(base_ + "/store/files/small", {"If-None-Match: " + c.ifNoneMatch});
    EXPECT_EQ(rr.status, c.status) << c.ifNoneMatch;
    // A 304 answer carries no body.
    EXPECT_EQ(rr.body, c.status == 304 ? "" : data_) << c.ifNoneMatch;
  }

  // The current manifest is served at three addresses with one tag; a new
  // manifest gets a new tag and the old tag no longer matches.
  auto m1 = Get(base_ + "/store/manifest.json");
  for (const char* alias : {"/launcher/manifest.json", "/va2016/manifest.json"}) {
    auto a = Get(base_ + alias);
    EXPECT_EQ(a.status, 200) << alias;
    EXPECT_EQ(a.body, m1.body) << alias;
    EXPECT_EQ(a.headers["etag"], m1.headers["etag"]) << alias;
    EXPECT_EQ(Get(base_ + alias, {"If-None-Match: " + m1.headers["etag"]}).status, 304);
  }
  // New content changes the hash and with it the tag, so the old tag no longer matches at any
  // alias.
  testutil::WriteFile(dir_ / "store/manifest.json", R"({"version": 4})");
  auto m2 = Get(base_ + "/launcher/manifest.json", {"If-None-Match: " + m1.headers["etag"]});
  EXPECT_EQ(m2.status, 200);
  EXPECT_EQ(m2.body, R"({"version": 4})");
  EXPECT_NE(m2.headers["etag"], m1.headers["etag"]);
}

// The body of an answer in the given content encoding, decoded.
std::string decoded(const std::string& body, const std::string& encoding) {
  // zstd needs the content size in the frame header to size the output. Failures return marker
  // strings that can never equal a JSON document, so the comparison fails visibly.
  if (encoding == "zstd") {
    unsigned long long n = ZSTD_getFrameContentSize(body.data(), body.size());
    if (n == ZSTD_CONTENTSIZE_ERROR || n == ZSTD_CONTENTSIZE_UNKNOWN) return "<bad zstd>";
    std::string out(n, '\0');
    size_t got = ZSTD_decompress(out.data(), out.size(), body.data(), body.size());
    return ZSTD_isError(got) ? "<bad zstd>" : out.substr(0, got);
  }
  if (encoding == "gzip") {
    z_stream z{};
    // Window bits 15 + 16 make zlib expect a gzip wrapper instead of a zlib header.
    if (inflateInit2(&z, 15 + 16) != Z_OK) return "<bad gzip>";
    std::string out;
    char buf[65536];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    z.avail_in = static_cast<uInt>(body.size());
    int rc = Z_OK;
    // Inflates in 64 KiB chunks while inflate reports Z_OK. Only Z_STREAM_END counts as a whole
    // stream; a truncated body ends with another code and yields the marker.
    while (rc == Z_OK) {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      rc = inflate(&z, Z_NO_FLUSH);
      out.append(buf, sizeof buf - z.avail_out);
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END ? out : "<bad gzip>";
  }
  // With no encoding, or one not handled here, the body is returned unchanged.
  return body;
}

TEST_F(DevServerTest, JSONDocumentsGoOutCompressedToClientsThatTakeIt) {
  std::string doc = R"({"version": 3, "files": [)";
  for (int i = 0; i < 2000; i++) doc += R"({"path": "data/f)" + std::to_string(i) + R"(", "size": 100},)";
  doc += "{}]}";
  testutil::WriteFile(dir_ / "store/manifest.json", doc);
  const std::string etag = "\"" + Sha256Hex(doc) + "\"";
  // When both are acceptable the server picks zstd, whatever order the client lists them in; names
  // match without regard to case. q=0 refuses an encoding, and "*" stands for both. Offers of only
  // identity, x-gzip or unsupported codings get the plain bytes. Vary is sent on every answer.
  struct Case {
    std::string acceptEncoding;  // empty: no header
    std::string want;            // the answer's encoding; empty: none
  } cases[] = {
      {"", ""},
      {"zstd", "zstd"},
      {"gzip, deflate", "gzip"},
      {"deflate, gzip, br, zstd", "zstd"},  // what libcurl offers
      {"GZIP", "gzip"},
      {"x-gzip", ""},  // the old alias is not offered
      {"gzip;q=0, zstd;q=0.0", ""},
      {"zstd;q=0, gzip;q=0.5", "gzip"},
      {"*", "zstd"},
      {"*, zstd;q=0", "gzip"},
      {"identity", ""},
      {"br, deflate", ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> h;
    if (!c.acceptEncoding.empty()) h.push_back("Accept-Encoding: " + c.acceptEncoding);
    auto r = Get(base_ + "/launcher/manifest.json", h);
    ASSERT_EQ(r.status, 200) << c.acceptEncoding;
    EXPECT_EQ(r.headers["content-encoding"], c.want) << c.acceptEncoding;
    EXPECT_EQ(r.headers["vary"], "Accept-Encoding") << c.acceptEncoding;
    // An encoded answer carries the weak form of the plain body's tag; the plain answer carries
    // the strong tag.
    EXPECT_EQ(r.headers["etag"], c.want.empty() ? etag : "W/" + etag) << c.acceptEncoding;
    EXPECT_EQ(decoded(r.body, c.want), doc) << c.acceptEncoding;
    if (!c.want.empty()) {
      EXPECT_LT(r.body.size(), doc.size() / 5) << c.acceptEncoding;
    }
    // The log records the offered encodings, the chosen one and the bytes sent on the wire.
    auto log = lastLog();
    EXPECT_EQ(log["acceptEncoding"], c.acceptEncoding);
    EXPECT_EQ(log["contentEncoding"], c.want);
    EXPECT_EQ(log["bytes"], static_cast<int64_t>(r.body.size()));
  }
  // The weak tag of the encoded form matches on the next request.
  EXPECT_EQ(Get(base_ + "/launcher/manifest.json", {"Accept-Encoding: zstd", "If-None-Match: W/" + etag}).status, 304);
  // A range is answered from the plain bytes; files are never encoded.
  auto part = Get(base_ + "/store/manifest.json", {"Accept-Encoding: zstd", "Range: bytes=0-9"});
  // A range is cut from the plain bytes and goes out unencoded, even when zstd is offered.
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.headers["content-encoding"], "");
  EXPECT_EQ(part.body, doc.substr(0, 10));
  auto file = Get(base_ + "/store/files/big", {"Accept-Encoding: zstd, gzip"});
  EXPECT_EQ(file.headers["content-encoding"], "");
  EXPECT_EQ(file.body, big_);
  // A new version is encoded anew.
  testutil::WriteFile(dir_ / "store/manifest.json", R"({"version": 4})");
  // The answer after a rewrite must decode to the new document, not to an encoding kept from the
  // old one.
  auto next = Get(base_ + "/launcher/manifest.json", {"Accept-Encoding: gzip"});
  EXPECT_EQ(decoded(next.body, "gzip"), R"({"version": 4})");
}

TEST_F(DevServerTest, Ranges) {
  struct Case {
    std::string range;
    int status;
    size_t first, len;  // expected slice of the 100-byte file
    std::string contentRange;
  } cases[] = {
      {"bytes=0-9", 206, 0, 10, "bytes 0-9/100"},
      {"bytes=90-", 206, 90, 10, "bytes 90-99/100"},
      {"bytes=-5", 206, 95, 5, "bytes 95-99/100"},
      {"bytes=50-500", 206, 50, 50, "bytes 50-99/100"},
      {"bytes=99-99", 206, 99, 1, "bytes 99-99/100"},
      {"bytes=100-", 416, 0, 0, "bytes */100"},
      {"bytes=0-1,5-6", 200, 0, 100, ""},
  };
  for (const auto& c : cases) {
    auto r = Get(base_ + "/store/files/small", {"Range: " + c.range});
    EXPECT_EQ(r.status, c.status) << c.range;
    // The body of a 416 answer is not checked.
    if (c.status != 416) {
      EXPECT_EQ(r.body, data_.substr(c.first, c.len)) << c.range;
    }
    if (!c.contentRange.empty()) {
      EXPECT_EQ(r.headers["content-range"], c.contentRange) << c.range;
    }
  }
  // A range of the big file, and an If-Range with a stale tag gives it whole.
  auto r = Get(base_ + "/store/files/big", {"Range: bytes=1000000-2999999"});
  EXPECT_EQ(r.status, 206);
  // Bytes 1000000 through 2999999 are 2000000 bytes.
  EXPECT_EQ(r.body, big_.substr(1000000, 2000000));
  // An If-Range tag that does not match the file turns the range request into a full 200 answer.
  auto stale = Get(base_ + "/store/files/small", {"Range: bytes=0-9", "If-Range: \"old\""});
  EXPECT_EQ(stale.status, 200);
  EXPECT_EQ(stale.body, data_);
}

TEST_F(DevServerTest, NothingOutsideTheStoreIsServed) {
  for (const char* path : {"/store/../state/accounts.json", "/store/%2e%2e/state/accounts.json",
                           "/store/files/../../state/ca.pem", "/store/files", "/store/missing",
                           "/launcher/../accounts.json"}) {
    // pathAsIs sends the dot segments as written instead of letting libcurl collapse them. Every
    // path must get 404, and no body may contain an account's password: the escapes, the encoded
    // dots, the bare files folder and a missing file alike.
    auto r = Fetch({.url = base_ + path, .pathAsIs = true});
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_THAT(r.body, Not(HasSubstr("password"))) << path;
  }
}

// Names match without regard to case or surrounding spaces, so "  alice " logs in as Alice. Bob's
// code is given only with his right password; a wrong one is bad_credentials. Carol is checked
// against the stored hash.
TEST_F(DevServerTest, LoginOverHTTPSAnswersPerAccount) {
  struct Case {
    std::string user, pass;
    nlohmann::json want;  // fields that must match
  } cases[] = {
      {"Alice", "alice-pass", {{"status", "ok"}, {"authId", 1001}, {"storeTicket", "st-1"}}},
      {"  alice ", "alice-pass", {{"status", "ok"}, {"authId", 1001}}},
      {"Alice", "wrong", {{"status", "error"}, {"code", "bad_credentials"}}},
      {"Alice", "", {{"status", "error"}, {"code", "bad_credentials"}}},
      {"nobody", "x", {{"status", "error"}, {"code", "bad_credentials"}}},
      {"bob", "bob-pass", {{"status", "error"}, {"code", "banned"}}},
      {"bob", "wrong", {{"status", "error"}, {"code", "bad_credentials"}}},
      {"carol", "carol-pass", {{"status", "ok"}, {"token", "fixed-token"}, {"authId", 1003}}},
  };
  for (const auto& c : cases) {
    nlohmann::json req = {{"username", c.user}, {"password", c.pass}, {"hwid", "AB"}, {"macid", "CD"}};
    auto r = PostJSON(server_->https() + "/api/v1/auth/login", req.dump(), server_->ca());
    ASSERT_EQ(r.curlCode, 0) << c.user;
    ASSERT_EQ(r.status, 200) << c.user;
    auto got = nlohmann::json::parse(r.body);
    for (const auto& [k, v] : c.want.items()) EXPECT_EQ(got[k], v) << c.user << " " << k;
    // Every successful login carries a non-empty token, generated or fixed.
    if (c.want["status"] == "ok") {
      EXPECT_FALSE(got["token"].get<std::string>().empty());
    }
  }
  // Plain HTTP serves it as well; without the CA the TLS handshake fails.
  auto plain = PostJSON(base_ + "/api/v1/auth/login",
                        R"({"username":"Alice","password":"alice-pass","hwid":"","macid":""})");
  EXPECT_EQ(nlohmann::json::parse(plain.body)["status"], "ok");
  // /dev/null as the CA file trusts no certificate, so the handshake must fail.
  auto untrusted = PostJSON(server_->https() + "/api/v1/status", "{}", "/dev/null");
  EXPECT_NE(untrusted.curlCode, 0);
  // localhost is in the certificate as well.
  std::string local = server_->https();
  local.replace(local.find("127.0.0.1"), 9, "localhost");
  EXPECT_EQ(Fetch({.url = local + "/api/v1/status", .caFile = server_->ca()}).status, 200);

  // The log keeps the login fields but never a password.
  auto log = Log(base_);
  std::string text = log.dump();
  // "wrong" was sent as a password too, so it must not appear anywhere in the log.
  for (const char* secret : {"alice-pass", "bob-pass", "carol-pass", "wrong"}) {
    EXPECT_THAT(text, Not(HasSubstr(secret)));
  }
  // The first entry is Alice's first login over TLS. Its body is logged, including the hardware
  // fields, but without the password field.
  const auto& first = log["requests"][0];
  EXPECT_EQ(first["path"], "/api/v1/auth/login");
  EXPECT_EQ(first["tls"], true);
  EXPECT_EQ(first["body"]["username"], "Alice");
  EXPECT_EQ(first["body"]["hwid"], "AB");
  EXPECT_FALSE(first["body"].contains("password"));
}

// Each document is read from the state folder on every request: rewriting the file changes the
// next answer, and removing it gives 404.
TEST_F(DevServerTest, ServiceDocumentsComeFromTheStateFolderPerRequest) {
  struct Case {
    std::string path, file;
  } cases[] = {
      {"/api/v1/status", "status.json"},
      {"/launcher/news.json", "news.json"},
      {"/api/v1/client-config", "client-config.json"},
  };
  for (const auto& c : cases) {
    auto r = Get(base_ + c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    // Parsing with exceptions off marks bad JSON as discarded instead of throwing.
    EXPECT_FALSE(nlohmann::json::parse(r.body, nullptr, false).is_discarded()) << c.path;
    testutil::WriteFile(dir_ / ("state/" + c.file), R"({"changed": ")" + c.file + "\"}");
    EXPECT_EQ(Get(base_ + c.path).body, R"({"changed": ")" + c.file + "\"}") << c.path;
    std::filesystem::remove(dir_ / ("state/" + c.file));
    EXPECT_EQ(Get(base_ + c.path).status, 404) << c.path;
  }
  auto doc = Get(base_ + "/launcher/launcher-win10-amd64.json");
  EXPECT_EQ(doc.status, 200);
  EXPECT_THAT(doc.body, HasSubstr("\"v9\""));
  EXPECT_EQ(Get(base_ + "/launcher/VeskOrvane-Setup.exe").body, "setup");

  auto ev = Fetch({.method = "POST",
                   .url = base_ + "/api/v1/launcher/event?event=migrate&result=done",
                   .body = ""});
  EXPECT_EQ(ev.status, 200);
  auto beat = PostJSON(base_ + "/api/v1/ac/beat", R"({"token":"t","pid":7})");
  EXPECT_EQ(beat.status, 200);
  auto log = Log(base_)["requests"];
  auto n = log.size();
  // The event's query string and the beat's JSON body are both kept in the log.
  EXPECT_EQ(log[n - 2]["query"], "event=migrate&result=done");
  EXPECT_EQ(log[n - 1]["body"]["pid"], 7);
}

// The six queued answers are taken in order, one per request, and the seventh request finds the
// queue empty.
TEST_F(DevServerTest, EveryFaultKind) {
  const std::string url = base_ + "/store/files/big";
  Faults("/store/files/big",
         {{{"kind", "status"}, {"status", 503}, {"headers", {{"Retry-After", "2"}}}},
          {{"kind", "drop"}, {"after", 1000}},
          {{"kind", "corrupt"}, {"at", 5}, {"count", 3}},
          {{"kind", "pause"}, {"after", 10}, {"ms", 400}},
          {{"kind", "delay"}, {"ms", 400}},
          {{"kind", "ok"}}});

  auto st = Get(url);
  EXPECT_EQ(st.status, 503);
  EXPECT_EQ(st.headers["retry-after"], "2");

  auto drop = Get(url);
  // The connection closes after 1000 of the promised bytes, which libcurl reports as a partial
  // file.
  EXPECT_EQ(drop.curlCode, CURLE_PARTIAL_FILE);
  EXPECT_EQ(drop.body, big_.substr(0, 1000));
  EXPECT_EQ(lastLog()["dropped"], true);
  EXPECT_EQ(lastLog()["bytes"], 1000);

  auto bad = Get(url);
  ASSERT_EQ(bad.status, 200);
  ASSERT_EQ(bad.body.size(), big_.size());
  for (size_t i = 0; i < big_.size(); i++) {
    // "at 5, count 3" damages bytes 5, 6 and 7; every other byte must match.
    bool corrupted = i >= 5 && i < 8;
    ASSERT_EQ(bad.body[i] == big_[i], !corrupted) << "byte " << i;
  }

  auto paused = Get(url);
  EXPECT_EQ(paused.body, big_);
  // A 400 ms pause after 10 bytes; the 0.35 s bound leaves room for timer slack.
  EXPECT_GE(paused.total, 0.35);
  EXPECT_EQ(lastLog()["fault"], "pause");

  auto delayed = Get(url);
  EXPECT_EQ(delayed.body, big_);
  // A delay comes before the first byte, so it shows in the time to start of transfer.
  EXPECT_GE(delayed.startTransfer, 0.35);

  auto fine = Get(url);
  EXPECT_EQ(fine.body, big_);
  EXPECT_EQ(lastLog()["fault"], "ok");
  // The queue is used up: normal answers again.
  EXPECT_EQ(Get(url).status, 200);
  // An empty fault name means no queued answer was used.
  EXPECT_EQ(lastLog()["fault"], "");

  // Trickle on a service document, matched by a prefix.
  Faults("/api/*", {{{"kind", "trickle"}, {"ms", 20}}});
  auto slow = Get(base_ + "/api/v1/status");
  EXPECT_EQ(slow.status, 200);
  // Trickle waits 20 ms between bytes: n bytes have n - 1 gaps, so at least 0.02 × (n - 1)
  // seconds.
  EXPECT_GE(slow.total, 0.02 * (slow.body.size() - 1));
  EXPECT_EQ(lastLog()["fault"], "trickle");
  EXPECT_EQ(lastLog()["bytes"], slow.body.size());

  // Bad fault documents are refused; clear empties the queues.
  auto refused = Fetch({.method = "POST",
                        .url = base_ + "/_control/faults",
                        .body = R"({"path": "/x", "answers": [{"kind": "explode"}]})"});
  // An unknown kind refuses the whole document with 400.
  EXPECT_EQ(refused.status, 400);
  Faults("/store/files/small", {{{"kind", "status"}, {"status", 500}}});
  // DELETE empties every queue, so the failure queued just before it is never served.
  EXPECT_EQ(Fetch({.method = "DELETE", .url = base_ + "/_control/faults"}).status, 200);
  EXPECT_EQ(Get(base_ + "/store/files/small").status, 200);
}

TEST_F(DevServerTest, RequestLog) {
  Get(base_ + "/store/files/small?x=1",
      {"If-None-Match: \"abc\"", "User-Agent: VeskOrvane-Launcher/v0.4.37 (linux/amd64)",
       "Accept: */*", "Cache-Control: no-cache"});
  // A HEAD request is logged with zero body bytes.
  Fetch({.method = "HEAD", .url = base_ + "/store/files/big"});
  Get(base_ + "/nothing-here");
  auto log = Log(base_)["requests"];
  ASSERT_EQ(log.size(), 3u) << log.dump();
  EXPECT_EQ(log[0]["method"], "GET");
  EXPECT_EQ(log[0]["path"], "/store/files/small");
  EXPECT_EQ(log[0]["query"], "x=1");
  EXPECT_EQ(log[0]["status"], 200);
  EXPECT_EQ(log[0]["bytes"], 100);
  EXPECT_EQ(log[0]["ifNoneMatch"], "\"abc\"");
  EXPECT_EQ(log[0]["userAgent"], "VeskOrvane-Launcher/v0.4.37 (linux/amd64)");
  EXPECT_EQ(log[0]["accept"], "*/*");
  EXPECT_EQ(log[0]["cacheControl"], "no-cache");
  EXPECT_EQ(log[1]["method"], "HEAD");
  EXPECT_EQ(log[1]["bytes"], 0);
  EXPECT_EQ(log[2]["status"], 404);

  // since= returns only entries after the given sequence number: here only the one request made
  // after it.
  int64_t last = log[2]["seq"];
  Get(base_ + "/store/files/small");
  auto since = Get(base_ + "/_control/log?since=" + std::to_string(last));
  EXPECT_EQ(nlohmann::json::parse(since.body)["requests"].size(), 1u);
  EXPECT_EQ(Fetch({.method = "POST", .url = base_ + "/_control/clear", .body = ""}).status, 200);
  EXPECT_TRUE(Log(base_)["requests"].empty());
}

TEST_F(DevServerTest, ManyParallelDownloads) {
  constexpr int kN = 24;
  std::vector<Response> got(kN);
  {
    // jthreads join when the block ends, so every download has finished before the results are
    // read.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kN; i++) {
      threads.emplace_back([&, i] {
        got[i] = Get((i % 2 ? server_->http() : base_) + "/store/files/big");
      });
    }
  }
  for (int i = 0; i < kN; i++) {
    EXPECT_EQ(got[i].status, 200) << i;
    EXPECT_TRUE(got[i].body == big_) << i;
  }
}

}  // namespace
}  // namespace orvane::servicetest
