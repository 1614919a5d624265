// Sign-in and remembered accounts: the shell's Login, which reserves a client
// slot and keeps the session for Launch, and the credential operations of the
// accounts package. Passwords are never logged.
#include "core/debuglog.h"
#include "core/format.h"
#include "prefs/prefs.h"
#include "shell/app.h"

namespace orvane::shell {

using namespace std::chrono_literals;

LoginResult App::Login(std::string name, std::string password) {
  // A second sign-in of the same account replaces the first.
  const std::string key = app::accountKey(name);
  dropPending(key);

  const prefs::Prefs p = prefs::Load();
  auto slot = eng_->ClientRegistry.Reserve(name, !p.SingleClient);
  if (!slot) {
    dbg("login: refused for user=%q: %v", name, slot.error());
    LoginResult r;
    r.Message = playRefusal(slot.error(), name);
    return r;
  }

  auto ctx = callContext(30s);
  dbg("login: user=%q (password not logged)", name);
  auto sess = eng_->Login(ctx, name, password);
  if (!sess) {
    app::Release(*slot);
    const bool bad = sess.error().Is(auth::ErrBadCredentials);
    dbg("login: FAILED: %v (badCreds=%v)", sess.error(), bad);
    LoginResult r;
    r.Message = auth::Message(sess.error());
    r.BadCredentials = bad;
    return r;
  }

  const int64_t authID = sess->AuthID;
  dbg("login: OK authId=%d (token %d chars)", authID, static_cast<int64_t>(sess->Token.size()));
  std::shared_ptr<app::Slot> replaced;
  {
    std::lock_guard<std::mutex> l(pendMu_);
    auto& entry = pending_[key];
    // A sign-in of the same account that finished meanwhile gives way.
    replaced = std::exchange(entry.slot, *slot);
    entry.sess = std::move(*sess);
  }
  app::Release(replaced);
  LoginResult r;
  r.OK = true;
  r.AuthID = authID;
  return r;
}

bool App::hasPending(const std::string& key) {
  std::lock_guard<std::mutex> l(pendMu_);
  return pending_.contains(key);
}

std::string App::SaveCreds(std::string name, std::string password) { return accts_->SaveCreds(name, password); }
SavedCreds App::LoadCreds() { return accts_->LoadCreds(); }
SavedCreds App::LoadAccount(std::string name) { return accts_->LoadAccount(name); }
std::vector<std::string> App::ForgetAccount(std::string name) { return accts_->ForgetAccount(name); }
std::string App::AddAccount(std::string name, std::string password) { return accts_->AddAccount(name, password); }
std::vector<AccountCard> App::AccountCards() { return accts_->AccountCards(); }
bool App::AccountsEnabled() { return accts_->AccountsEnabled(); }

}  // namespace orvane::shell
