// The engine's manifest fetch and version probe against the real devserver.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "app/engine.h"
#include "net/client.h"
#include "tests/common/devserver.h"

namespace orvane::transfers_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testutil::TempDir;
using ::testing::HasSubstr;

class EngineFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(srv_.ok());
    testutil::WriteFile(build_ / "Client.exe", "client");
    testutil::WriteFile(build_ / "data/a.bin", std::string(5000, 'a'));
    ASSERT_TRUE(srv_.Publish(build_.path(), 7));
    config::Config cfg;
    cfg.ManifestURL = srv_.manifestURL();
    cfg.GameDir = game_.path();
    app_ = app::App::New(cfg);
    app_->Manifests.CacheDir = cache_ / "VeskOrvane";
    app_->Manifests.Stall = 1s;
    srv_.Clear();
  }
  std::string cachePath() { return app_->Manifests.cacheFile()->path(); }
  // The cached file's tag and document as strings of their own (the loaded
  // form maps the file, which these tests then overwrite in place).
  std::pair<std::string, std::string> tagAndDocument() {
    auto c = app_->Manifests.cacheFile()->load();
    if (!c) return {};
    return {c->tag, std::string(c->document)};
  }

  servicetest::Store srv_;
  TempDir build_, game_, cache_;
  std::unique_ptr<app::App> app_;
};

TEST_F(EngineFetch, CachedCopyIsReusedOnNotModified) {
  auto m = app_->Manifests.Fetch(Context());
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->Version, 7);
  EXPECT_EQ(m->Files.size(), 2u);
  // The file is named after the address and holds the tag and the document.
  std::string name = fs::path(cachePath()).filename().string();
  EXPECT_TRUE(name.starts_with("manifest-") && name.ends_with(".cache") && name.size() == 31) << name;
  auto cached = app_->Manifests.cacheFile()->load();
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->document, testutil::ReadFile(srv_.dir() + "/manifest.json"));

  auto again = app_->Manifests.Fetch(Context());
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, *m);
  auto log = srv_.LogWait("/launcher/manifest.json", 2);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["ifNoneMatch"], "");
  EXPECT_EQ(log[0]["cacheControl"], "no-cache");
  EXPECT_EQ(log[0]["userAgent"], net::UserAgent());
  EXPECT_EQ(log[0]["accept"], "*/*");
  // The manifest travels compressed, and the encoded form's tag still
  // matches on the next fetch.
  EXPECT_THAT(log[0]["acceptEncoding"].get<std::string>(), HasSubstr("zstd"));
  EXPECT_THAT(log[0]["acceptEncoding"].get<std::string>(), HasSubstr("gzip"));
  EXPECT_EQ(log[0]["contentEncoding"], "zstd");
  EXPECT_TRUE(cached->tag.starts_with("W/\"")) << cached->tag;
  EXPECT_EQ(log[1]["ifNoneMatch"], cached->tag);
  EXPECT_EQ(log[1]["status"], 304);
}

TEST_F(EngineFetch, DamagedCacheIsDroppedAndFetchedInFull) {
  ASSERT_TRUE(app_->Manifests.Fetch(Context()));
  auto cached = tagAndDocument();
  testutil::WriteFile(cachePath(), cached.first + "\n{damaged");
  srv_.Clear();
  auto m = app_->Manifests.Fetch(Context());
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->Version, 7);
  auto log = srv_.LogWait("/launcher/manifest.json", 2);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["status"], 304);
  EXPECT_EQ(log[1]["ifNoneMatch"], "");
  EXPECT_EQ(log[1]["status"], 200);
  EXPECT_EQ(tagAndDocument().second, cached.second);
}

TEST_F(EngineFetch, StallsAreRetriedThreeTimes) {
  // Headers, a few bytes, then a pause longer than the stall time, three times.
  nlohmann::json pause = {{"kind", "pause"}, {"after", 10}, {"ms", 2500}};
  srv_.Faults("/launcher/manifest.json", {pause, pause, pause});
  auto m = app_->Manifests.Fetch(Context());
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message(), "manifest download stalled, 3 attempts");
  EXPECT_TRUE(m.error().Is(app::errManifestStalled));
  EXPECT_EQ(srv_.LogWait("/launcher/manifest.json", 3).size(), 3u);

  // Two stalls, then a good answer: success on the third attempt. A server
  // that does not answer at all within the stall time counts as stalled too.
  srv_.Clear();
  srv_.Faults("/launcher/manifest.json", {{{"kind", "delay"}, {"ms", 2500}}, pause});
  m = app_->Manifests.Fetch(Context());
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(srv_.LogWait("/launcher/manifest.json", 3).size(), 3u);
}

TEST_F(EngineFetch, TrickleCompletesAndErrorsPassThrough) {
  // 300 ms per byte never leaves the 1 s stall time without data.
  app_->Manifests.CacheDir = "";
  std::string small = "{\"version\": 3}";
  testutil::WriteFile(srv_.dir() + "/manifest.json", small);
  srv_.Faults("/launcher/manifest.json", {{{"kind", "trickle"}, {"ms", 300}}});
  auto m = app_->Manifests.Fetch(Context());
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->Version, 3);

  srv_.Faults("/launcher/manifest.json", {{{"kind", "status"}, {"status", 404}}});
  m = app_->Manifests.Fetch(Context());
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message(), "http 404");

  testutil::WriteFile(srv_.dir() + "/manifest.json", "{\"version\": \"x\"");
  m = app_->Manifests.Fetch(Context());
  EXPECT_FALSE(m);
}

TEST_F(EngineFetch, WithoutCacheFolderEveryFetchIsUnconditional) {
  app_->Manifests.CacheDir = "";
  EXPECT_FALSE(app_->Manifests.cacheFile());
  ASSERT_TRUE(app_->Manifests.Fetch(Context()));
  ASSERT_TRUE(app_->Manifests.Fetch(Context()));
  for (auto& e : srv_.Log("/launcher/manifest.json")) {
    EXPECT_EQ(e["ifNoneMatch"], "");
    EXPECT_EQ(e["status"], 200);
  }
  EXPECT_FALSE(fs::exists(cache_ / "VeskOrvane"));
}

TEST_F(EngineFetch, ResponseWithoutETagIsUsedButNotStored) {
  ASSERT_TRUE(app_->Manifests.Fetch(Context()));
  auto before = tagAndDocument();
  srv_.Faults("/launcher/manifest.json",
              {{{"kind", "status"}, {"status", 200}, {"body", "{\"version\": 9}"}}});
  // The cached tag is sent and the server answers 200 without a tag.
  auto m = app_->Manifests.Fetch(Context());
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->Version, 9);
  EXPECT_EQ(tagAndDocument(), before);
}

TEST_F(EngineFetch, ProbeRemembersTheTag) {
  auto v = app_->Manifests.PublishedVersion(Context());
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(*v, 7);
  EXPECT_FALSE(app_->Manifests.probeSnapshot().ETag.empty());
  // Remembered tag and version: a 304 gives the version without the disk.
  fs::remove(cachePath());
  v = app_->Manifests.PublishedVersion(Context());
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(*v, 7);
  EXPECT_FALSE(fs::exists(cachePath()));
  auto log = srv_.LogWait("/launcher/manifest.json", 2);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1]["status"], 304);

  // A new engine takes the tag from the cached file and parses the document.
  ASSERT_TRUE(app_->Manifests.Fetch(Context()));
  auto fresh = app::App::New(app_->Config);
  fresh->Manifests.CacheDir = app_->Manifests.CacheDir;
  v = fresh->Manifests.PublishedVersion(Context());
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(*v, 7);
  EXPECT_EQ(fresh->Manifests.probeSnapshot().Version, 7);

  // A damaged cached document: the file goes, the probe is forgotten.
  auto cached = tagAndDocument();
  testutil::WriteFile(cachePath(), cached.first + "\nnot json");
  auto third = app::App::New(app_->Config);
  third->Manifests.CacheDir = app_->Manifests.CacheDir;
  v = third->Manifests.PublishedVersion(Context());
  ASSERT_FALSE(v);
  EXPECT_TRUE(v.error().message().starts_with("cached manifest unusable: ")) << v.error().message();
  EXPECT_TRUE(v.error().Is(app::errCachedManifestUnusable));
  EXPECT_FALSE(fs::exists(cachePath()));

  // Other statuses.
  srv_.Faults("/launcher/manifest.json", {{{"kind", "status"}, {"status", 503}}});
  v = third->Manifests.PublishedVersion(Context());
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message(), "manifest: http 503");
}

TEST(EngineNew, ClientsAndDefaults) {
  config::Config cfg;
  cfg.ManifestURL = "http://127.0.0.1:1/m.json";
  testutil::TempDir home;
  testutil::ScopedEnv xdg("XDG_CACHE_HOME", home / "cache");
  auto a = app::App::New(cfg);
  EXPECT_EQ(a->Manifests.CacheDir, home / "cache/VeskOrvane");
  EXPECT_EQ(a->APIClient->options().Timeout, 60s);
  EXPECT_EQ(a->DownloadClient->options().Timeout, 0s);
  EXPECT_EQ(a->DownloadClient->options().ResponseHeaderTimeout, 30s);
  EXPECT_EQ(a->DownloadClient->options().ConnectTimeout, 15s);
  EXPECT_EQ(a->DownloadClient->options().IdleConnTimeout, 90s);
  EXPECT_EQ(a->DownloadClient->options().StallTimeout, 60s);
  EXPECT_EQ(a->Config.ManifestURL, cfg.ManifestURL);
  EXPECT_EQ(a->LastManifestFacts.load(), nullptr);  // no client known before the first check
}

}  // namespace
}  // namespace orvane::transfers_test
