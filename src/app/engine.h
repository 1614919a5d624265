// The engine object: the one object through which the shell reaches the
// launcher's functions. This file holds the object itself, its two HTTP
// clients, the two ways of reading the published manifest (the robust fetch
// with its cached copy, and the cheap version probe), and the first-install
// archive bootstrap.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/clients.h"
#include "app/launch.h"
#include "app/packs.h"
#include "app/update_state.h"
#include "app/watcher.h"
#include "auth/auth.h"
#include "config/config.h"
#include "core/context.h"
#include "core/error.h"
#include "core/format.h"
#include "manifest/cache.h"
#include "manifest/manifest.h"
#include "net/client.h"

namespace orvane::app {

// "cached manifest unusable": the server confirmed the cached copy, which no
// longer parses.
extern const Error errCachedManifestUnusable;
// "manifest download stalled": 15 s without a byte of the manifest.
extern const Error errManifestStalled;
// "file not on the server" (raised by patch application).
extern const Error& errNotOnServer;

// The update run's error when a listed file is still missing on the server
// after the manifest was fetched anew. Unwraps to Cause.
struct ErrPublishing : ErrorRecord {
  explicit ErrPublishing(Error cause) : Cause(std::move(cause)) {}
  Error Cause;
  std::string Message() const override {
    return "The game files are being updated on the server right now. Please try again in a minute.";
  }
  const Error* Unwrap() const override { return &Cause; }
};

// Facts of the last fetched manifest that a launch needs.
struct clientFacts {
  int64_t Version = 0;
  std::string ClientSHA;
  std::string WineDLLOverrides;
  std::vector<manifest::Pack> Packs;
};

// What the last successful probe saw.
struct probeState {
  std::string etag;     // empty: none
  int64_t version = 0;  // 0: none yet
};

// The cached-manifest file: "manifest-<16 hex>.cache", holding the entity tag,
// a line feed, and the document as received.
class manifestCache {
 public:
  explicit manifestCache(std::string p) : path(std::move(p)) {}
  std::string path;
  // (tag, document), or nothing when the file is unreadable or has no tag.
  std::optional<std::pair<std::string, std::string>> load() const;
  // Replaces the file; does nothing for an empty tag or one holding a CR or LF.
  // Failures are silent and leave the previous file.
  void store(const std::string& etag, std::string_view document) const;
  void drop() const;
};

// The user's cache folder joined with "VeskOrvane"; empty when unknown.
std::string defaultManifestCacheDir();

class App {
 public:
  // A new engine for cfg: the API client (60 s per request), the download
  // client (30 s response headers, 90 s idle, 15 s connect and TLS, 60 s
  // without a byte is a stall), the default manifest cache folder, the
  // player's pack choices from the preferences.
  static std::unique_ptr<App> New(const config::Config& cfg);

  config::Config Config;
  std::unique_ptr<net::Client> Client;
  std::unique_ptr<net::Client> Download;
  std::function<void(const std::string&)> OnNote;
  std::string ManifestCacheDir;
  std::function<bool(const std::string&)> PackEnabled;

  // The running game clients and the accounts whose start is under way, for
  // the life of the process.
  Clients clients;
  // The login service (Config.AuthURL over the API client).
  auth::Modern authn;
  // Starts game clients one at a time from the last manifest's facts.
  std::unique_ptr<Launcher> launcher;

  // Signs the account in (the plain-launch short cut included); the caller's
  // context carries the deadline.
  Result<auth::Session> Login(const Context& ctx, const std::string& name, const std::string& password);
  // Starts the client for slot's account with session and registers it; the
  // slot is released on any error.
  Result<RunningClient> Play(const std::shared_ptr<Slot>& slot, const auth::Session& session);
  // The launch facts of the last fetched manifest (zero before the first).
  LaunchFacts launchFacts() const;

  // Facts of the last fetched manifest; replaced as a whole.
  std::atomic<std::shared_ptr<const clientFacts>> client;

  // Time without a byte after which a manifest transfer is abandoned.
  std::chrono::milliseconds manifestStall{15000};
  // Deadline of all attempts of a manifest fetch, and of a probe.
  std::chrono::milliseconds manifestDeadline{600000};

  Result<manifest::Manifest> Manifest(const Context& ctx) { return fetchManifest(ctx); }
  Result<manifest::Manifest> fetchManifest(const Context& ctx);
  Result<manifest::Manifest> fetchManifestOnce(const Context& ctx, const std::optional<app::manifestCache>& cache);
  // The published game version.
  Result<int64_t> PublishedVersion(const Context& ctx);
  void setProbe(const std::string& etag, int64_t version);
  probeState probeSnapshot();
  std::optional<app::manifestCache> manifestCache() const;

  // First install from the manifest's archive; never fails the run.
  void bootstrap(const Context& ctx, const manifest::Manifest& m, const ProgressFunc& progress);
  void bootstrapStream(const Context& ctx, const manifest::Archive& archive, const ProgressFunc& progress);
  void bootstrapParts(const Context& ctx, const manifest::Manifest& m, const ProgressFunc& progress);
  Status downloadPartRetrying(const Context& ctx, const std::string& url, const std::string& sha, int64_t size,
                              std::atomic<int64_t>& counter, const std::string& path);
  Status downloadPart(const Context& ctx, const std::string& url, const std::string& sha,
                      std::atomic<int64_t>& counter, const std::string& path, int64_t* added = nullptr);
  // ---- update and verify run

  // Brings the game folder to the published version, trusting the file-hash
  // cache; gives the version installed. progress may be empty.
  Result<int64_t> Update(const Context& ctx, const ProgressFunc& progress);
  // The same with an empty cache, so that every file is read.
  Result<int64_t> Verify(const Context& ctx, const ProgressFunc& progress);
  // One run, with one more attempt after a file the server does not have
  // (ErrPublishing when it is missing again).
  Result<int64_t> update(const Context& ctx, const ProgressFunc& progress, manifest::Cache* cache);
  Result<int64_t> updateOnce(const Context& ctx, const ProgressFunc& progress, manifest::Cache* cache);
  // Sets CVERSION of the game's version record to version: always, or only
  // when the record holds another value (or none).
  Status recordVersion(int64_t version, bool always = false);
  // Stores the launch facts of m (nothing for a null m).
  void noteManifest(const manifest::Manifest* m);
  // The end step of a legacy-folder migration; nothing to do yet.
  void finishLegacyMigration(const Context& ctx, const ProgressFunc& progress);
  // Told the entries an update run is about to install (after the diff),
  // before the first is installed; for progress displays that count bytes.
  std::function<void(const std::vector<manifest::Entry>&)> OnInstallPlan;
  // Pause before the second attempt of a run that met a missing file.
  std::chrono::milliseconds publishRetryWait{3000};

  // ---- optional packs

  // The packs of the manifest fetched last in this process, in manifest
  // order, with the player's choice; empty before the first fetch.
  std::vector<PackInfo> OptionalPacks() const;
  // PackEnabled(id) when set, otherwise false.
  bool packEnabled(const std::string& id) const;
  // Removes the files of switched-off packs (skipping protected paths, kept
  // names, missing files and folders), forgets them in cache, removes the
  // folders that became empty; gives the number of files removed.
  int removeDisabledPacks(const manifest::Manifest& m, manifest::Cache* cache);
  // Called after the player's choice for pack id was stored. Nothing needs
  // doing here yet.
  void PackSwitched(const std::string& id, bool on);

  // ---- background watcher

  // A watcher whose Probe is PublishedVersion, whose Apply is Update with
  // onProgress, whose GameRunning is clientRunning, with Interval from
  // BackgroundUpdateInterval() and OnChange = onChange.
  std::unique_ptr<Watcher> NewWatcher(ProgressFunc onProgress, std::function<void(const BGStatus&)> onChange);
  // Whether a game client runs: a client of the registry runs or holds a
  // slot, or a process of the client executable (Config.ClientExe, else
  // "Client.exe") runs from the game folder. Replaceable.
  std::function<bool()> GameRunning;
  bool clientProcessRunning() const;

  template <class... A>
  void noteBootstrap(std::string_view format, const A&... args) {
    if (OnNote) OnNote(Sprintf(format, args...));
  }

 private:
  std::mutex probeMu;
  probeState probe;  // guarded by probeMu
};

// entries without those the launcher never installs over: protected paths and
// the legacy launcher's "Launcher.exe" and "LUpdater.exe" (letter case ignored).
std::vector<manifest::Entry> withoutOwnFiles(const std::vector<manifest::Entry>& entries);

// True when gameDir holds a "Client.exe" that is a file of at least one byte.
bool installed(const std::string& gameDir);
// Removes every folder directly in gameDir whose name begins with ".dl-".
void removeStaleDownloads(const std::string& gameDir);

// Counts what passes through and reports (read, total) at most every 200 ms,
// and always on the first read and on an error or the end.
class progressReader {
 public:
  using Reader = std::function<Result<size_t>(std::span<char>)>;
  progressReader(Reader r, int64_t total, std::function<void(int64_t, int64_t)> onProgress)
      : r(std::move(r)), total(total), onProgress(std::move(onProgress)) {}
  Result<size_t> Read(std::span<char> buf);

  Reader r;
  int64_t read = 0;
  int64_t total = 0;
  std::optional<std::chrono::steady_clock::time_point> last;
  std::function<void(int64_t, int64_t)> onProgress;
};

}  // namespace orvane::app
