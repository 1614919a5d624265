// The launcher's per-user choices in one small JSON file, "launcher.json": the
// environment for the next start, remembered accounts and saved-password flags
// per environment, the carry-over flag of the older login format, the
// multi-client switch and the enabled optional packs. There is no cache: every
// question reads the file and every change rewrites it whole, under one
// process-wide lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "config/environment.h"
#include "core/error.h"

namespace orvane::prefs {

struct Prefs {
  config::Environment Environment = config::kProduction;
  std::map<std::string, bool> Remembered;                    // environment -> saved passwords exist
  bool Migrated = false;                                     // old single-login credentials carried over
  bool SingleClient = false;                                 // "Allow multiple game clients" switched off
  std::map<std::string, std::vector<std::string>> Accounts;  // environment -> names, newest first
  std::map<std::string, bool> Optional;                      // pack ID -> switched on
  int64_t DownloadLimit = 0;                                 // bytes per second for game downloads; 0: none

  friend bool operator==(const Prefs&, const Prefs&) = default;
};

// The file: <settings folder>/VeskOrvane/launcher.json, or launcher.json beside
// the launcher when the system gives no settings folder.
std::string Path();

// The stored record, or the defaults when the file is missing, unreadable or
// not a preferences object (questions only: a change never writes the
// defaults over a file it could not read).
Prefs Load();

// The stored environment when it is "production" or "staging", or "dev" on a
// development install; otherwise "production".
config::Environment EffectiveEnvironment();
// Whether the optional pack is switched on.
bool PackEnabled(const std::string& id);
// The download limit in bytes per second; 0 when none is set.
int64_t DownloadLimit();
// The remembered account names of env, newest first.
std::vector<std::string> Accounts(const config::Environment& env);
// Saved passwords exist for env, or the older single-login format may still
// hold some (not yet carried over, and a file exists).
bool HasSavedCreds(const config::Environment& env);
// A development install: ORVANE_DEV holds a true boolean text, or an entry
// ".orvane-dev" exists beside the launcher. Reads no preferences.
bool IsDev();

// Changes: each reads the record, applies the change and rewrites the file
// whole (a temporary file renamed over it), giving the error of either. A file
// that exists but cannot be read fails the change and is left as it is; a
// failed write leaves the previous file.
Status SetEnvironment(const config::Environment& env);
Status SetMultiClient(bool on);
Status SetPackEnabled(const std::string& id, bool on);
// 0 removes the limit; a negative value is an error and nothing is stored.
Status SetDownloadLimit(int64_t bytesPerSecond);
// Puts name (trimmed) first in env's list, dropping other spellings of the same
// account. A blank name changes nothing.
Status RememberAccount(const config::Environment& env, const std::string& name);
// Removes every spelling of the account from env's list.
Status ForgetAccount(const config::Environment& env, const std::string& name);
Status SetSavedCreds(const config::Environment& env, bool on);
Status MarkMigrated(const config::Environment& env, bool found);

// The same account: equal after trimming, without regard to letter case
// (Unicode case folding).
bool sameAccount(std::string_view a, std::string_view b);
// The identity of an account everywhere (client registry, pending plays, saved
// passwords): the name trimmed of surrounding white space and lower-cased.
std::string AccountKey(std::string_view name);

}  // namespace orvane::prefs
