// The background watcher driving the real engine against the devserver, with
// short durations.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "fixture.h"

namespace orvane::update_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using servicetest::Bytes;
using testutil::TempDir;

Files version(int v) { return {{"Client.exe", Bytes(20000, 1) + std::to_string(v)}, {"data/a.bin", Bytes(3000, v)}}; }

struct Told {
  std::mutex mu;
  std::vector<app::BGStatus> all;
  void add(const app::BGStatus& s) {
    std::lock_guard l(mu);
    all.push_back(s);
  }
  std::vector<std::string> states() {
    std::lock_guard l(mu);
    std::vector<std::string> out;
    for (auto& s : all) out.push_back(s.State);
    return out;
  }
  void clear() {
    std::lock_guard l(mu);
    all.clear();
  }
};

template <class F>
bool eventually(F pred, std::chrono::milliseconds limit = 20s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(WatcherLive, ProbeInstallQueueErrorAndSettle) {
  Store store;
  ASSERT_TRUE(store.ok());
  ASSERT_TRUE(store.Publish(version(1), 1));
  TempDir game, cache;
  auto engine = Engine(store, game.path(), cache / "VeskOrvane");
  std::atomic<bool> game_running{false};
  engine->GameRunning = [&] { return game_running.load(); };
  Told told;
  Reports progress;
  auto w = engine->NewWatcher(progress.fn(), [&](const app::BGStatus& s) { told.add(s); });
  w->Interval = 150ms;
  w->Jitter = -1ns;
  w->GamePoll = 30ms;
  w->Backoff = 1s;

  CancelContext cc = WithCancel(Context());
  std::thread loop([&] { w->Run(cc); });
  // Nothing known: the first probe finds version 1 and installs it.
  ASSERT_TRUE(eventually([&] { return w->Status() == app::BGStatus{"uptodate", 1, 1, "", 0}; }));
  EXPECT_EQ(told.states(), (std::vector<std::string>{"available", "patching", "uptodate"}));
  EXPECT_EQ(Content(game.path(), "data/a.bin"), version(1)["data/a.bin"]);
  EXPECT_FALSE(progress.messages().empty());  // the install's reports went to onProgress

  // A game runs when version 2 comes out: queued until it ends.
  told.clear();
  game_running = true;
  ASSERT_TRUE(store.Publish(version(2), 2));
  ASSERT_TRUE(eventually([&] { return w->Status().State == "queued"; }));
  EXPECT_EQ(w->Status().Latest, 2);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Content(game.path(), "data/a.bin"), version(1)["data/a.bin"]);
  game_running = false;
  w->Kick();
  ASSERT_TRUE(eventually([&] { return w->Status() == app::BGStatus{"uptodate", 2, 2, "", 0}; }));
  EXPECT_EQ(told.states(), (std::vector<std::string>{"available", "queued", "patching", "uptodate"}));

  // An install that fails: error with the back-off, then a retry that works.
  told.clear();
  ASSERT_TRUE(store.Publish(version(3), 3));
  std::string url = store.FilePath("data/a.bin");
  nlohmann::json fail = {{"kind", "status"}, {"status", 500}};
  store.Faults(url, {fail, fail, fail});
  ASSERT_TRUE(eventually([&] { return w->Status().State == "error"; }));
  auto st = w->Status();
  EXPECT_EQ(st.RetryIn, 1);
  EXPECT_TRUE(st.Error.starts_with("patch data/a.bin: http 500")) << st.Error;
  ASSERT_TRUE(eventually([&] { return w->Status() == app::BGStatus{"uptodate", 3, 3, "", 0}; }));
  EXPECT_EQ(told.states(), (std::vector<std::string>{"available", "patching", "error", "patching", "uptodate"}));

  // A foreground run holds the files lock: the watcher neither probes nor installs.
  w->LockFiles();
  store.Clear();
  std::this_thread::sleep_for(400ms);
  EXPECT_TRUE(store.Log("/launcher/manifest.json").empty());
  w->UnlockFiles();
  cc.Cancel();
  loop.join();

  // Settle installs a pending version at once, without the loop.
  ASSERT_TRUE(store.Publish(version(4), 4));
  EXPECT_EQ(w->step(Context()), 0ns);  // available
  EXPECT_EQ(w->Status().State, "available");
  ASSERT_TRUE(w->Settle(Context()));
  EXPECT_EQ(w->Status(), (app::BGStatus{"uptodate", 4, 4, "", 0}));
  EXPECT_EQ(Content(game.path(), "data/a.bin"), version(4)["data/a.bin"]);
}

TEST(WatcherLive, GameProcessFromTheGameFolderCounts) {
  TempDir game;
  config::Config cfg;
  cfg.GameDir = game.path();
  auto engine = app::App::New(cfg);
  EXPECT_FALSE(engine->ClientProcessRunning());
  // A copy of sleep named as the client, started from the game folder.
  fs::copy_file("/bin/sleep", game / "Client.exe");
  std::string exe = game / "Client.exe";
  servicetest::Child sleeper({exe, "30"});
  ASSERT_TRUE(sleeper.ok());
  EXPECT_TRUE(eventually([&] { return engine->ClientProcessRunning(); }, 5s));
  auto w = engine->NewWatcher(nullptr, nullptr);
  EXPECT_TRUE(w->GameRunning());
  // Another client name in the configuration: not this one.
  engine->Config.ClientExe = "Other.exe";
  EXPECT_FALSE(engine->ClientProcessRunning());
  engine->Config.ClientExe = "";
  sleeper.Kill();
  EXPECT_FALSE(engine->ClientProcessRunning());
}

}  // namespace
}  // namespace orvane::update_test
