// The launcher-update notice and the restart that installs it: the shell App
// over a local server publishing launcher documents, with a launcher file of
// the test's own.
#include <filesystem>

#include "core/sha256.h"
#include "shell/shell_fixture.h"

namespace orvane::shell {
namespace {

namespace fs = std::filesystem;

class LauncherUpdateTest : public ShellTest {
 protected:
  void SetUp() override {
    srv_.http().Get("/lu/launcher-linux-amd64.json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> l(docMu_);
      if (doc_.empty()) {
        res.status = 404;
        return;
      }
      res.set_content(doc_, "application/json");
    });
    ShellTest::SetUp();
    exe_ = tmp_ / "bin/vesk-launcher";
    testutil::WriteFile(exe_, "build 1");
    testutil::WriteFile(tmp_ / "root/var/lib/dpkg/info/veskorvane.list", "");
  }
  void TearDown() override {
    restartFlag.store(0);
    ShellTest::TearDown();
  }
  std::unique_ptr<App> makeApp(const std::string& exe) {
    auto app = newApp();
    auto& b = app->engine().SelfUpdateBuild;
    b.Exe = [exe]() -> Result<std::string> { return exe; };
    b.Channel = "linux-amd64";
    b.Trust = selfupdate::Trust{"linux-amd64", ""};
    b.Relaunch = [](const std::string&) -> Status { return Fail("no relaunch in this test"); };
    b.PackageRoot = tmp_ / "root";
    app->engine().Config.SelfUpdateBase = srv_.base() + "/lu";
    app->launcherCheckInterval = 30ms;
    return app;
  }
  void publish(const std::string& version, const std::string& content) {
    nlohmann::json d = {{"version", version}, {"sha256", Sha256Hex(content)}, {"url", srv_.base() + "/x"}};
    std::lock_guard<std::mutex> l(docMu_);
    doc_ = d.dump();
  }
  std::vector<Json> notices() {
    std::lock_guard<std::mutex> l(win_.mu);
    std::vector<Json> out;
    for (const auto& [name, payload] : win_.events) {
      if (name == "launcher:update") out.push_back(payload);
    }
    return out;
  }
  // Waits (up to 5 s) until n notices were sent, then gives them all.
  std::vector<Json> noticesWhen(size_t n) {
    for (int i = 0; i < 500 && notices().size() < n; i++) std::this_thread::sleep_for(10ms);
    return notices();
  }
  // The notices after several check intervals have passed.
  std::vector<Json> noticesAfterChecks() {
    std::this_thread::sleep_for(300ms);
    return notices();
  }

  std::mutex docMu_;
  std::string doc_;
  std::string exe_;
};

TEST_F(LauncherUpdateTest, OneNoticePerPublishedVersion) {
  ScopedEnv bg("ORVANE_BG_UPDATE", "1");
  auto app = makeApp(exe_);
  EXPECT_EQ(Json(app->PendingLauncherUpdate()),
            (Json{{"available", false}, {"version", ""}, {"command", ""}, {"restart", false}}));
  auto window = WithCancel(Context::Background());
  app->Startup(WindowContext{&win_, window});
  EXPECT_TRUE(noticesAfterChecks().empty());  // nothing published yet

  publish("v2", "build 2");
  auto got = noticesWhen(1);
  const Json v2 = {{"available", true}, {"version", "v2"}, {"command", ""}, {"restart", true}};
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], v2);
  EXPECT_EQ(noticesAfterChecks().size(), 1u);  // the same version again: no second notice
  EXPECT_EQ(Json(app->PendingLauncherUpdate()), v2);

  publish("v3", "build 3");
  got = noticesWhen(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1]["version"], "v3");
  EXPECT_EQ(Json(app->PendingLauncherUpdate())["version"], "v3");

  // The file on disk was never touched by the checks.
  EXPECT_EQ(testutil::ReadFile(exe_), "build 1");
  EXPECT_FALSE(fs::exists(exe_ + ".new"));
  window.Cancel();
}

TEST_F(LauncherUpdateTest, NoHalfHourlyCheckWithBackgroundUpdatesOff) {
  // ORVANE_BG_UPDATE is "0" in the fixture.
  auto app = makeApp(exe_);
  publish("v2", "build 2");
  auto window = WithCancel(Context::Background());
  app->Startup(WindowContext{&win_, window});
  EXPECT_TRUE(noticesAfterChecks().empty());
  EXPECT_FALSE(app->PendingLauncherUpdate().Available);
  window.Cancel();
}

TEST_F(LauncherUpdateTest, SystemPackageInstallGetsTheCommand) {
  ScopedEnv bg("ORVANE_BG_UPDATE", "1");
  // An executable a package manager owns (any file under /usr/ will do: it
  // is only read).
  auto app = makeApp("/usr/bin/env");
  publish("v2", "build 2");
  auto window = WithCancel(Context::Background());
  app->Startup(WindowContext{&win_, window});
  auto got = noticesWhen(1);
  const Json want = {{"available", true},
                     {"version", "v2"},
                     {"command", "sudo apt update && sudo apt upgrade"},
                     {"restart", false}};
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], want);
  // The half-hourly check never reports for it.
  EXPECT_EQ(noticesAfterChecks().size(), 1u);
  EXPECT_EQ(Json(app->PendingLauncherUpdate()), want);
  window.Cancel();
}

TEST_F(LauncherUpdateTest, RestartToUpdateOnlyWhenNothingRuns) {
  auto app = makeApp(exe_);
  start(*app);
  // A signed-in account waiting for Launch holds a client slot: refused.
  auto slot = app->engine().ClientRegistry.Reserve("alice", false);
  ASSERT_TRUE(slot);
  EXPECT_FALSE(app->RestartToUpdate());
  EXPECT_EQ(restartFlag.load(), 0);
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(win_.quits, 0);
  (*slot)->Release();

  EXPECT_TRUE(app->RestartToUpdate());
  EXPECT_EQ(restartFlag.load(), 1);
  for (int i = 0; i < 300 && win_.quits == 0; i++) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(win_.quits, 1);
  EXPECT_TRUE(app->RestartToUpdate());  // a second press quits once
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(win_.quits, 1);
}

}  // namespace
}  // namespace orvane::shell
