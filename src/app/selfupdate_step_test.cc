// The engine's self-update over a local server: a launcher file of the test's
// own, a release key of its own and a relaunch that only records.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/engine.h"
#include "core/sha256.h"
#include "instance/instance.h"
#include "net/testservers.h"
#include "platform/platform.h"
#include "selfupdate/signature.h"
#include "testutil/testutil.h"

namespace orvane::app {
namespace {

namespace fs = std::filesystem;
using testutil::ReadFile;
using testutil::ScopedEnv;
using testutil::TempDir;
using testutil::WriteFile;

// Fixture shared by every test: an https nginx serving www_ whose access log counts requests, and
// a fresh signing key. The App's self-update build points at a launcher file in the temp folder,
// and its relaunch hook records the path and restart marker instead of starting anything.
class SelfUpdateStep : public ::testing::Test {
 protected:
  void SetUp() override {
    // Signed releases come over https only: nginx with a certificate of its
    // own, its access log counting the requests.
    www_ = dir_ / "www";
    fs::create_directories(www_);
    log_ = dir_ / "access.log";
    nginx_ = std::make_unique<net::testing::Nginx>(
        net::testing::Nginx::Config{.root = www_, .extra = "access_log " + log_ + ";", .tls = true});
    ASSERT_TRUE(nginx_->ok());
    // Points TLS verification at nginx's own certificate for the fixture's lifetime, so the https
    // fetches accept it.
    ca_ = std::make_unique<ScopedEnv>("SSL_CERT_FILE", nginx_->cert());
    // Empties www_ and truncates the log, so hits() in each test counts from zero.
    clear();  // nginx's own start-up probe
    key_ = *selfupdate::GenerateKey();
    // Tests publish "build 1" to make this file look current and "build 2" to make it look
    // outdated.
    exe_ = dir_ / "launcher/vesk-launcher";
    WriteFile(exe_, "build 1");
    config::Config cfg;
    cfg.SelfUpdateBase = nginx_->base() + "/launcher/";
    app_ = App::New(cfg);
    app_->SelfUpdateBuild.Exe = [this]() -> Result<std::string> { return exe_; };
    // Any channel other than "dev" allows self-update; the Trust channel matches the document name
    // and signed statement that publish writes.
    app_->SelfUpdateBuild.Channel = "linux-amd64";
    app_->SelfUpdateBuild.Trust = selfupdate::Trust{"linux-amd64", key_.publicHex};
    // Reads the restart variable at relaunch time, so tests can see it was set before Relaunch; a
    // non-empty relaunchErr_ makes the hook fail with that text.
    app_->SelfUpdateBuild.Relaunch = [this](const std::string& path) -> Status {
      relaunched_.push_back(path);
      marker_ = platform::Getenv(instance::kRestartVar);
      if (!relaunchErr_.empty()) return Fail(relaunchErr_);
      return {};
    };
    // Package databases are looked for under dir_/root, which holds none unless a test writes one.
    app_->SelfUpdateBuild.PackageRoot = dir_ / "root";
  }

  // Publishes content as the channel's launcher (signed unless told).
  void publish(const std::string& content, const std::string& version, bool sign = true) {
    // The build is served under its own hash, so the document's url and sha256 agree unless a test
    // overwrites the file afterwards.
    const std::string sha = Sha256Hex(content);
    nlohmann::json doc = {{"version", version}, {"sha256", sha}, {"url", nginx_->base() + "/builds/" + sha}};
    // The signature covers channel and hash through Statement with key_'s private key; a test that
    // replaces key_ first gets a document the App's public key does not verify.
    if (sign)
      doc["signature"] = *selfupdate::Sign(key_.privatePEM, selfupdate::Statement("linux-amd64", sha));
    WriteFile(www_ + "/launcher/launcher-linux-amd64.json", doc.dump());
    WriteFile(www_ + "/builds/" + sha, content);
  }
  // Requests whose path starts with prefix since the last clear(). nginx
  // writes a request's line after its answer: wait (up to 2 s) until want
  // are there, or for a moment when none are wanted.
  int hits(const std::string& prefix, int want = 0) {
    // For example, hits("/launcher/", 1) polls every 20 ms for up to 2 s until one line appears.
    // hits("/builds/") with want 0 waits up to 100 ms for a stray line and returns as soon as one
    // shows.
    const auto end = std::chrono::steady_clock::now() +
                     (want > 0 ? std::chrono::seconds(2) : std::chrono::milliseconds(100));
    int n = count(prefix);
    while (n < want + (want == 0 ? 1 : 0) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      n = count(prefix);
    }
    return n;
  }
  int count(const std::string& prefix) {
    std::string log;
    if (fs::exists(log_)) log = ReadFile(log_);
    int n = 0;
    // Counts each occurrence of a quoted "GET prefix" request start; at++ starts the next search
    // one past the last match.
    for (size_t at = 0; (at = log.find("\"GET " + prefix, at)) != std::string::npos; at++) n++;
    return n;
  }
  // The resize error is ignored, so a log that nginx has not created yet is fine.
  void clear() {
    fs::remove_all(www_);
    fs::create_directories(www_);
    std::error_code ec;
    fs::resize_file(log_, 0, ec);
  }

  TempDir dir_;
  std::string www_, log_;
  std::unique_ptr<net::testing::Nginx> nginx_;
  std::unique_ptr<ScopedEnv> ca_;
  selfupdate::KeyPair key_;
  std::string exe_;
  std::unique_ptr<App> app_;
  std::vector<std::string> relaunched_;
  std::string marker_, relaunchErr_;
  // Keeps the restart variable unset during each test, so marker_ shows only what the App itself
  // set.
  ScopedEnv restartVar_{instance::kRestartVar, std::nullopt};
};

// Stale .old and .new files beside the launcher go even when no update follows, and only the
// document is fetched.
TEST_F(SelfUpdateStep, UpToDateMakesOneRequestAndChangesNothing) {
  publish("build 1", "v1");
  WriteFile(exe_ + ".old", "build 0");
  WriteFile(exe_ + ".new", "half a build");
  auto r = app_->SelfUpdate(Context::Background());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(*r);
  EXPECT_EQ(hits("/launcher/", 1), 1);
  EXPECT_EQ(hits("/builds/"), 0);
  EXPECT_EQ(ReadFile(exe_), "build 1");
  EXPECT_FALSE(fs::exists(exe_ + ".old"));  // leftovers of an earlier swap go first
  EXPECT_FALSE(fs::exists(exe_ + ".new"));
  EXPECT_TRUE(relaunched_.empty());
  EXPECT_FALSE(app_->SelfUpdateWaiting(Context::Background()));
}

// SelfUpdateWaiting and PackagedUpdate only read. SelfUpdate then replaces the file, keeps the
// previous build as .old and relaunches with the marker set to this process's id.
TEST_F(SelfUpdateStep, OutdatedInstallsAndRelaunches) {
  publish("build 2", "v2");
  EXPECT_EQ(app_->SelfUpdateWaiting(Context::Background()), "v2");
  EXPECT_EQ(ReadFile(exe_), "build 1");  // asking changes nothing
  EXPECT_FALSE(app_->PackagedUpdate(Context::Background()));

  auto r = app_->SelfUpdate(Context::Background());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(*r);
  EXPECT_EQ(ReadFile(exe_), "build 2");
  EXPECT_EQ(ReadFile(exe_ + ".old"), "build 1");
  EXPECT_EQ(relaunched_, std::vector<std::string>{exe_});
  EXPECT_EQ(marker_, std::to_string(platform::Pid()));
}

// Each case starts from the good key and an empty server. The first three fail on the document, so
// no build is requested; the last two fail on the build after one request.
TEST_F(SelfUpdateStep, RefusedDocumentsChangeNothing) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string wantErr;
    int wantBuildRequests;
    bool documentRefused = true;
  };
  const Case cases[] = {
      {"unsigned", [&] { publish("build 2", "v2", false); }, "selfupdate: manifest is not signed", 0},
      {"signed by another key",
       [&] {
         key_ = *selfupdate::GenerateKey();
         publish("build 2", "v2");
       },
       "selfupdate: signature does not verify", 0},
      {"no document", [] {}, "selfupdate: manifest http 404", 0},
      {"wrong hash",
       [&] {
         publish("build 2", "v2");
         WriteFile(www_ + "/builds/" + Sha256Hex("build 2"), "build 2, changed on the way");
       },
       "selfupdate: downloaded hash " + Sha256Hex("build 2, changed on the way") + " != expected " +
           Sha256Hex("build 2"),
       1, false},
      {"build missing",
       [&] {
         publish("build 2", "v2");
         fs::remove(www_ + "/builds/" + Sha256Hex("build 2"));
       },
       "selfupdate: download http 404", 1, false},
  };
  const auto goodKey = key_;
  for (const auto& c : cases) {
    // Restores the key that an earlier case replaced, since all cases share the fixture.
    key_ = goodKey;
    clear();
    c.setup();
    auto r = app_->SelfUpdate(Context::Background());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.wantErr) << c.name;
    // hits waits for the expected count, so a build request logged late is still counted.
    EXPECT_EQ(hits("/builds/", c.wantBuildRequests), c.wantBuildRequests) << c.name;
    EXPECT_EQ(ReadFile(exe_), "build 1") << c.name;
    EXPECT_FALSE(fs::exists(exe_ + ".new")) << c.name;
    EXPECT_FALSE(fs::exists(exe_ + ".old")) << c.name;
    EXPECT_TRUE(relaunched_.empty()) << c.name;
    // The notice reads the document only: a good document is news even when
    // its build cannot be had yet.
    EXPECT_EQ(app_->SelfUpdateWaiting(Context::Background()).has_value(), !c.documentRefused) << c.name;
  }
}

// When the relaunch fails, the new build stays in place and the relaunch error is returned
// unchanged.
TEST_F(SelfUpdateStep, FailedRelaunchLeavesTheNewBuildForTheNextStart) {
  publish("build 2", "v2");
  relaunchErr_ = "fork/exec: no";
  auto r = app_->SelfUpdate(Context::Background());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "fork/exec: no");
  EXPECT_EQ(ReadFile(exe_), "build 2");
}

// The leftover clean-up runs before the dev check, so .old still goes, but no request reaches the
// server.
TEST_F(SelfUpdateStep, DevBuildsNeverAsk) {
  publish("build 2", "v2");
  app_->SelfUpdateBuild.Channel = "dev";
  WriteFile(exe_ + ".old", "build 0");
  auto r = app_->SelfUpdate(Context::Background());
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_FALSE(fs::exists(exe_ + ".old"));
  EXPECT_FALSE(app_->SelfUpdateWaiting(Context::Background()));
  EXPECT_FALSE(app_->PackagedUpdate(Context::Background()));
  EXPECT_EQ((hits("/launcher/") + hits("/builds/")), 0);
}

TEST_F(SelfUpdateStep, SystemPackageInstallsAreOnlyTold) {
  publish("build 2", "v2");
  // The change takes effect because the Exe hook reads exe_ on every call.
  exe_ = "/usr/bin/vesk-launcher-that-is-not-there";
  // With this dpkg record under PackageRoot, SelfUpdate answers false without any request.
  WriteFile(dir_ / "root/var/lib/dpkg/info/veskorvane.list", "");
  auto r = app_->SelfUpdate(Context::Background());
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ((hits("/launcher/") + hits("/builds/")), 0);
  EXPECT_FALSE(app_->SelfUpdateWaiting(Context::Background()));
  // The file cannot be hashed: no answer.
  EXPECT_FALSE(app_->PackagedUpdate(Context::Background()));
}

// Restart sets the marker before relaunching, so marker_ holds this process's id; a failing Exe
// hook makes Restart return that error.
TEST_F(SelfUpdateStep, RestartStartsTheLauncherWithTheMarker) {
  ASSERT_TRUE(app_->Restart());
  EXPECT_EQ(relaunched_, std::vector<std::string>{exe_});
  EXPECT_EQ(marker_, std::to_string(platform::Pid()));
  app_->SelfUpdateBuild.Exe = []() -> Result<std::string> { return Fail("readlink: gone"); };
  auto st = app_->Restart();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "readlink: gone");
}

}  // namespace
}  // namespace orvane::app
