// Patch application against the real devserver: whole files, deltas made by
// vesk-publish, and the server's faults.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/engine.h"
#include "core/sha256.h"
#include "manifest/manifest.h"
#include "net/client.h"
#include "patch/patch.h"
#include "tests/common/devserver.h"
#include "tests/common/harness.h"

namespace orvane::transfers_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testutil::TempDir;

class PatchFromStore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(srv_.ok());
    testutil::WriteFile(build_ / "Client.exe", servicetest::Bytes(300000, 1));
    testutil::WriteFile(build_ / "data/big.pak", servicetest::Bytes(3 << 20, 2));
    for (int i = 0; i < 20; i++) testutil::WriteFile(build_ / ("maps/m" + std::to_string(i)), servicetest::Bytes(20000, 10 + i));
    ASSERT_TRUE(srv_.Publish(build_.path(), 1));
    client_ = std::make_unique<net::Client>(net::DownloadOptions());
  }
  manifest::Manifest current() {
    return *manifest::Parse(testutil::ReadFile(srv_.dir() + "/manifest.json"));
  }
  const manifest::Entry& entry(const manifest::Manifest& m, const std::string& path) {
    for (auto& e : m.Files) {
      if (e.Path == path) return e;
    }
    throw std::runtime_error("no entry " + path);
  }
  Status apply(const std::vector<manifest::Entry>& entries) {
    patch::Options o;
    o.Client = client_.get();
    o.Concurrency = 6;
    return patch::Apply(Context(), entries, game_.path(), o);
  }

  servicetest::Store srv_;
  TempDir build_, game_;
  std::unique_ptr<net::Client> client_;
};

TEST_F(PatchFromStore, InstallsThenUpdatesThroughDeltas) {
  auto v1 = current();
  ASSERT_TRUE(apply(v1.Files));
  for (auto& e : v1.Files) EXPECT_EQ(Sha256Hex(testutil::ReadFile(game_ / e.Path)), e.SHA256) << e.Path;

  // Version 2 changes the big file a little: a delta from version 1 is published.
  std::string big = servicetest::Bytes(3 << 20, 2);
  big.replace(100000, 5000, std::string(5000, 'z'));
  big.insert(200000, servicetest::Bytes(3000, 99));
  testutil::WriteFile(build_ / "data/big.pak", big);
  ASSERT_TRUE(srv_.Publish(build_.path(), 2));
  auto v2 = current();
  const auto& e = entry(v2, "data/big.pak");
  ASSERT_FALSE(e.Deltas.empty());
  srv_.Clear();
  ASSERT_TRUE(apply({e}));
  EXPECT_EQ(testutil::ReadFile(game_ / "data/big.pak"), big);
  EXPECT_EQ(srv_.LogWait("/store/deltas/", 1u).size(), 1u);
  EXPECT_EQ(srv_.LogWait("/store/files/", 0u).size(), 0u);

  // A corrupted delta falls back to the whole file in the same attempt.
  testutil::WriteFile(game_ / "data/big.pak", servicetest::Bytes(3 << 20, 2));
  srv_.Clear();
  srv_.Faults("/store/deltas/*", {{{"kind", "corrupt"}, {"at", 40}, {"count", 8}}});
  ASSERT_TRUE(apply({e}));
  EXPECT_EQ(testutil::ReadFile(game_ / "data/big.pak"), big);
  EXPECT_EQ(srv_.LogWait("/store/deltas/", 1u).size(), 1u);
  EXPECT_EQ(srv_.LogWait("/store/files/", 1u).size(), 1u);
}

TEST_F(PatchFromStore, ServerFaults) {
  auto m = current();
  const auto& e = entry(m, "data/big.pak");
  std::string path = e.URL.substr(srv_.base().size());

  // 404: one request, no retries.
  srv_.Faults(path, {{{"kind", "status"}, {"status", 404}}});
  auto st = apply({e});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "patch data/big.pak: file not on the server (http 404)");
  EXPECT_TRUE(st.error().Is(app::errNotOnServer));
  EXPECT_EQ(srv_.LogWait(path, 1u).size(), 1u);

  // Two 5xx, then the file: three requests.
  srv_.Clear();
  srv_.Faults(path, {{{"kind", "status"}, {"status", 500}}, {{"kind", "status"}, {"status", 503}}});
  ASSERT_TRUE(apply({e}));
  EXPECT_EQ(srv_.LogWait(path, 3u).size(), 3u);

  // A dropped connection and corrupted bytes are retried; the old file stays
  // until a good copy arrives.
  testutil::WriteFile(game_ / "data/big.pak", "old");
  srv_.Clear();
  srv_.Faults(path, {{{"kind", "drop"}, {"after", 100000}}, {{"kind", "corrupt"}, {"at", 5}}});
  ASSERT_TRUE(apply({e}));
  EXPECT_EQ(Sha256Hex(testutil::ReadFile(game_ / "data/big.pak")), e.SHA256);
  EXPECT_EQ(srv_.LogWait(path, 3u).size(), 3u);

  // Always corrupt: the last failure is reported and the old file stays.
  testutil::WriteFile(game_ / "data/big.pak", "old");
  nlohmann::json bad = {{"kind", "corrupt"}, {"at", 5}};
  srv_.Faults(path, {bad, bad, bad});
  st = apply({e});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("patch data/big.pak: hash mismatch: got ")) << st.error().message();
  EXPECT_EQ(testutil::ReadFile(game_ / "data/big.pak"), "old");
  for (auto& f : fs::recursive_directory_iterator(game_.path())) {
    EXPECT_FALSE(f.path().filename().string().starts_with(".patch-")) << f.path();
  }
}

TEST_F(PatchFromStore, StalledBodyIsRetried) {
  auto m = current();
  const auto& e = entry(m, "data/big.pak");
  std::string path = e.URL.substr(srv_.base().size());
  net::Options o = net::DownloadOptions();
  o.StallTimeout = 1s;
  client_ = std::make_unique<net::Client>(o);
  srv_.Faults(path, {{{"kind", "pause"}, {"after", 1000}, {"ms", 3000}}});
  ASSERT_TRUE(apply({e}));
  EXPECT_EQ(srv_.LogWait(path, 2).size(), 2u);
  EXPECT_EQ(Sha256Hex(testutil::ReadFile(game_ / "data/big.pak")), e.SHA256);
}

// A store file asked for over https comes only over https: a redirect to
// plain http fails every attempt without a request to the plain address, and
// the file is not written; a redirect to https is followed.
TEST_F(PatchFromStore, WholeFileRedirectedToPlainHTTPIsRefused) {
  auto m = current();
  manifest::Entry e = entry(m, "data/big.pak");
  std::string path = e.URL.substr(srv_.base().size());
  std::string plainURL = e.URL;
  e.URL = srv_.httpsBase() + path;
  testutil::ScopedEnv ca("SSL_CERT_FILE", srv_.ca());

  nlohmann::json toPlain = {{"kind", "status"}, {"status", 302}, {"headers", {{"Location", plainURL}}}};
  srv_.Faults(path, {toPlain, toPlain, toPlain});
  auto st = apply({e});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "patch data/big.pak: GET " + e.URL + ": redirect to " + plainURL +
                                      " refused: the request began over https");
  EXPECT_FALSE(fs::exists(game_ / "data/big.pak"));
  auto log = srv_.LogWait(path, 3u);
  EXPECT_EQ(log.size(), 3u);
  for (auto& r : log) EXPECT_EQ(r["tls"], true) << r.dump();

  srv_.Clear();
  srv_.Faults(path, {{{"kind", "status"}, {"status", 307}, {"headers", {{"Location", e.URL + "?again"}}}}});
  ASSERT_TRUE(apply({e}));
  EXPECT_EQ(Sha256Hex(testutil::ReadFile(game_ / "data/big.pak")), e.SHA256);
  log = srv_.LogWait(path, 2u);
  EXPECT_EQ(log.size(), 2u);
  for (auto& r : log) EXPECT_EQ(r["tls"], true) << r.dump();
}

}  // namespace
}  // namespace orvane::transfers_test
