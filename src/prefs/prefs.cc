#include "prefs/prefs.h"

#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "config/config.h"
#include "core/format.h"
#include "core/json.h"
#include "platform/fileinfo.h"
#include "platform/platform.h"
#include "prefs/prefs_internal.h"

namespace orvane::prefs {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFileName = "launcher.json";
constexpr std::string_view kTempPattern = "launcher.json.*.tmp";
constexpr int kRenameAttempts = 5;

// Guards every read and every read-change-write of the file in this process.
std::mutex& fileMu() {
  static std::mutex mu;
  return mu;
}

bool fileExists(const std::string& path) {
  std::error_code ec;
  return fs::status(path, ec).type() != fs::file_type::not_found;
}

// The record as questions see it: a file that cannot be read answers with the
// defaults.
Prefs load(const std::string& path) { return loadForChange(path, SaveOps{}).value_or(Prefs{}); }

// A change under the lock.
Status change(const std::function<void(Prefs&)>& apply) {
  std::lock_guard lock(fileMu());
  return update(Path(), apply, SaveOps{});
}

}  // namespace

std::string encode(const Prefs& p) {
  json::Ordered o = json::Ordered::object();
  o["environment"] = p.Environment.Normalize().str();
  if (!p.Remembered.empty()) o["remembered"] = p.Remembered;
  if (p.Migrated) o["migrated"] = true;
  if (p.SingleClient) o["singleClient"] = true;
  if (!p.Accounts.empty()) o["accounts"] = p.Accounts;
  if (!p.Optional.empty()) o["optional"] = p.Optional;
  if (p.DownloadLimit > 0) o["downloadLimit"] = p.DownloadLimit;
  return o.dump(2, ' ', false, json::Ordered::error_handler_t::replace) + "\n";
}

std::optional<Prefs> decode(std::string_view text) {
  auto doc = json::Parse(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  Prefs p;
  std::string env = p.Environment.str();
  if (!json::Get(*doc, "environment", env) || !json::Get(*doc, "remembered", p.Remembered) ||
      !json::Get(*doc, "migrated", p.Migrated) || !json::Get(*doc, "singleClient", p.SingleClient) ||
      !json::Get(*doc, "accounts", p.Accounts) || !json::Get(*doc, "optional", p.Optional)) {
    return std::nullopt;
  }
  p.Environment = config::Environment(env).Normalize();
  // Added later: a value this launcher cannot use is left out rather than
  // costing the other choices.
  if (auto it = doc->find("downloadLimit"); it != doc->end() && it->is_number_integer() && it->get<int64_t>() > 0) {
    p.DownloadLimit = it->get<int64_t>();
  }
  return p;
}

Result<Prefs> loadForChange(const std::string& path, const SaveOps& ops) {
  auto text = ops.read(path);
  if (!text) {
    // No file (or a file in the way of its folder): nothing to keep. Any other
    // failure leaves the player's choices unknown, and a change written now
    // would put the defaults in their place.
    if (!fileExists(path)) return Prefs{};
    return Fail(text.error());
  }
  return decode(*text).value_or(Prefs{});
}

Status update(const std::string& path, const std::function<void(Prefs&)>& change, const SaveOps& ops) {
  Prefs p = TRY(loadForChange(path, ops));
  change(p);
  return save(path, std::move(p), ops);
}

Status save(const std::string& path, Prefs p, const SaveOps& ops) {
  p.Environment = p.Environment.Normalize();
  // A first file never asks for a carry-over of old credentials.
  if (!fileExists(path)) p.Migrated = true;
  const std::string dir = fs::path(path).parent_path().string();
  TRY(MkdirAll(dir));
  const std::string data = encode(p);

  auto sleep = ops.sleep ? ops.sleep : [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  // The file is only ever replaced whole: a torn file would read as the
  // defaults and lose every choice at the next change.
  TempFile temp = TRY(ops.createTemp(dir, kTempPattern));
  Status st = temp.Write(data);
  if (st) st = platform::SyncFile(temp.file(), temp.path());
  if (st) st = temp.Close();
  if (st) st = temp.Chmod(kFilePerms);
  if (!st) {
    temp.Remove();
    return st;
  }
  // Another program (a virus scanner) may hold the file for a moment.
  for (int attempt = 1;; ++attempt) {
    st = ops.rename(temp, path);
    if (st) break;
    if (attempt == kRenameAttempts) {
      temp.Remove();
      return st;
    }
    sleep(std::chrono::milliseconds(20 * attempt));
  }
  // The rename is done; making it durable is the file system's care when
  // the folder cannot be synced.
  (void)platform::SyncDir(dir);
  return {};
}

bool isDev(const std::string& exeDir) {
  static const char* const kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  const std::string v = platform::Getenv("ORVANE_DEV");
  for (const char* t : kTrue) {
    if (v == t) return true;
  }
  return fileExists((fs::path(exeDir) / ".orvane-dev").string());
}

std::string Path() {
  if (auto dir = platform::ConfigDir(); dir && !dir->empty()) {
    return (fs::path(*dir) / "VeskOrvane" / kFileName).string();
  }
  return (fs::path(config::ExeDir()) / kFileName).string();
}

Prefs Load() {
  std::lock_guard lock(fileMu());
  return load(Path());
}

bool IsDev() { return isDev(config::ExeDir()); }

config::Environment EffectiveEnvironment() {
  const config::Environment env = Load().Environment.Normalize();
  if (env == config::kProduction || env == config::kStaging) return env;
  if (IsDev()) return env;
  return config::kProduction;
}

bool PackEnabled(const std::string& id) {
  const Prefs p = Load();
  auto it = p.Optional.find(id);
  return it != p.Optional.end() && it->second;
}

std::vector<std::string> Accounts(const config::Environment& env) {
  Prefs p = Load();
  auto it = p.Accounts.find(env.Normalize().str());
  if (it == p.Accounts.end()) return {};
  return std::move(it->second);
}

bool HasSavedCreds(const config::Environment& env) {
  std::lock_guard lock(fileMu());
  const std::string path = Path();
  const Prefs p = load(path);
  if (auto it = p.Remembered.find(env.Normalize().str()); it != p.Remembered.end() && it->second) return true;
  return !p.Migrated && fileExists(path);
}

Status SetEnvironment(const config::Environment& env) {
  return change([&](Prefs& p) { p.Environment = env; });
}

Status SetMultiClient(bool on) {
  return change([&](Prefs& p) { p.SingleClient = !on; });
}

Status SetPackEnabled(const std::string& id, bool on) {
  return change([&](Prefs& p) {
    if (on) {
      p.Optional[id] = true;
    } else {
      p.Optional.erase(id);
    }
  });
}

int64_t DownloadLimit() { return Load().DownloadLimit; }

Status SetDownloadLimit(int64_t bytesPerSecond) {
  if (bytesPerSecond < 0) return Fail(Errorf("invalid download limit %d: it cannot be negative", bytesPerSecond));
  return change([&](Prefs& p) { p.DownloadLimit = bytesPerSecond; });
}

Status RememberAccount(const config::Environment& env, const std::string& name) {
  const std::string trimmed(TrimSpace(name));
  if (trimmed.empty()) return {};
  return change([&](Prefs& p) {
    std::vector<std::string>& list = p.Accounts[env.Normalize().str()];
    std::vector<std::string> next{trimmed};
    for (std::string& old : list) {
      if (!sameAccount(old, trimmed)) next.push_back(std::move(old));
    }
    list = std::move(next);
  });
}

Status ForgetAccount(const config::Environment& env, const std::string& name) {
  return change([&](Prefs& p) {
    const std::string key = env.Normalize().str();
    auto it = p.Accounts.find(key);
    if (it == p.Accounts.end()) return;
    std::erase_if(it->second, [&](const std::string& old) { return sameAccount(old, name); });
    if (it->second.empty()) p.Accounts.erase(it);
  });
}

Status SetSavedCreds(const config::Environment& env, bool on) {
  return change([&](Prefs& p) {
    p.Migrated = true;
    if (on) {
      p.Remembered[env.Normalize().str()] = true;
    } else {
      p.Remembered.erase(env.Normalize().str());
    }
  });
}

Status MarkMigrated(const config::Environment& env, bool found) {
  return change([&](Prefs& p) {
    p.Migrated = true;
    if (found) p.Remembered[env.Normalize().str()] = true;
  });
}

std::string AccountKey(std::string_view name) { return ToLowerUnicode(TrimSpace(name)); }

bool sameAccount(std::string_view a, std::string_view b) { return EqualFold(TrimSpace(a), TrimSpace(b)); }

}  // namespace orvane::prefs
