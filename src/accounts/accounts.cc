/*
 * Keeps remembered logins for one environment. Passwords go to the credential store through get,
 * set and del, each run under withDeadline with the object's deadline. The account names and the
 * saved-login marker go to the preferences. SaveCreds writes the password before touching the
 * preferences, so a store failure leaves nothing remembered. When the marker is set but the list
 * is empty, LoadCreds carries the older single "username"/"password" pair over into the
 * per-account form. The password writer, login check and enabled test are replaceable functions
 * held by the object.
 */
#include "accounts/accounts.h"

#include "auth/auth.h"
#include "core/debuglog.h"
#include "core/format.h"
#include "prefs/prefs.h"

namespace orvane::accounts {

const Error ErrAccountsDisabled = Error::New("the Accounts view is not enabled on this install");

// Anything not normalised to staging or dev gets the production name; the tests show "Staging"
// ending as plain "VeskOrvane".
std::string serviceName(const config::Environment& env) {
  const config::Environment e = env.Normalize();
  if (e == config::kStaging) return "VeskOrvane (staging)";
  if (e == config::kDev) return "VeskOrvane (dev)";
  return "VeskOrvane";
}

std::string accountKey(std::string_view name) { return prefs::AccountKey(name); }

std::string passwordKey(std::string_view name) { return "password:" + accountKey(name); }

nlohmann::json ToJSON(const SavedCreds& c) {
  nlohmann::json j = nlohmann::json::object();
  j["username"] = c.Username;
  j["password"] = c.Password;
  // An empty list becomes JSON null rather than [].
  j["accounts"] = c.Accounts.empty() ? nlohmann::json(nullptr) : nlohmann::json(c.Accounts);
  return j;
}

nlohmann::json ToJSON(const AccountCard& c) { return {{"name", c.Name}, {"env", c.Env}}; }

Accounts::Accounts(config::Environment env, std::shared_ptr<keyStore> keys, LoginCheck check)
    : env_(std::move(env)), keys_(std::move(keys)), check_(std::move(check)) {
  // The view is on unless setAccountsEnabled replaces this.
  enabled_ = [] { return true; };
}

Status Accounts::write(const config::Environment& env, const std::string& name, const std::string& password) {
  // An empty writer_ falls back to the store's own Set.
  return writer_ ? writer_(env, name, password) : writePassword(env, name, password);
}

Result<std::string> Accounts::get(const std::string& service, const std::string& user) {
  auto keys = keys_;
  // The lambda copies the shared store pointer and the strings, so it needs nothing from this
  // object or from the caller's arguments.
  return withDeadline([keys, service, user] { return keys->Get(service, user); }, deadline_);
}

Status Accounts::set(const std::string& service, const std::string& user, const std::string& secret) {
  auto keys = keys_;
  auto r = withDeadline(
      [keys, service, user, secret]() -> Result<std::string> {
        // Set's Status is turned into an empty string result, so the call has the same
        // Result<std::string> shape as get's.
        TRY(keys->Set(service, user, secret));
        return std::string();
      },
      deadline_);
  if (!r) return Fail(r.error());
  return {};
}

Status Accounts::del(const std::string& service, const std::string& user) {
  auto keys = keys_;
  auto r = withDeadline(
      [keys, service, user]() -> Result<std::string> {
        TRY(keys->Delete(service, user));
        return std::string();
      },
      deadline_);
  if (!r) return Fail(r.error());
  return {};
}

Status Accounts::writePassword(const config::Environment& env, const std::string& name,
                               const std::string& password) {
  return set(serviceName(env), passwordKey(name), password);
}

std::string Accounts::loadPassword(const config::Environment& env, const std::string& name) {
  auto r = get(serviceName(env), passwordKey(name));
  // A missing entry, a store error and a timeout all give an empty password.
  return r ? *r : "";
}

std::pair<std::string, std::string> Accounts::loadLegacyCreds(const config::Environment& env) {
  const std::string service = serviceName(env);
  auto user = get(service, "username");
  // Without a name, the older password is never read.
  if (!user || user->empty()) return {};
  auto pw = get(service, "password");
  return {*user, pw ? *pw : ""};
}

void Accounts::clearAccount(const config::Environment& env, const std::string& name) {
  const std::string service = serviceName(env);
  (void)del(service, passwordKey(name));
  auto user = get(service, "username");
  // The older pair is removed only when its name matches this account trimmed and without case; "
  // Alice" matches "ALICE ".
  if (user && !user->empty() && EqualFold(TrimSpace(*user), TrimSpace(name))) {
    (void)del(service, "username");
    (void)del(service, "password");
  }
}

std::string Accounts::SaveCreds(const std::string& name, const std::string& password) {
  auto failed = [](const Error& e) { return "Signed in, but your login could not be saved: " + e.message(); };
  // Stops at the first failure, so a refused password leaves the list and the marker untouched.
  if (auto st = write(env_, name, password); !st) {
    dbg("creds: save failed: %v", st.error());
    return failed(st.error());
  }
  if (auto st = prefs::RememberAccount(env_, name); !st) {
    dbg("creds: account list save failed: %v", st.error());
    return failed(st.error());
  }
  if (auto st = prefs::SetSavedCreds(env_, true); !st) {
    dbg("creds: marker save failed: %v", st.error());
    return failed(st.error());
  }
  return "";
}

SavedCreds Accounts::LoadCreds() {
  // Without the marker, the store is not asked at all.
  if (!prefs::HasSavedCreds(env_)) return {};
  std::vector<std::string> accounts = prefs::Accounts(env_);
  if (accounts.empty()) {
    auto [user, pw] = loadLegacyCreds(env_);
    // A carry-over needs both a name and a password.
    if (!user.empty() && !pw.empty()) {
      if (auto st = write(env_, user, pw); !st) {
        dbg("creds: carrying the saved login over failed: %v", st.error());
        // Returns the older pair with no list and skips MarkMigrated, so the next start tries
        // again.
        return {user, pw, {}};
      }
      (void)prefs::RememberAccount(env_, user);
      accounts = {user};
    }
    // The migration is marked even when nothing was carried; the second argument tells whether an
    // older name existed.
    if (auto st = prefs::MarkMigrated(env_, !user.empty()); !st) {
      dbg("creds: marking migration failed: %v", st.error());
    }
  }
  if (accounts.empty()) return {};
  // The first remembered name prefills the form.
  std::string password = loadPassword(env_, accounts.front());
  dbg("creds: %d saved account(s), prefilling %q (password %s)", accounts.size(), accounts.front(),
      password.empty() ? "absent" : "present");
  return {accounts.front(), std::move(password), std::move(accounts)};
}

SavedCreds Accounts::LoadAccount(const std::string& name) {
  std::vector<std::string> accounts = prefs::Accounts(env_);
  for (const auto& a : accounts) {
    // The name given is trimmed and matched without case; the answer carries the stored spelling.
    if (EqualFold(a, TrimSpace(name))) return {a, loadPassword(env_, a), accounts};
  }
  return {"", "", accounts};
}

std::vector<std::string> Accounts::ForgetAccount(const std::string& name) {
  // Store entries go before the name leaves the list; when no name remains, the saved-login marker
  // is cleared too.
  clearAccount(env_, name);
  if (auto st = prefs::ForgetAccount(env_, name); !st) {
    dbg("creds: forgetting %q failed: %v", name, st.error());
  }
  std::vector<std::string> remaining = prefs::Accounts(env_);
  if (remaining.empty()) {
    if (auto st = prefs::SetSavedCreds(env_, false); !st) dbg("creds: marker clear failed: %v", st.error());
  }
  return remaining;
}

std::string Accounts::AddAccount(const std::string& rawName, const std::string& password) {
  if (!AccountsEnabled()) return ErrAccountsDisabled.message();
  std::string name(TrimSpace(rawName));
  // Only this emptiness test trims the password; the password that is checked and saved keeps its
  // spaces.
  if (name.empty() || TrimSpace(password).empty()) return "Enter the account name and its password.";
  // Without a login check, every pair is accepted.
  std::optional<Error> err = check_ ? check_(name, password) : std::nullopt;
  if (err) {
    dbg("accounts: add user=%q refused: %v (password not logged)", name, *err);
    // The login's error reaches the player through auth::Message; the log line above names the
    // user only.
    return auth::Message(*err);
  }
  if (std::string msg = SaveCreds(name, password); !msg.empty()) return msg;
  dbg("accounts: added user=%q", name);
  return "";
}

std::vector<AccountCard> Accounts::AccountCards() {
  std::vector<AccountCard> out;
  if (!AccountsEnabled()) return out;
  // Each card carries the normalised environment name, such as "staging".
  const std::string env = env_.Normalize().str();
  for (auto& a : prefs::Accounts(env_)) out.push_back({std::move(a), env});
  return out;
}

// An empty enabled function counts as off.
bool Accounts::AccountsEnabled() { return enabled_ && enabled_(); }

}  // namespace orvane::accounts
