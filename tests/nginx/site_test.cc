// The deploy configuration under Debian's nginx: it passes `nginx -t`, vesk
// installs, verifies and updates through it over HTTPS + HTTP/2, and its
// answers carry the headers caches and the launcher rely on.
#include "tests/nginx/site.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace orvane::nginx_test {
namespace {

namespace fs = std::filesystem;
using servicetest::Bytes;
using testutil::TempDir;

// The cache header expected on content files, deltas and archives, which never change at their
// address; 31536000 seconds is 365 days. The manifest gets "no-cache" instead.
constexpr const char* kImmutable = "public, max-age=31536000, immutable";

// Three files, each filled with its own byte value, so a file served under the wrong name fails
// the content check; big.pak is 1 MiB (1 << 20 = 1048576 bytes).
Files version1() {
  return {{"Client.exe", Bytes(30000, 1)},
          {"data/big.pak", Bytes(1 << 20, 2)},
          {"data/small.bin", Bytes(5000, 3)}};
}

// Version 1 with a few bytes of big.pak changed and a file added: big.pak
// travels as a delta.
Files version2() {
  Files f = version1();
  // Flips the bytes at offsets 1000, 101000, ... 1001000, which is 11 bytes, and keeps the size:
  // the file stays mostly the same, so the publisher can offer a delta. XOR with 0x5a changes
  // every byte it touches (2 becomes 0x58).
  for (size_t i = 1000; i < f["data/big.pak"].size(); i += 100000) f["data/big.pak"][i] ^= 0x5a;
  // A file that version 1 lacks, so the update must fetch it whole from /files/.
  f["data/new.bin"] = Bytes(7000, 4);
  return f;
}

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // matched again.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// Runs the syntax check twice: first on the configuration the Site serves with, then on the
// example site wrapped in a minimal http block.
TEST(NginxDeploy, PassesNginxTest) {
  // The configuration the suite serves with: orvane-store.conf included as it is.
  Site site;
  ASSERT_TRUE(site.ok());
  const std::string& d = site.nginx().dir();
  // -p sets the prefix that relative paths resolve against, -c names the configuration and -q
  // prints only errors. On failure, stderr shows what nginx rejected.
  auto r = servicetest::Run({"nginx", "-t", "-q", "-p", d, "-c", d + "/nginx.conf"});
  EXPECT_EQ(r.status, 0) << r.err;

  // The example site with its placeholders (certificate, store folder, the
  // installed include) pointed at real files, inside an http block.
  TempDir dir;
  std::string site_conf = testutil::ReadFile(DeployFile("example-site.conf"));
  // The certificate and key come from the Site's own nginx folder, so the example's TLS lines
  // point at files that exist.
  replaceAll(site_conf, "/etc/letsencrypt/live/store.example.com/fullchain.pem", site.cert());
  replaceAll(site_conf, "/etc/letsencrypt/live/store.example.com/privkey.pem", d + "/key.pem");
  replaceAll(site_conf, "/srv/orvane/store", site.store());
  replaceAll(site_conf, "/etc/nginx/orvane-store.conf", DeployFile("orvane-store.conf"));
  testutil::WriteFile(dir / "site.conf", site_conf);
  fs::create_directories(dir / "logs");
  // A minimal main configuration: pid and error log go into the temporary folder instead of
  // nginx's defaults, and the events block is required even when empty.
  testutil::WriteFile(dir / "nginx.conf", "pid " + (dir / "nginx.pid") + ";\nerror_log " +
                                              (dir / "logs/error.log") +
                                              ";\nevents { }\nhttp {\n  access_log off;\n  include " +
                                              (dir / "site.conf") + ";\n}\n");
  r = servicetest::Run({"nginx", "-t", "-q", "-p", dir.path(), "-c", dir / "nginx.conf"});
  EXPECT_EQ(r.status, 0) << r.err;
}

// Each test gets a fresh Site and a fresh game folder; SetUp stops the test if the site did not
// come up.
class NginxSite : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(site_.ok()); }
  Site site_;
  TempDir dir_;
};

TEST_F(NginxSite, InstallVerifyDeltaUpdateAndNotModified) {
  ASSERT_TRUE(site_.Publish(version1(), 1));
  std::string game = dir_ / "game";
  // A fresh install into an empty folder; the printed line reports the installed version.
  auto r = site_.Vesk({"update", "--game-dir", game, "--manifest", site_.manifestURL()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "game version 1 in " + game + "\n");
  for (auto& [p, c] : version1()) EXPECT_EQ(Content(game, p), c) << p;
  // Waits for the four requests a fresh install makes: the manifest and the three files.
  auto log = site_.LogWait("/", 4u);
  ASSERT_EQ(site_.Log("/manifest.json").size(), 1u);
  EXPECT_EQ(site_.Log("/manifest.json")[0]["status"], 200);
  EXPECT_EQ(site_.Log("/files/").size(), 3u);
  for (auto& e : log) {
    EXPECT_EQ(e["protocol"], "HTTP/2.0") << e;
    EXPECT_EQ(e["status"], 200) << e;
  }
  // The manifest travelled compressed: the launcher offers gzip.
  EXPECT_EQ(site_.Log("/manifest.json")[0]["encoding"], "gzip");

  r = site_.Vesk({"verify", "--game-dir", game, "--manifest", site_.manifestURL()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "game version 1 in " + game + "\n");

  // Version 2 into the same store: big.pak by its delta.
  ASSERT_TRUE(site_.Publish(version2(), 2));
  // The manifest entry of big.pak as JSON; after version 2 it should list at least one delta.
  auto big = site_.Entry("data/big.pak");
  ASSERT_TRUE(big.is_object());
  ASSERT_FALSE(big["deltas"].empty()) << big;
  // PathOf turns the delta's URL into the path the access log records.
  std::string deltaPath = site_.PathOf(big["deltas"][0]["url"]);
  ASSERT_TRUE(deltaPath.starts_with("/deltas/")) << deltaPath;
  // Mark starts a new log window: the checks below count only requests made after it. Without it,
  // version 1's three /files/ requests would still be counted.
  site_.Mark();
  r = site_.Vesk({"update", "--game-dir", game, "--manifest", site_.manifestURL()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "game version 2 in " + game + "\n");
  for (auto& [p, c] : version2()) EXPECT_EQ(Content(game, p), c) << p;
  log = site_.LogWait(deltaPath, 1u);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["status"], 200);
  // The logged byte count must equal the delta's size from the manifest, so the whole delta was
  // sent and not a range of it.
  EXPECT_EQ(log[0]["bytes"], big["deltas"][0]["size"]);
  EXPECT_TRUE(site_.Log(site_.PathOf(big["url"])).empty()) << "the whole file was fetched";
  // Only new.bin travels whole; big.pak arrives by its delta alone.
  log = site_.Log("/files/");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["uri"], site_.PathOf(site_.Entry("data/new.bin")["url"]));

  // Nothing new: the manifest is asked with its tag and answered 304; nothing
  // else is asked.
  site_.Mark();
  r = site_.Vesk({"update", "--game-dir", game, "--manifest", site_.manifestURL()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "game version 2 in " + game + "\n");
  // Every request after the mark must be the manifest, sent with an If-None-Match tag and answered
  // 304.
  log = site_.LogWait("/", 1u);
  ASSERT_FALSE(log.empty());
  for (auto& e : log) {
    EXPECT_EQ(e["uri"], "/manifest.json") << e;
    EXPECT_EQ(e["status"], 304) << e;
    EXPECT_NE(e["ifNoneMatch"], "") << e;
  }
}

TEST_F(NginxSite, AnswersCarryTheStoreHeaders) {
  // Two versions published with --archive: the manifest gains an archive entry, and big.pak gains
  // a delta from version 1.
  ASSERT_TRUE(site_.Publish(version1(), 1, {"--archive"}));
  ASSERT_TRUE(site_.Publish(version2(), 2, {"--archive"}));
  // What a publish in progress leaves for a moment, and other things that
  // are no one's business.
  testutil::WriteFile(site_.store() + "/.publish-1234.tmp", "half a manifest");
  testutil::WriteFile(site_.store() + "/files/.publish-5678.tmp", "half a file");
  testutil::WriteFile(site_.store() + "/manifest.json.tmp", "{}");
  testutil::WriteFile(site_.store() + "/.git/config", "[core]");

  auto big = site_.Entry("data/big.pak");
  const std::string file = site_.PathOf(big["url"]);
  // The served bytes are those of version 2, the last one published.
  const std::string content = version2()["data/big.pak"];
  const std::string delta = site_.PathOf(big["deltas"][0]["url"]);
  auto m = nlohmann::json::parse(testutil::ReadFile(site_.store() + "/manifest.json"));
  ASSERT_TRUE(m["archive"]["url"].is_string()) << m["archive"];
  const std::string archive = site_.PathOf(m["archive"]["url"]);
  const std::string manifest = testutil::ReadFile(site_.store() + "/manifest.json");
  // The manifest's tag, taken from a live answer, for the 304 case below.
  const std::string etag = site_.Get("/manifest.json").headers["etag"];
  ASSERT_FALSE(etag.empty());

  const std::string absent = "<absent>";
  // One request and what its answer must show. `request` lists extra request headers, and a header
  // value of `absent` means the header must not be sent at all. A nullopt body is not compared, as
  // with compressed bytes or files whose bytes the test does not hold.
  struct Case {
    const char* name;
    std::string path;
    std::vector<std::string> request;
    int status;
    std::map<std::string, std::string> headers;  // absent: must not be sent
    std::optional<std::string> body;
  };
  // Content files go out as stored, even when gzip is offered. A request for two ranges gets the
  // whole file with 200. A missing name shaped like a 64-digit hash gets 404 with no cache header.
  // The folder listing and the hidden files all get 403.
  std::vector<Case> cases = {
      {"content file",
       file,
       {},
       200,
       {{"cache-control", kImmutable},
        {"content-type", "application/octet-stream"},
        {"accept-ranges", "bytes"},
        {"content-encoding", absent}},
       content},
      {"content file asked for gzip",
       file,
       {"Accept-Encoding: gzip"},
       200,
       {{"cache-control", kImmutable}, {"content-encoding", absent}},
       content},
      {"range of a content file",
       file,
       {"Range: bytes=100-199"},
       206,
       {{"cache-control", kImmutable}, {"content-range", "bytes 100-199/" + std::to_string(content.size())}},
       content.substr(100, 100)},
      {"open range as the launcher resumes",
       file,
       {"Range: bytes=1000-", "If-Range: " + site_.Get(file).headers["etag"]},
       206,
       {{"content-range",
         "bytes 1000-" + std::to_string(content.size() - 1) + "/" + std::to_string(content.size())}},
       content.substr(1000)},
      {"two ranges: the whole file",
       file,
       {"Range: bytes=0-9,20-29"},
       200,
       {{"content-range", absent}},
       content},
      {"delta",
       delta,
       {},
       200,
       {{"cache-control", kImmutable}, {"content-type", "application/octet-stream"}},
       std::nullopt},
      {"archive",
       archive,
       {},
       200,
       {{"cache-control", kImmutable}, {"content-type", "application/octet-stream"}},
       std::nullopt},
      {"manifest",
       "/manifest.json",
       {},
       200,
       {{"cache-control", "no-cache"}, {"content-type", "application/json"}, {"content-encoding", absent}},
       manifest},
      {"manifest asked for gzip",
       "/manifest.json",
       {"Accept-Encoding: gzip"},
       200,
       {{"cache-control", "no-cache"},
        {"content-type", "application/json"},
        {"content-encoding", "gzip"},
        {"vary", "Accept-Encoding"}},
       std::nullopt},
      {"manifest unchanged",
       "/manifest.json",
       {"If-None-Match: " + etag},
       304,
       {{"cache-control", "no-cache"}},
       ""},
      {"earlier manifest",
       "/manifests/1.json",
       {"Accept-Encoding: gzip"},
       200,
       {{"cache-control", "no-cache"}, {"content-type", "application/json"}, {"content-encoding", "gzip"}},
       std::nullopt},
      {"missing file is not cached",
       "/files/" + std::string(64, '0'),
       {},
       404,
       {{"cache-control", absent}},
       std::nullopt},
      {"publish temporary", "/.publish-1234.tmp", {}, 403, {}, std::nullopt},
      {"publish temporary in files", "/files/.publish-5678.tmp", {}, 403, {}, std::nullopt},
      {"temporary manifest", "/manifest.json.tmp", {}, 403, {}, std::nullopt},
      {"dot-folder", "/.git/config", {}, 403, {}, std::nullopt},
      {"folder listing", "/files/", {}, 403, {}, std::nullopt},
  };
  // Marked after the table is built. The Get(file) made inside the "open range" case, and the tag
  // request above, fall before the mark, so the log later holds exactly one entry per case.
  site_.Mark();
  for (auto& c : cases) {
    // Labels any failure in this loop with the case's name.
    SCOPED_TRACE(c.name);
    auto r = site_.Get(c.path, c.request);
    // curlCode 0 means the transfer completed; any other value makes the status and headers
    // meaningless, so the test stops here.
    ASSERT_EQ(r.curlCode, 0);
    EXPECT_EQ(r.status, c.status);
    for (auto& [name, value] : c.headers) {
      if (value == absent) {
        // Checked with count, because a header that is sent with an empty value must still fail.
        EXPECT_EQ(r.headers.count(name), 0u) << name << ": " << r.headers[name];
      } else {
        EXPECT_EQ(r.headers[name], value) << name;
      }
    }
    if (c.body) {
      // Compared with EXPECT_TRUE so that a failure prints only the size, not a megabyte of body.
      EXPECT_TRUE(r.body == *c.body) << r.body.size() << " bytes";
    }
    if (r.headers["content-encoding"] == "gzip") {
      // Every gzip stream begins with the magic bytes 1f 8b, so a body labelled gzip must really
      // be gzip.
      EXPECT_TRUE(r.body.starts_with("\x1f\x8b"));
    }
  }
  // Every answer went over HTTP/2.
  auto log = site_.LogWait("/", cases.size());
  ASSERT_EQ(log.size(), cases.size());
  for (auto& e : log) EXPECT_EQ(e["protocol"], "HTTP/2.0") << e;
}

}  // namespace
}  // namespace orvane::nginx_test
