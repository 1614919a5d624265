// Remembered accounts: one password per account and environment in the
// credential store (service "VeskOrvane", "VeskOrvane (staging)" or
// "VeskOrvane (dev)", user "password:" + account key), the list of names in the
// preferences, and the carry-over of the older single saved login ("username"
// and "password" entries). Passwords are written to the credential store and
// nowhere else; log lines never carry one.
//
// The shell's bound operations SaveCreds, LoadCreds, LoadAccount,
// ForgetAccount, AddAccount, AccountCards and AccountsEnabled are the methods
// of Accounts. Every store call runs through withDeadline and outside any lock.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounts/keystore.h"
#include "config/environment.h"
#include "core/error.h"

namespace orvane::accounts {

// "the Accounts view is not enabled on this install".
extern const Error ErrAccountsDisabled;

// The store's service name of an environment (normalised first).
std::string serviceName(const config::Environment& env);
// The account name trimmed of surrounding white space and lower-cased.
std::string accountKey(std::string_view name);
// "password:" + accountKey(name).
std::string passwordKey(std::string_view name);

// What the sign-in form is filled with. JSON: "username", "password",
// "accounts" (null when none).
struct SavedCreds {
  std::string Username;
  std::string Password;
  std::vector<std::string> Accounts;
  friend bool operator==(const SavedCreds&, const SavedCreds&) = default;
};
nlohmann::json ToJSON(const SavedCreds& c);

// One remembered account of the accounts view. JSON: "name", "env".
struct AccountCard {
  std::string Name;
  std::string Env;
  friend bool operator==(const AccountCard&, const AccountCard&) = default;
};
nlohmann::json ToJSON(const AccountCard& c);

class Accounts {
 public:
  // The replaceable actions.
  // (env, name, password) -> the store's error. Default: Set of the store.
  using PasswordWriter =
      std::function<Status(const config::Environment&, const std::string&, const std::string&)>;
  // (name, password) -> the login's error, nullopt when it succeeded.
  using LoginCheck = std::function<std::optional<Error>(const std::string&, const std::string&)>;

  // env: the environment in effect; keys: the credential store; check: the
  // shell's login check (the engine's Login under a 30 s deadline).
  Accounts(config::Environment env, std::shared_ptr<keyStore> keys, LoginCheck check);

  // Replaces the password writer (empty: the store's Set).
  void setPasswordWriter(PasswordWriter w) { writer_ = std::move(w); }
  void setAccountsEnabled(std::function<bool()> f) { enabled_ = std::move(f); }
  void setDeadline(std::chrono::milliseconds d) { deadline_ = d; }

  // Bound operations. Messages are empty on success.
  std::string SaveCreds(const std::string& name, const std::string& password);
  SavedCreds LoadCreds();
  SavedCreds LoadAccount(const std::string& name);
  std::vector<std::string> ForgetAccount(const std::string& name);
  std::string AddAccount(const std::string& name, const std::string& password);
  std::vector<AccountCard> AccountCards();
  bool AccountsEnabled();

  // The saved password of name in env; empty on any error (timeout included).
  std::string loadPassword(const config::Environment& env, const std::string& name);
  // The older single login of env: (user, password), both empty when "username"
  // is empty or unreadable.
  std::pair<std::string, std::string> loadLegacyCreds(const config::Environment& env);
  // Removes the account's password and, when the older "username" names it,
  // the older pair. Errors are ignored.
  void clearAccount(const config::Environment& env, const std::string& name);
  // The default password writer.
  Status writePassword(const config::Environment& env, const std::string& name, const std::string& password);

  const config::Environment& env() const { return env_; }

 private:
  Result<std::string> get(const std::string& service, const std::string& user);
  Status set(const std::string& service, const std::string& user, const std::string& secret);
  Status del(const std::string& service, const std::string& user);
  Status write(const config::Environment& env, const std::string& name, const std::string& password);

  config::Environment env_;
  std::shared_ptr<keyStore> keys_;
  LoginCheck check_;
  PasswordWriter writer_;
  std::function<bool()> enabled_;
  std::chrono::milliseconds deadline_ = kKeyringDeadline;
};

}  // namespace orvane::accounts
