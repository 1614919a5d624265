// The shell tests' world: a window that records what the shell asked of it,
// and a fixture that gives NewApp private settings, cache and game folders,
// every service address on a local test server and a credential store in
// memory.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "accounts/keystore.h"
#include "core/debuglog.h"
#include "net/testservers.h"
#include "shell/app.h"
#include "testutil/testutil.h"

namespace orvane::shell {

using namespace std::chrono_literals;
using testutil::ScopedEnv;
using testutil::TempDir;
using Json = nlohmann::json;

// Records what the shell asked of the window.
class FakeWindow : public Window {
 public:
  void Emit(const std::string& name, const Json& payload) override {
    std::lock_guard<std::mutex> l(mu);
    events.emplace_back(name, payload);
  }
  std::string Question(const std::string& title, const std::string&, const std::string& button) override {
    std::lock_guard<std::mutex> l(mu);
    questions.push_back(title + "|" + button);
    return answer;
  }
  void Info(const std::string& title, const std::string& text) override {
    std::lock_guard<std::mutex> l(mu);
    infos.push_back(title);
    infoTexts.push_back(text);
  }
  void Minimise() override { minimised++; }
  void Show() override { shown++; }
  void Quit() override { quits++; }
  std::vector<Screen> Screens() override {
    std::lock_guard<std::mutex> l(mu);
    return screens;
  }
  void OpenURL(const std::string& url) override { opened.push_back(url); }

  std::mutex mu;
  std::vector<std::pair<std::string, Json>> events;
  std::vector<std::string> questions, infos, infoTexts, opened;
  std::string answer;
  std::vector<Screen> screens;
  int minimised = 0, shown = 0, quits = 0;
};

// A private world for NewApp: settings, cache and game folders in a temporary
// folder, every service address pointing at a local test server.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    srv_.http().Get("/cfg", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(cfgBody_, "application/json");
    });
    srv_.http().Get("/status", [this](const httplib::Request&, httplib::Response& res) {
      res.status = statusCode_;
      res.set_content(statusBody_, "application/json");
    });
    srv_.http().Get("/news", [this](const httplib::Request&, httplib::Response& res) {
      res.status = newsCode_;
      res.set_content(newsBody_, "application/json");
    });
    srv_.Start();
    env_.emplace_back(std::make_unique<ScopedEnv>("HOME", tmp_.path()));
    env_.emplace_back(std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", tmp_ / "config"));
    env_.emplace_back(std::make_unique<ScopedEnv>("XDG_CACHE_HOME", tmp_ / "cache"));
    env_.emplace_back(std::make_unique<ScopedEnv>("ORVANE_GAME_DIR", tmp_ / "game"));
    env_.emplace_back(std::make_unique<ScopedEnv>("ORVANE_DEV", std::nullopt));
    env_.emplace_back(std::make_unique<ScopedEnv>("ORVANE_WEB_URL", std::nullopt));
    env_.emplace_back(std::make_unique<ScopedEnv>("ORVANE_DEBUG", "1"));
    env_.emplace_back(std::make_unique<ScopedEnv>("ORVANE_CLIENT_CONFIG_URL", srv_.base() + "/cfg"));
    env_.emplace_back(std::make_unique<ScopedEnv>("ORVANE_STATUS_URL", srv_.base() + "/status"));
    env_.emplace_back(std::make_unique<ScopedEnv>("ORVANE_NEWS_URL", srv_.base() + "/news"));
    env_.emplace_back(std::make_unique<ScopedEnv>("ORVANE_MANIFEST_URL", srv_.base() + "/manifest"));
    env_.emplace_back(std::make_unique<ScopedEnv>("ORVANE_BG_UPDATE", "0"));
    // Plain http: the login refuses to send credentials there, so no test
    // reaches a real service.
    env_.emplace_back(std::make_unique<ScopedEnv>("ORVANE_AUTH_URL", srv_.base() + "/login"));
    env_.emplace_back(std::make_unique<ScopedEnv>("ORVANE_BEAT_URL", srv_.base() + "/beat"));
    env_.emplace_back(std::make_unique<ScopedEnv>("ORVANE_EVENT_URL", srv_.base() + "/event"));
    keys_ = std::make_shared<accounts::MemoryStore>();
    savedKeyStore_ = std::exchange(newKeyStore, [this] { return keys_; });
    debuglog::ResetForTest();
  }
  void TearDown() override {
    newKeyStore = savedKeyStore_;
    debuglog::ResetForTest();
  }

  // NewApp with the debug log captured from standard error.
  std::unique_ptr<App> newApp(std::string* log = nullptr) {
    ::testing::internal::CaptureStderr();
    auto app = App::NewApp();
    std::string out = ::testing::internal::GetCapturedStderr();
    if (log) *log = out;
    return app;
  }
  void start(App& app) { app.Startup(WindowContext{&win_, Context::Background()}); }

  net::testing::Server srv_;
  std::string cfgBody_ = "{}";
  int statusCode_ = 200, newsCode_ = 200;
  std::string statusBody_ = R"({"up": true, "online": 42})";
  std::string newsBody_ = R"({"headlines": [{"title": "[Patch] X", "url": "/n/1", "date": "d"}]})";
  TempDir tmp_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  FakeWindow win_;
  std::shared_ptr<accounts::MemoryStore> keys_;
  std::function<std::shared_ptr<accounts::keyStore>()> savedKeyStore_;
};

}  // namespace orvane::shell
