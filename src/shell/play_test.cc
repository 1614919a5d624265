// The play flows of the shell with real client processes: the development
// environment signs in without a login service, and its client is a small
// script in the game folder that records its command line and sleeps.
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "app/runtime.h"
#include "config/config.h"
#include "platform/process.h"
#include "prefs/prefs.h"
#include "shell/shell_fixture.h"

namespace orvane::shell {
namespace {

namespace fs = std::filesystem;

// Each test gets its own App in the development environment, with a shell script standing in for
// the game client; TearDown ends any clients the test left running.
class PlayTest : public ShellTest {
 protected:
  // Order matters: the environment variables and the stored environment must be set before newApp,
  // because the App reads them when it is built, as the check on its env() shows.
  void SetUp() override {
    ShellTest::SetUp();
    // ShellTest::SetUp clears ORVANE_DEV; this later ScopedEnv sets it again for the test.
    env_.emplace_back(std::make_unique<ScopedEnv>("ORVANE_DEV", "1"));
    // This address is what the client receives after -i, as the args-log check in
    // SignInLaunchAndExit shows.
    env_.emplace_back(std::make_unique<ScopedEnv>("ORVANE_GAME_SERVER", "127.0.0.1"));
    ASSERT_TRUE(prefs::SetEnvironment(config::kDev));
    fs::create_directories(tmp_ / "game");
    // One test deletes this file to make a launch fail.
    client_ = fs::path(tmp_ / "game") / "Orvane.bin";
    // Started from its open descriptor, the script cannot find its folder
    // through $0: the log's path is written into it.
    testutil::WriteFile(client_, "#!/bin/sh\necho \"$@\" >> '" + (fs::path(tmp_ / "game") / "args.log").string() +
                                     "'\nexec sleep 60\n");
    app_ = newApp();
    ASSERT_TRUE(app_->env() == config::kDev);
  }
  // Each running client is terminated, and the registry must drain before the window context is
  // cancelled and the App is destroyed; ShellTest::TearDown then puts back the key store factory.
  void TearDown() override {
    for (const auto& c : app_->RunningClients()) (void)platform::Terminate(c.PID);
    // The result is ignored: the polling gives the clients at most about ten seconds to be counted
    // out.
    waitFor([&] { return app_->engine().ClientRegistry.Count() == 0; });
    windowCtx_.Cancel();
    app_.reset();
    ShellTest::TearDown();
  }
  // The window is tied to windowCtx_, so cancelling that context ends work bound to the window, as
  // the Play all test relies on.
  void startWindow() { app_->Startup(WindowContext{&win_, windowCtx_}); }

  // Polls every 10 ms, up to 1000 times (about ten seconds), then checks once more and returns
  // that last answer so callers can assert on it.
  template <class F>
  bool waitFor(F done) {
    for (int i = 0; i < 1000; i++) {
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return done();
  }
  // Emit records under win_.mu and may run on other threads, so the payloads are copied out under
  // the same lock.
  std::vector<Json> events(const std::string& name) {
    std::lock_guard<std::mutex> l(win_.mu);
    std::vector<Json> out;
    for (const auto& [n, p] : win_.events) {
      if (n == name) out.push_back(p);
    }
    return out;
  }
  // Before the script first writes, the file does not exist and this returns an empty list.
  std::vector<std::string> argsLog() {
    std::vector<std::string> out;
    std::ifstream in(fs::path(tmp_ / "game") / "args.log");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // Fails the test unless the sign-in succeeds with authentication ID 0.
  void signIn(const std::string& name) {
    LoginResult r = app_->Login(name, "pw");
    ASSERT_TRUE(r.OK) << r.Message;
    EXPECT_EQ(r.AuthID, 0);  // plain launch: no login service
  }
  // SaveCreds reports success with an empty string; each account gets the password "pw-" plus its
  // name.
  void remember(const std::string& name) { ASSERT_EQ(app_->SaveCreds(name, "pw-" + name), ""); }

  fs::path client_;
  std::unique_ptr<App> app_;
  CancelContext windowCtx_{Context::Background()};
};

TEST_F(PlayTest, SignInLaunchAndExit) {
  startWindow();
  // Launching without a sign-in is refused.
  EXPECT_EQ(app_->Launch("Alice"), "Please sign in first.");
  signIn(" Alice ");
  // The sign-in name " Alice " matches the launch name "alice": names are compared after trimming
  // and without regard to case.
  ASSERT_EQ(app_->Launch("alice"), "");
  EXPECT_EQ(win_.minimised, 1);
  // The pending play was used.
  EXPECT_EQ(app_->Launch("Alice"), "Please sign in first.");

  // The stored account name is the trimmed sign-in name, and the first client gets ID 1.
  auto running = app_->RunningClients();
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(running[0].Account, "Alice");
  EXPECT_EQ(running[0].ID, 1);
  // The client process starts on its own, so the test waits for the script to write its arguments.
  ASSERT_TRUE(waitFor([&] { return argsLog().size() == 1; }));
  EXPECT_EQ(argsLog()[0], "-i 127.0.0.1 -p 9010");
  // The clients:changed payload is the list of running clients, here with one entry.
  auto changed = events("clients:changed");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0][0]["account"], "Alice");
  EXPECT_EQ(changed[0][0]["pid"], running[0].PID);

  // Closing is refused while the client runs.
  EXPECT_TRUE(app_->BeforeClose());
  // Refusing the close also minimises the window again.
  EXPECT_EQ(win_.minimised, 2);

  // Ending the client must produce both the game:exited event and a second clients:changed event
  // before the checks below run.
  ASSERT_TRUE(platform::Terminate(running[0].PID));
  ASSERT_TRUE(waitFor([&] { return !events("game:exited").empty() && events("clients:changed").size() == 2; }));
  EXPECT_EQ(events("game:exited")[0], (Json{{"account", "Alice"}, {"minutes", 0}, {"left", 0}}));
  // When no clients remain, the list is sent as an empty array, not null.
  EXPECT_EQ(events("clients:changed")[1], Json::array());
  EXPECT_EQ(win_.shown, 1);  // the last client ended: the window comes back
  EXPECT_FALSE(app_->engine().ClientRegistry.Busy());
  EXPECT_FALSE(app_->BeforeClose());
}

// A sign-in that has not been launched yet already makes the registry busy.
TEST_F(PlayTest, ReservationsAndRefusals) {
  // Signing in twice before launching: the second replaces the first and one
  // client starts.
  signIn("Alice");
  // The second sign-in replaces the first, so only one client starts.
  signIn("ALICE");
  EXPECT_TRUE(app_->engine().ClientRegistry.Busy());
  ASSERT_EQ(app_->Launch("alice"), "");
  EXPECT_EQ(app_->engine().ClientRegistry.Count(), 1);

  struct Case {
    bool multi;
    std::string name;
    std::string want;
  };
  // Shows which refusal wins. With one client allowed, another account gets the "already running"
  // text. For the same account, "already playing" is given whether or not several clients are
  // allowed. The name is echoed trimmed but in the case it was typed.
  const Case cases[] = {
      {false, "Bob", "The game is already running. Allow multiple game clients in Settings to start another."},
      {true, " alice ", "alice is already playing. Pick another account to start a second game."},
      {false, "Alice", "Alice is already playing. Pick another account to start a second game."},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(app_->SetMultiClient(c.multi), "");
    LoginResult r = app_->Login(c.name, "pw");
    EXPECT_FALSE(r.OK) << c.name;
    EXPECT_EQ(r.Message, c.want) << c.name;
    // A refusal is not reported as a credential failure.
    EXPECT_FALSE(r.BadCredentials);
  }
  // With several clients allowed, another account signs in and plays.
  ASSERT_EQ(app_->SetMultiClient(true), "");
  signIn("Bob");
  ASSERT_EQ(app_->Launch("Bob"), "");
  EXPECT_EQ(app_->engine().ClientRegistry.Count(), 2);
  // inGame trims the name and ignores case.
  EXPECT_TRUE(app_->inGame(" BOB "));
  EXPECT_FALSE(app_->inGame("Carol"));
}

// Both a refused launch and a failed one must drop the reservation, so the account is neither busy
// nor pending afterwards.
TEST_F(PlayTest, RefusedAndFailedLaunchesLeaveNoReservation) {
  // An update is being installed.
  signIn("Alice");
  app_->watcher()->set(app::kBGPatching, "", 0);
  EXPECT_EQ(app_->Launch("Alice"), "An update is being installed - Play is available again in a moment.");
  EXPECT_FALSE(app_->engine().ClientRegistry.Busy());
  EXPECT_FALSE(app_->hasPending("alice"));
  app_->watcher()->set(app::kBGIdle, "", 0);

  // The client is missing.
  fs::remove(client_);
  signIn("Alice");
  std::string msg = app_->Launch("Alice");
  EXPECT_TRUE(msg.starts_with("Could not start the game: game client not found")) << msg;
  EXPECT_FALSE(app_->engine().ClientRegistry.Busy());
  // The failed launch used up the sign-in.
  EXPECT_EQ(app_->Launch("Alice"), "Please sign in first.");
}

// PlayAccount starts a saved account without signing in; NoPass is remembered but has no stored
// password.
TEST_F(PlayTest, PlayAccountUsesTheSavedAccount) {
  remember("Alice");
  ASSERT_TRUE(prefs::RememberAccount(config::kDev, "NoPass"));
  struct Case {
    std::string name, want;
  };
  // An unknown name is echoed as typed, after trimming. A known name is given in its stored form:
  // "  nopass " becomes NoPass.
  const Case cases[] = {
      {"nobody", "nobody is not a saved account."},
      {"  nopass ", "No saved password for NoPass. Sign in once with Remember me ticked."},
  };
  for (const Case& c : cases) EXPECT_EQ(app_->PlayAccount(c.name), c.want) << c.name;
  EXPECT_EQ(app_->engine().ClientRegistry.Count(), 0);

  ASSERT_EQ(app_->PlayAccount(" ALICE "), "");
  auto running = app_->RunningClients();
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(running[0].Account, "Alice");  // the name as stored

  // Turning off the Accounts view blocks both PlayAccount and PlayAll, and PlayAll reports this as
  // a single result.
  app_->accounts().setAccountsEnabled([] { return false; });
  EXPECT_EQ(app_->PlayAccount("Alice"), "the Accounts view is not enabled on this install");
  auto all = app_->PlayAll();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Message, "the Accounts view is not enabled on this install");
}

TEST_F(PlayTest, PlayAllStartsTheSavedAccountsNotInGame) {
  startWindow();
  // The pause between accounts is shortened so the test stays quick.
  app_->playAllDelay = 150ms;
  // The accounts are saved in reverse order but listed sorted: Alice, Bob, Carol.
  for (const char* n : {"Carol", "Bob", "Alice"}) remember(n);  // list: Alice, Bob, Carol
  signIn("Bob");
  ASSERT_EQ(app_->Launch("Bob"), "");

  // Bob is already in game, so Play all starts Alice and then Carol, in list order, and sends one
  // accounts:played event for each.
  auto results = app_->PlayAll();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].Account, "Alice");
  EXPECT_EQ(results[1].Account, "Carol");
  for (const auto& r : results) EXPECT_TRUE(r.OK && r.Message.empty()) << r.Message;
  auto played = events("accounts:played");
  ASSERT_EQ(played.size(), 2u);
  EXPECT_EQ(played[1], (Json{{"account", "Carol"}, {"ok", true}, {"message", ""}}));
  EXPECT_EQ(app_->engine().ClientRegistry.Count(), 3);

  // Everything plays now: nothing to start, nothing emitted.
  EXPECT_TRUE(app_->PlayAll().empty());
  EXPECT_EQ(events("accounts:played").size(), 2u);

  // With only one client allowed, Play all answers with a single result whose account name is
  // empty.
  ASSERT_EQ(app_->SetMultiClient(false), "");
  auto single = app_->PlayAll();
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].Account, "");
  EXPECT_FALSE(single[0].OK);
  EXPECT_EQ(single[0].Message, "Allow multiple game clients in Settings to play every account at once.");
}

TEST_F(PlayTest, OnePlayAllAtATimeAndClosingEndsTheSequence) {
  startWindow();
  for (const char* n : {"Carol", "Bob", "Alice"}) remember(n);
  std::atomic<int> calls{0};
  // playOne is replaced with a counter, so no process starts.
  app_->playOne = [&](const std::string&) {
    calls++;
    return std::string();
  };
  // The long pause keeps the first Play all waiting after its first account.
  app_->playAllDelay = 5s;
  std::vector<PlayResult> first;
  std::thread t([&] { first = app_->PlayAll(); });
  ASSERT_TRUE(waitFor([&] { return calls.load() == 1; }));

  // While one Play all is running, a second is refused at once.
  auto second = app_->PlayAll();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].Message, "Play all is already starting your accounts.");

  // The window closes during the pause: the sequence ends with what was tried.
  windowCtx_.Cancel();
  t.join();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].Account, "Alice");
  EXPECT_EQ(calls.load(), 1);
}

TEST(PlaySequence, PausesBetweenAccountsAndStopsWhenToldTo) {
  std::vector<std::string> log;
  auto sleep = [&](std::chrono::milliseconds d) {
    log.push_back("sleep " + std::to_string(d.count()));
    // Log sizes: after "play a" and the first sleep there are 2 entries (2 < 4, so it continues);
    // after "play b" and the second sleep there are 4, so sleep returns false and c never plays.
    return log.size() < 4;  // the second pause is cut short
  };
  auto play = [&](const std::string& a) {
    log.push_back("play " + a);
    return a == "b" ? std::string("refused") : std::string();
  };
  int seen = 0;
  // The callback runs once for each result, the refused one included.
  auto results = App::playSequence({"a", "b", "c"}, 3000ms, sleep, play, [&](const PlayResult&) { seen++; });
  EXPECT_EQ(log, (std::vector<std::string>{"play a", "sleep 3000", "play b", "sleep 3000"}));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[0].OK);
  EXPECT_FALSE(results[1].OK);
  EXPECT_EQ(results[1].Message, "refused");
  EXPECT_EQ(seen, 2);
  // With no accounts there are no results, and a null callback is accepted.
  EXPECT_TRUE(App::playSequence({}, 3000ms, sleep, play, nullptr).empty());
}

TEST(PlayRefusal, Sentences) {
  struct Case {
    Error err;
    std::string want;
  };
  const Case cases[] = {
      {app::ErrAlreadyPlaying, "Alice is already playing. Pick another account to start a second game."},
      {Error::Wrap("play", app::ErrAlreadyPlaying),
       "Alice is already playing. Pick another account to start a second game."},
      {app::ErrClientRunning, "The game is already running. Allow multiple game clients in Settings to start another."},
      {Error::New("disk full"), "disk full"},
  };
  // ErrAlreadyPlaying, even when wrapped, becomes the sentence with the trimmed name;
  // ErrClientRunning has its own sentence; any other error passes its message through.
  for (const Case& c : cases) EXPECT_EQ(App::playRefusal(c.err, "  Alice "), c.want) << c.err.message();
}

TEST_F(ShellTest, RosettaHooks) {
  auto app = newApp();
  start(*app);
  EXPECT_EQ(app->RosettaCommand(), "softwareupdate --install-rosetta --agree-to-license");
  // On this platform the Rosetta install is refused with an explanation.
  EXPECT_EQ(app->InstallRosetta(), "Rosetta 2 exists only on macOS");
  struct Case {
    std::optional<Error> err;
    bool asks;
  };
  // An error is treated as needing Rosetta if it is ErrRosettaMissing (wrapped or not) or if its
  // message reports a bad CPU type. Other errors, and no error at all, emit nothing.
  const Case cases[] = {
      {Error::New("fork/exec Client.exe: Bad CPU Type In Executable"), true},
      {app::ErrRosettaMissing, true},
      {Error::Wrap("start", app::ErrRosettaMissing), true},
      {Error::New("game client not found"), false},
      {std::nullopt, false},
  };
  for (const Case& c : cases) {
    // The events are cleared before each case, so the count covers only that case.
    win_.events.clear();
    app->flagRosetta(c.err);
    ASSERT_EQ(win_.events.size(), c.asks ? 1u : 0u) << (c.err ? c.err->message() : "none");
    if (c.asks) {
      EXPECT_EQ(win_.events[0].first, "rosetta:needed");
      EXPECT_EQ(win_.events[0].second, "softwareupdate --install-rosetta --agree-to-license");
    }
  }
}

}  // namespace
}  // namespace orvane::shell
