// Starting games: Launch of a signed-in account, saved-account play one at a
// time or all at once, the install of a waiting update before a start, and the
// registry's callbacks that turn client events into page events. The
// compatibility-runtime operations sit here too, since only a failed start
// asks for them.
#include <algorithm>

#include "app/runtime.h"
#include "core/debuglog.h"
#include "core/format.h"
#include "prefs/prefs.h"
#include "shell/app.h"
#include "shell/helpers.h"

namespace orvane::shell {

using namespace std::chrono_literals;

std::string App::Launch(std::string account) {
  // Taking the pending play removes it, so a second Launch for the same account answers "Please
  // sign in first." until a new sign-in.
  std::optional<pendingPlay> play = takePending(app::accountKey(account));
  if (!play) return "Please sign in first.";
  if (app::watcher::Patching(watcher_.get())) {
    // The session goes too: the next start signs in afresh.
    app::Release(play->slot);
    return "An update is being installed - Play is available again in a moment.";
  }

  dbg("launch: starting game for user=%q (server=%s, token redacted)", account, eng_->Config.GameServer);
  auto rc = eng_->Play(play->slot, play->sess);
  if (!rc) {
    dbg("launch: ERROR %v", rc.error());
    // Before the message is built, a missing compatibility runtime is announced to the page.
    flagRosetta(rc.error());
    // Only ErrAlreadyPlaying gets the friendly wording here; every other error is prefixed with
    // "Could not start the game: ".
    if (rc.error().Is(app::ErrAlreadyPlaying)) return playRefusal(rc.error(), account);
    return "Could not start the game: " + rc.error().message();
  }

  {
    std::lock_guard<std::mutex> l(pendMu_);
    // The release step is stored under the client ID before the registry is checked, so
    // clientExited can find it.
    cleanup_[rc->ID] = holdAwake();
  }
  // A client that ended before its release step was stored finds none in
  // clientExited; whoever takes the step runs it.
  const auto running = eng_->ClientRegistry.List();
  if (std::none_of(running.begin(), running.end(), [&](const auto& c) { return c.ID == rc->ID; })) {
    runCleanup(rc->ID);
  }
  Minimise();
  dbg("launch: game started for user=%q (client %d, pid %d); launcher minimised, %d client(s) running", rc->Account,
      rc->ID, rc->PID, eng_->ClientRegistry.Count());
  return "";
}

std::string App::playRefusal(const Error& err, const std::string& account) {
  // The name is trimmed, so " alice " reads "alice is already playing. ...".
  if (err.Is(app::ErrAlreadyPlaying)) {
    return std::string(TrimSpace(account)) + " is already playing. Pick another account to start a second game.";
  }
  if (err.Is(app::ErrClientRunning)) {
    return "The game is already running. Allow multiple game clients in Settings to start another.";
  }
  return err.message();
}

std::optional<pendingPlay> App::takePending(const std::string& key) {
  std::lock_guard<std::mutex> l(pendMu_);
  auto it = pending_.find(key);
  if (it == pending_.end()) return std::nullopt;
  // The play is moved out and erased under pendMu_, so only one caller gets a given play.
  pendingPlay play = std::move(it->second);
  pending_.erase(it);
  return play;
}

void App::dropPending(const std::string& key) {
  // Dropping releases the slot; a key with no pending play does nothing.
  if (auto play = takePending(key)) app::Release(play->slot);
}

void App::runCleanup(int64_t clientID) {
  std::function<void()> step;
  {
    std::lock_guard<std::mutex> l(pendMu_);
    // The step is taken and erased under the lock and run after it, so it runs at most once even
    // when Launch and clientExited both ask, and never while pendMu_ is held.
    if (auto it = cleanup_.find(clientID); it != cleanup_.end()) {
      step = std::move(it->second);
      cleanup_.erase(it);
    }
  }
  if (step) step();
}

bool App::inGame(const std::string& name) {
  const std::string key = app::accountKey(name);
  for (const auto& c : eng_->ClientRegistry.List()) {
    // Names match by accountKey, so spellings with the same key count as the same account.
    if (app::accountKey(c.Account) == key) return true;
  }
  return false;
}

std::string App::PlayAccount(std::string name) {
  if (!accts_->AccountsEnabled()) return accounts::ErrAccountsDisabled.message();
  // playOne, when set, replaces the saved-account path.
  return playOne ? playOne(name) : playSavedAccount(name);
}

std::string App::playSavedAccount(const std::string& name) {
  // A failed install before play is only logged; the game starts with the files it has.
  if (std::string m = PrepareForPlay(); !m.empty()) dbg("accounts: %s", m);

  const std::string key = app::accountKey(name);
  std::string entry;
  for (const auto& a : prefs::Accounts(env_)) {
    // entry keeps the saved spelling, which is then used for the keyring lookup, the sign-in and
    // Launch.
    if (app::accountKey(a) == key) {
      entry = a;
      break;
    }
  }
  if (entry.empty()) return std::string(TrimSpace(name)) + " is not a saved account.";

  const std::string password = accts_->loadPassword(env_, entry);
  // An empty password counts as none saved.
  if (password.empty()) {
    dbg("accounts: no password in the keyring for user=%q", entry);
    return "No saved password for " + entry + ". Sign in once with Remember me ticked.";
  }
  LoginResult r = Login(entry, password);
  if (!r.OK) return r.Message;
  // Launch only runs after Login reported OK.
  return Launch(entry);
}

std::vector<PlayResult> App::PlayAll() {
  // Each refusal is a single result with an empty account name.
  auto refusal = [](std::string message) { return std::vector<PlayResult>{PlayResult{"", false, std::move(message)}}; };
  if (!accts_->AccountsEnabled()) return refusal(accounts::ErrAccountsDisabled.message());
  if (prefs::Load().SingleClient) {
    return refusal("Allow multiple game clients in Settings to play every account at once.");
  }
  // exchange returns the old value, so a call made while another runs is refused; clear resets the
  // flag on every return.
  if (playingAll_.exchange(true)) return refusal("Play all is already starting your accounts.");
  struct clear {
    std::atomic<bool>& flag;
    ~clear() { flag.store(false); }
  } done{playingAll_};

  std::vector<std::string> accounts;
  for (auto& a : prefs::Accounts(env_)) {
    // Accounts that already have a running client are skipped.
    if (!inGame(a)) accounts.push_back(std::move(a));
  }
  dbg("accounts: play all - %d account(s) to start", static_cast<int64_t>(accounts.size()));

  auto w = windowCtx();
  // The sleep ends early when the window's context ends; without a window it sleeps plainly.
  auto sleep = sleepCtx(w ? &w->ctx : nullptr);
  auto play = [this](const std::string& a) { return playOne ? playOne(a) : playSavedAccount(a); };
  return playSequence(accounts, playAllDelay, sleep, play, [this](const PlayResult& r) {
    dbg("accounts: play all - user=%q ok=%v", r.Account, r.OK);
    emit("accounts:played", Json(r));
  });
}

std::vector<PlayResult> App::playSequence(const std::vector<std::string>& accounts, std::chrono::milliseconds delay,
                                          const std::function<bool(std::chrono::milliseconds)>& sleep,
                                          const std::function<std::string(const std::string&)>& play,
                                          const std::function<void(const PlayResult&)>& onResult) {
  std::vector<PlayResult> results;
  for (size_t i = 0; i < accounts.size(); i++) {
    // There is no wait before the first account; three accounts give play, wait, play, wait, play.
    // A sleep cut short stops the loop, and later accounts get no result.
    if (i > 0 && !sleep(delay)) break;
    std::string message = play(accounts[i]);
    // OK simply means an empty message.
    PlayResult r{accounts[i], message.empty(), std::move(message)};
    if (onResult) onResult(r);
    results.push_back(std::move(r));
  }
  return results;
}

std::string App::PrepareForPlay() {
  // secondary_ skips the install step entirely.
  if (secondary_) return "";
  auto w = windowCtx();
  const Context ctx = w ? w->ctx : Context::Background();
  // Settle runs under the window's context, falling back to the background one.
  if (auto st = app::watcher::Settle(watcher_.get(), ctx); !st) {
    dbg("bgupdate: install before Play failed: %v", st.error());
    return "The update could not be installed - starting the game you have. (" + st.error().message() + ")";
  }
  return "";
}

std::vector<RunningClient> App::RunningClients() { return eng_->ClientRegistry.List(); }

void App::clientExited(const app::RunningClient& client, const std::optional<Error>& err) {
  // The release step runs first, even when no window remains.
  runCleanup(client.ID);

  const int left = eng_->ClientRegistry.Count();
  dbg("launch: game for user=%q exited (client %d, err=%s), %d still running", client.Account, client.ID,
      err ? err->message() : std::string("<nil>"), left);
  auto w = windowCtx();
  if (!w) return;
  // The launcher comes back only when the last client has exited.
  if (left == 0) w->window->Show();
  const auto played = std::chrono::system_clock::now() - client.Started;
  GameExit e;
  e.Account = client.Account;
  // Minutes are rounded down and clamped at zero: 90 s gives 1, and a clock that went backwards
  // gives 0.
  e.Minutes = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::minutes>(played).count());
  e.Left = left;
  emit("game:exited", Json(e));
}

void App::clientsChanged() {
  // The watcher is kicked on every change, before the window check.
  app::watcher::Kick(watcher_.get());
  if (!windowCtx()) return;
  emit("clients:changed", app::ToJSON(eng_->ClientRegistry.List()));
}

void App::flagRosetta(const std::optional<Error>& err) {
  if (!app::NeedsRosetta(err)) return;
  dbg("rosetta: not installed - asking the player");
  emit("rosetta:needed", std::string(app::kRosettaCommand));
}

std::string App::RosettaCommand() { return app::kRosettaCommand; }

std::string App::InstallRosetta() {
  dbg("rosetta: install requested");
  // A 900 s (15 minute) deadline bounds the install.
  auto ctx = callContext(900s);
  auto st = app::installRosetta(ctx);
  if (st) {
    dbg("rosetta: installed");
    return "";
  }
  // A cancelled prompt answers "cancelled", distinct from "" for success and from an error
  // message.
  if (st.error().Is(app::ErrRosettaCancelled)) {
    dbg("rosetta: prompt cancelled");
    return "cancelled";
  }
  dbg("rosetta: install ERROR %v", st.error());
  return st.error().message();
}

}  // namespace orvane::shell
