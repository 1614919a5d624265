// The server switch: what is offered, what is refused, what is stored for the
// next start, and when the launcher quits to restart.
#include <filesystem>
#include <optional>

#include "prefs/prefs.h"
#include "shell/shell_fixture.h"

namespace orvane::shell {
namespace {

namespace fs = std::filesystem;

// Runs SaveEnvironment against a started App and checks what it returns, what it logs, what it
// stores and whether the window quits. TearDown clears restartFlag so that a restart requested by
// one test cannot show up in the next one.
class EnvironmentTest : public ShellTest {
 protected:
  void TearDown() override {
    restartFlag.store(0);
    ShellTest::TearDown();
  }
  // Runs f with the debug log captured.
  template <typename F>
  std::string logOf(F&& f) {
    ::testing::internal::CaptureStderr();
    f();
    return ::testing::internal::GetCapturedStderr();
  }
  // Always waits the whole period rather than stopping at the first quit, so a zero result means
  // no quit arrived within the wait.
  int quitsAfter(std::chrono::milliseconds wait) {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    return win_.quits;
  }
};

// Each case stores running, starts the App, checks the offered and closed flags, and then calls
// SaveEnvironment. For example, "test server not offered" is a player's install on production with
// no testServer entry, so TestServerOffered is false and SetEnvironment refuses staging.
TEST_F(EnvironmentTest, SwitchesAreRefusedStoredOrRestarted) {
  // kSignedIn holds a client slot while the call runs, and the case then expects no restart and a
  // message asking for one. kUnwritable turns the preferences file into a folder so that saving
  // fails.
  enum Blocker { kNothing, kSignedIn, kUnwritable };
  struct Case {
    const char* name;
    const char* running;       // the environment stored before the launcher starts
    bool dev;                  // a development install
    const char* testServer;    // "testServer" of the client configuration, or null
    Blocker blocker;           // what stands in the way
    const char* storedLater;   // stored after the start without a restart, or null
    const char* call;          // SaveEnvironment's argument
    bool offered, closed;      // TestServerOffered, TestServerClosed
    SaveEnvResult want;
    const char* stored;        // the stored environment afterwards
    const char* log;           // a debug line the call writes
  };
  const std::string couldNot = "Could not switch the server.";
  // The cases cover three paths. "A capital letter" fails the validity check before any dev rule,
  // even on a development install. The cases whose call equals running (the first and "staying")
  // return the empty result from SaveEnvironment's first line, so they write and log nothing.
  const Case cases[] = {
      {"the environment in effect, another stored earlier", "production", false, nullptr, kNothing, "staging",
       "production", false, false, {}, "staging", ""},
      {"a capital letter", "production", true, nullptr, kNothing, nullptr, "Staging", true, false,
       {false, false, couldNot}, "production", "env: refused unknown environment \"Staging\""},
      {"an unknown name", "staging", false, nullptr, kNothing, nullptr, "test", true, false,
       {false, false, couldNot}, "staging", "env: refused unknown environment \"test\""},
      {"test server not offered", "production", false, nullptr, kNothing, nullptr, "staging", false, false,
       {false, false, couldNot}, "production", "env: refused switch to Test - the test server is not offered"},
      {"test server opened by the client configuration", "production", false, "true", kNothing, nullptr, "staging",
       true, false, {true, true, "The launcher will restart to switch to the Test server."}, "staging",
       "env: switched to \"staging\" (takes effect on restart)\n"},
      {"test server closed, back to live", "staging", false, "false", kNothing, nullptr, "production", true, true,
       {true, true, "The launcher will restart to switch to the Live server."}, "production",
       "env: quitting to restart into the new environment"},
      {"test server closed, staying", "staging", false, "false", kNothing, nullptr, "staging", true, true, {},
       "staging", ""},
      {"dev on a player's install", "staging", false, nullptr, kNothing, nullptr, "dev", true, false,
       {false, false, couldNot}, "staging", "env: refused switch to \"dev\" - not a development install"},
      {"a development install may go anywhere", "production", true, nullptr, kNothing, nullptr, "dev", true, false,
       {true, true, "The launcher will restart to switch to the Dev server."}, "dev",
       "env: switched to \"dev\" (takes effect on restart)"},
      {"a development install, test server not open", "production", true, nullptr, kNothing, nullptr, "staging",
       true, false, {true, true, "The launcher will restart to switch to the Test server."}, "staging", ""},
      {"signed in, not yet playing", "production", false, "true", kSignedIn, nullptr, "staging", true, false,
       {true, false, "Restart the launcher to switch to the Test server."}, "staging",
       "env: not restarting - 0 operation(s) in progress, 0 game client(s) running"},
      {"the preferences cannot be written", "staging", false, nullptr, kUnwritable, nullptr, "production", true,
       false, {false, false, couldNot}, "", "env: save failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restartFlag.store(0);
    win_.quits = 0;
    // Removes the stored preferences, whether that is a file or the folder an earlier kUnwritable
    // case left behind.
    fs::remove_all(fs::path(prefs::Path()));
    ScopedEnv dev("ORVANE_DEV", c.dev ? std::optional<std::string>("1") : std::nullopt);
    // Gives the App a client configuration with a testServer entry when the case sets one, and an
    // empty object otherwise.
    cfgBody_ = c.testServer ? std::string(R"({"testServer": )") + c.testServer + "}" : "{}";
    // The environment is stored before newApp, so the App starts in it, as the assertion on
    // GetEnvironment confirms.
    ASSERT_TRUE(prefs::SetEnvironment(config::Environment(c.running)));
    auto app = newApp();
    start(*app);
    ASSERT_EQ(app->GetEnvironment(), c.running);
    EXPECT_EQ(app->TestServerOffered(), c.offered);
    EXPECT_EQ(app->TestServerClosed(), c.closed);
    // Written after start, so the stored value differs from the one in effect. The first case
    // shows that a call naming the running environment leaves it in place.
    if (c.storedLater) { ASSERT_TRUE(prefs::SetEnvironment(config::Environment(c.storedLater))); }
    std::shared_ptr<app::Slot> slot;
    // Keeps the returned slot alive until the case releases it below.
    if (c.blocker == kSignedIn) slot = *app->engine().ClientRegistry.Reserve("alice", false);
    if (c.blocker == kUnwritable) {
      // With a folder where the file was, prefs::SetEnvironment fails. The stored check is skipped
      // for this case, and its "" is never compared.
      fs::remove(prefs::Path());
      fs::create_directories(prefs::Path());
    }

    SaveEnvResult got;
    const std::string log = logOf([&] { got = app->SaveEnvironment(c.call); });
    EXPECT_EQ(got.Changed, c.want.Changed);
    EXPECT_EQ(got.Restarting, c.want.Restarting);
    EXPECT_EQ(got.Message, c.want.Message);
    // c.log is looked for as a substring, so "" matches any log, including an empty one.
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
    // A refused or unchanged call must not print the line that reports a switch.
    if (!got.Changed) { EXPECT_EQ(log.find("env: switched"), std::string::npos) << log; }
    if (c.blocker != kUnwritable) { EXPECT_EQ(prefs::Load().Environment.str(), c.stored); }
    // The process keeps its environment until it restarts.
    EXPECT_EQ(app->GetEnvironment(), c.running);
    // restartFlag ends at 1 exactly when the answer says Restarting.
    EXPECT_EQ(restartFlag.load(), c.want.Restarting ? 1 : 0);
    // The answer comes first; the window quits about half a second later.
    if (c.want.Restarting) {
      // The answer is returned before the quit. The window shows no quit at once and exactly one
      // within 1.5 seconds.
      EXPECT_EQ(win_.quits, 0);
      EXPECT_EQ(quitsAfter(1500ms), 1);
    }
    if (c.blocker == kSignedIn) {
      // While the slot is held, no quit arrives. The slot is then released so the next case starts
      // free.
      EXPECT_EQ(quitsAfter(700ms), 0);
      slot->Release();
    }
    if (c.blocker == kUnwritable) fs::remove_all(prefs::Path());
  }
}

// For each case a new App reads the stored environment at construction. The stored "dev" case
// shows that a player's install comes up on production instead.
TEST_F(EnvironmentTest, TheNextStartComesUpInTheStoredEnvironment) {
  // No folder override: each environment has its own game folder.
  ScopedEnv noDir("ORVANE_GAME_DIR", std::nullopt);
  cfgBody_ = R"({"testServer": true})";
  struct Case {
    bool dev;
    const char* stored;
    const char* env;
    const char* folder;
  };
  const Case cases[] = {
      {false, "staging", "staging", "Vesk Orvane (Test)"},
      {false, "production", "production", "Vesk Orvane"},
      // A stored "dev" counts only on a development install.
      {false, "dev", "production", "Vesk Orvane"},
      {true, "dev", "dev", "Vesk Orvane (Dev)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    ScopedEnv dev("ORVANE_DEV", c.dev ? std::optional<std::string>("1") : std::nullopt);
    ASSERT_TRUE(prefs::SetEnvironment(config::Environment(c.stored)));
    auto app = newApp();
    EXPECT_EQ(app->GetEnvironment(), c.env);
    EXPECT_EQ(app->cfg().GameDir, (fs::path(tmp_.path()) / "Games" / c.folder).string());
    EXPECT_TRUE(fs::is_directory(app->cfg().GameDir));
  }
}

}  // namespace
}  // namespace orvane::shell
