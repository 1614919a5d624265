// The shell App: the one object the page talks to. Its exported operations are
// the bound operations of the bridge (bridge.h dispatches them by name); the
// window callbacks (Startup, BeforeClose, Shutdown, SecondInstance) are called
// by the window. It knows nothing of GTK: every window effect goes through the
// Window interface handed over by Startup.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "accounts/accounts.h"
#include "accounts/keystore.h"
#include "app/engine.h"
#include "app/watcher.h"
#include "config/config.h"
#include "config/environment.h"
#include "core/context.h"
#include "core/error.h"
#include "mco/mco.h"
#include "news/news.h"
#include "news/status.h"
#include "shell/records.h"
#include "shell/window.h"

namespace orvane::shell {

// The community chat invitation shown in the top bar.
inline constexpr const char* kDiscordInvite = "https://discord.gg/veskorvane";

// The restart flag: set (0 -> 1) only by the environment restart; read once by
// the entry point after the window has closed.
extern std::atomic<int32_t> restartFlag;

// The window context that Startup hands over: the window and a context that
// ends when the window shuts down.
struct WindowContext {
  Window* window = nullptr;
  Context ctx;
};

// One signed-in account waiting for Launch: its reserved client slot and the
// login session (the token never leaves the shell).
struct pendingPlay {
  std::shared_ptr<app::Slot> slot;
  auth::Session sess;
};

// The rule that fits the game's resolution to the screen after an update or
// verify run (mco::Fit); replaceable for tests.
extern mco::FitFunc fitRule;

// The credential store a new App uses (the operating system's by default).
// Tests and the harness may replace it before NewApp.
extern std::function<std::shared_ptr<accounts::keyStore>()> newKeyStore;

class App {
 public:
  // Builds the App for the environment in effect (debug log, environment,
  // Config and game folder, the engine, the remote client configuration laid
  // over the engine's Config under 5 s).
  static std::unique_ptr<App> NewApp();
  ~App();

  // --- Window callbacks.
  void Startup(WindowContext ctx);
  // True keeps the window open (game clients run: minimised instead).
  bool BeforeClose();
  void Shutdown();
  void SecondInstance(const std::vector<std::string>& args, const std::string& cwd);

  // --- Bound operations (alphabetical; bridge.cc lists them by name).
  std::vector<AccountCard> AccountCards();
  bool AccountsEnabled();
  std::string AddAccount(std::string name, std::string password);
  BGStatus BackgroundUpdate();
  std::string CanMaintain();
  std::string Clean();
  bool ConfirmVerify();
  std::vector<std::string> ForgetAccount(std::string name);
  LauncherConfig GetConfig();
  std::string GetEnvironment();
  // Bytes per second, 0 for none (the preferences' value).
  double GetDownloadLimit();
  GraphicsInfo GetGraphics();
  bool GetMultiClient();
  std::vector<PackInfo> GetOptionalPacks();
  Video GetVideo();
  std::string InstallRosetta();
  bool IsDebug();
  bool IsDevMode();
  std::string Launch(std::string account);
  SavedCreds LoadAccount(std::string name);
  SavedCreds LoadCreds();
  LoginResult Login(std::string name, std::string password);
  void Minimise();
  news::Feed News();
  void OpenURL(std::string url);
  LauncherUpdate PendingLauncherUpdate();
  std::string PlayAccount(std::string name);
  std::vector<PlayResult> PlayAll();
  // Hold every transfer of the engine (update, verify, background install)
  // until ResumeUpdate; "" when done. A run's end lets go of a pause.
  std::string PauseUpdate();
  std::string PrepareForPlay();
  void Quit();
  bool RestartForEnvironment();
  bool RestartToUpdate();
  std::string ResumeUpdate();
  std::string RosettaCommand();
  std::vector<RunningClient> RunningClients();
  std::string SaveCreds(std::string name, std::string password);
  SaveEnvResult SaveEnvironment(std::string env);
  std::string SaveGraphics(GraphicsSettings s);
  std::string SaveVideo(Video v);
  news::ServerStatusResult ServerStatus();
  // Stores the limit and applies it to running transfers: "" when stored,
  // else the error to show (a negative or fractional value stores nothing).
  std::string SetDownloadLimit(double bytesPerSecond);
  bool SetEnvironment(std::string env);
  std::string SetMultiClient(bool allow);
  std::string SetOptionalPack(std::string id, bool on);
  bool TestServerClosed();
  bool TestServerOffered();
  std::string Uninstall();
  std::string Update();
  std::string Verify();

  // --- For the entry point and tests.
  bool secondary() const { return secondary_; }
  void setSecondary(bool s) { secondary_ = s; }
  const config::Config& cfg() const { return eng_->Config; }
  const config::Environment& env() const { return env_; }
  int32_t busy() const { return busy_.load(); }
  // The confirmation and information dialogs of the shell.
  bool confirm(const std::string& title, const std::string& message, const std::string& button);
  void info(const std::string& title, const std::string& message);
  // Sends an event to the page; dropped before Startup.
  void emit(const std::string& name, const nlohmann::json& payload);

  // The launcher-update notice (launcher_update.cc): the check for a
  // system-package install, run once from Startup, and the check run every
  // launcherCheckInterval beside the watcher; each replaces lu and emits
  // "launcher:update" (the second once per published version).
  void checkPackagedUpdate();
  void checkSelfUpdateWaiting(const Context& ctx);
  std::chrono::milliseconds launcherCheckInterval{std::chrono::minutes(30)};

  // The start-of-run work: launcher self-update and legacy migration. Each gives true when it handed over to another process.
  Result<bool> SelfUpdate(const Context& ctx);
  Result<bool> MigrateLegacy(const Context& ctx);

  // The engine and the background watcher (for tests).
  app::App& engine() { return *eng_; }
  app::Watcher* watcher() { return watcher_.get(); }
  accounts::Accounts& accounts() { return *accts_; }

  // --- Play flows (internal; public for tests).
  // Plays one saved account: prepare, sign in with the stored password, launch.
  std::string playSavedAccount(const std::string& name);
  // Plays each account in order with delay between starts; stops when sleep
  // reports that the window went away.
  static std::vector<PlayResult> playSequence(const std::vector<std::string>& accounts,
                                              std::chrono::milliseconds delay,
                                              const std::function<bool(std::chrono::milliseconds)>& sleep,
                                              const std::function<std::string(const std::string&)>& play,
                                              const std::function<void(const PlayResult&)>& onResult);
  // A running client's account equals name (trimmed, letter case ignored).
  bool inGame(const std::string& name);
  // Takes the pending play of key and releases its slot.
  void dropPending(const std::string& key);
  // Takes the pending play of key out of pending (none: nothing waits).
  std::optional<pendingPlay> takePending(const std::string& key);
  // Takes the release step of a client out of cleanup and runs it, once.
  void runCleanup(int64_t clientID);
  // The player's sentence for a refused reservation or start.
  static std::string playRefusal(const Error& err, const std::string& account);
  // The registry's callbacks.
  void clientExited(const app::RunningClient& client, const std::optional<Error>& err);
  void clientsChanged();
  // Asks the player to install Rosetta when err says it is missing.
  void flagRosetta(const std::optional<Error>& err);
  // The replaceable operation that plays one saved account (playSavedAccount
  // by default) and the pause between the accounts of PlayAll.
  std::function<std::string(const std::string&)> playOne;
  std::chrono::milliseconds playAllDelay{3000};
  // Whether an account of that key waits for Launch.
  bool hasPending(const std::string& key);
  // Empty when maintenance of the game folder may start, else the reason.
  std::string maintenanceBlocked();
  // Shrinks the game's resolution to the primary screen when it does not fit
  // (after every successful update or verify run).
  void fitResolution();

 private:
  App() = default;
  // The window context, or none before Startup.
  std::optional<WindowContext> windowCtx() const;
  // A context for one bound call: the window's, with a deadline.
  CancelContext callContext(std::chrono::milliseconds limit) const;
  void startBackground(const Context& ctx);
  // Starts the task that calls checkSelfUpdateWaiting every
  // launcherCheckInterval until ctx ends.
  void startLauncherChecks(const Context& ctx);
  // An update (full = false) or verify run; empty on success, else the text
  // to show.
  std::string runUpdate(bool full);
  // The first primary screen of the window, when there is a window.
  std::optional<Screen> primaryScreen() const;
  // Sends a background install's progress report to the page.
  void emitProgress(const UpdateState& state);
  // The watcher's change callback: a debug line and the "bgupdate:state" event.
  void bgChanged(const BGStatus& status);

  config::Environment env_;

  mutable std::mutex ctxMu_;
  std::optional<WindowContext> ctx_;  // guarded by ctxMu_; set by Startup, cleared by Shutdown

  std::mutex luMu_;
  LauncherUpdate lu_;  // guarded by luMu_

  std::atomic<int32_t> busy_{0};

  // Signed-in accounts waiting for Launch (by account key) and one release
  // step per running client (by client id).
  std::mutex pendMu_;
  std::map<std::string, pendingPlay> pending_;         // guarded by pendMu_
  std::map<int64_t, std::function<void()>> cleanup_;  // guarded by pendMu_
  std::atomic<bool> playingAll_{false};

  std::unique_ptr<accounts::Accounts> accts_;

  bool secondary_ = false;

  std::unique_ptr<app::App> eng_;
  std::unique_ptr<app::Watcher> watcher_;
  // The launcher-update tasks (the check at start, the 30-minute check and
  // the context that ends the latter with the App) and the restart's quit.
  std::optional<CancelContext> luCtx_;
  std::jthread luTask_, luTick_;
  std::mutex restartMu_;
  std::jthread restartTask_;  // guarded by restartMu_
  // The watcher's loop; ends when the window's context ends. Declared last so
  // that it is joined before the watcher goes.
  std::jthread bgTask_;
};

// The shell's client-configuration step at start: the engine's RefreshConfig
// under its own 5 s deadline, with the outcome in the debug log.
void refreshConfig(app::App& engine);

}  // namespace orvane::shell
