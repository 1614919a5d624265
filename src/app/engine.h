// The engine object: the one object through which the shell and the command
// line reach the launcher's functions. It owns the two HTTP clients, the
// manifest source, the client registry and the launcher, and keeps the facts
// of the last manifest read; the update run (update_run.h), the first-install
// bootstrap (bootstrap.h) and the manifest fetching (manifest_source.h) are
// types of their own that it puts together.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/clients.h"
#include "app/graphics.h"
#include "app/launch.h"
#include "app/maintenance.h"
#include "app/manifest_source.h"
#include "app/migration.h"
#include "app/packs.h"
#include "app/selfupdate_step.h"
#include "app/update_run.h"
#include "app/update_state.h"
#include "app/watcher.h"
#include "auth/auth.h"
#include "config/config.h"
#include "core/file.h"
#include "core/context.h"
#include "core/error.h"
#include "manifest/cache.h"
#include "manifest/manifest.h"
#include "net/client.h"
#include "net/control.h"
#include "news/news.h"
#include "news/status.h"

namespace orvane::app {

// Facts of a manifest that a launch and the pack list need.
struct ManifestFacts {
  int64_t Version = 0;
  std::string ClientSHA;  // the digest the manifest gives the client executable
  std::string WineDLLOverrides;
  std::vector<manifest::Pack> Packs;

  // The facts of m, the client executable named clientExe (letter case ignored).
  static ManifestFacts Of(const manifest::Manifest& m, const std::string& clientExe);
};

class App {
 public:
  // A new engine for cfg: the API client (60 s per request), the download
  // client (30 s response headers, 90 s idle, 15 s connect and TLS, 60 s
  // without a byte is a stall), the default manifest cache folder, the
  // player's pack choices from the preferences.
  static std::unique_ptr<App> New(const config::Config& cfg);
  App(const App&) = delete;

  // The environment's configuration, with the client configuration laid over
  // it by RefreshConfig.
  config::Config Config;
  // Log lines of the engine's work (the bootstrap's retries, launch notes).
  std::function<void(const std::string&)> OnNote;
  // The player's choice for an optional pack; unset: every pack is off.
  std::function<bool(const std::string&)> PackEnabled;
  // Told the entries an update run is about to install (after the diff),
  // before the first is installed; for progress displays that count bytes.
  std::function<void(const std::vector<manifest::Entry>&)> OnInstallPlan;
  // Pause before the second attempt of a run that met a missing file.
  std::chrono::milliseconds PublishRetryWait{3000};
  // Whether a game client runs: a client of the registry runs or holds a
  // slot, or a process of the client executable runs from the game folder.
  // Replaceable; unset: only the process is looked for.
  std::function<bool()> GameRunning;

  // What every transfer of the download client consults: the download
  // limit (from the preferences at New) and the pause of a running update,
  // verify or background install.
  std::shared_ptr<net::TransferControl> Transfers;
  // The API client (login, client configuration, news, status, heartbeat)
  // and the download client (manifest, archive, game files).
  std::unique_ptr<net::Client> APIClient;
  std::unique_ptr<net::Client> DownloadClient;
  // The published manifest and its cached copy.
  ManifestSource Manifests;
  // The running game clients and the accounts whose start is under way, for
  // the life of the process.
  Clients ClientRegistry;
  // Facts of the last manifest read in this process (null before the first);
  // replaced as a whole.
  std::atomic<std::shared_ptr<const ManifestFacts>> LastManifestFacts;

  // ---- services of the environment (over the API client)

  // Fetches the client configuration and lays it over Config; the keys applied.
  Result<std::vector<std::string>> RefreshConfig(const Context& ctx);
  // The news feed, its links resolved against Config.WebBase.
  Result<news::Feed> News(const Context& ctx);
  Result<news::ServerStatus> ServerStatus(const Context& ctx);

  // ---- sign-in and play

  // Signs the account in (the plain-launch short cut included); the caller's
  // context carries the deadline.
  Result<auth::Session> Login(const Context& ctx, const std::string& name, const std::string& password);
  // Starts the client for slot's account with session and registers it; the
  // slot is released on any error. The client executable is checked against
  // the digest of the last manifest read in this process, or before the first
  // against that of the cached manifest.
  Result<RunningClient> Play(const std::shared_ptr<Slot>& slot, const auth::Session& session);

  // ---- update and verify run

  // Brings the game folder to the published version, trusting the file-hash
  // cache; gives the version installed. progress may be empty.
  Result<int64_t> Update(const Context& ctx, const ProgressFunc& progress);
  // The same with an empty cache, so that every file is read.
  Result<int64_t> Verify(const Context& ctx, const ProgressFunc& progress);
  // Keeps the facts of m as LastManifestFacts.
  void NoteManifest(const manifest::Manifest& m);

  // ---- maintenance of the game folder

  // Deletes the files below the game folder's sub-folders that the published
  // manifest (main list and every optional pack, on or off) does not list;
  // changes nothing when the manifest cannot be had.
  Result<CleanResult> Clean(const Context& ctx);
  // Removes the game from the game folder (uninstallFolder).
  Result<int64_t> Uninstall();

  // ---- optional packs

  // The packs of the manifest read last in this process, in manifest order,
  // with the player's choice; empty before the first read.
  std::vector<PackInfo> OptionalPacks() const;
  // Called after the player's choice for pack id was stored: the "reshade"
  // pack switches [ReShade] Enabled of the graphics wrapper while the wrapper
  // is installed. A failure is only noted; the choice stands.
  void PackSwitched(const std::string& id, bool on);

  // ---- graphics (graphics.cc)

  // The wrapper's settings (the defaults when "OVD9.ini" cannot be read,
  // which is noted) with the choices on offer; the screen facts stay 0.
  GraphicsInfo Graphics();
  // Saves the settings that differ from the file's; gives whether the file
  // was written. Without the wrapper nothing is written and nothing fails.
  Result<bool> SaveGraphics(const ovd9::Settings& wanted);

  // ---- the launcher's own updates (selfupdate_step.cc)

  // The running launcher's build: its file, channel, release key, relaunch.
  LauncherBuild SelfUpdateBuild;
  // At start, before the window: when the published launcher differs from
  // the running one, downloads it, swaps it in and starts it (true: the
  // caller ends the process at once). Leftovers of an earlier swap are
  // removed first; a "dev" build or a system-package install does nothing
  // more.
  Result<bool> SelfUpdate(const Context& ctx);
  // The published version that the next start would install; nothing when
  // there is none, the build is "dev", a package manager owns the launcher,
  // or anything fails. Changes no file.
  std::optional<std::string> SelfUpdateWaiting(const Context& ctx);
  // For a launcher a package manager owns: the command that updates it and
  // the published version, when that differs. Changes no file.
  std::optional<PackagedUpdateInfo> PackagedUpdate(const Context& ctx);
  // Starts a fresh launcher (with the restart marker) and does not wait.
  Status Restart();
  // The file a self-update replaces.
  Result<std::string> launcherExe() const;

  // ---- conversion of a legacy game folder (migration.cc)

  // What the migration needs of the system and the build.
  MigrationBuild Migration = MigrationBuild::Default();
  // At start, before the window: when the running executable's folder is a
  // legacy folder, converts it and starts the launcher the setup program
  // installed (true: the caller ends the process at once). Every outcome is
  // reported to Config.EventURL.
  Result<bool> MigrateLegacy(const Context& ctx);
  // The conversion of dir itself (codes: see migrateError).
  Result<bool> migrateLegacy(const Context& ctx, const std::string& dir);
  // After a successful update run: once the legacy folder has moved, removes
  // the old launcher's programs and shortcuts (and what the game no longer
  // lists) and reports "done". Quiet when there is nothing to finish.
  void finishLegacyMigration(const Context& ctx, const ProgressFunc& progress);
  // The published setup program, checked against the release key, in a
  // temporary file that is removed when the result goes.
  Result<TempFile> downloadSetup(const Context& ctx);
  // Posts the migration event (5 s; errors ignored; nothing without an
  // event address).
  void reportMigration(const std::string& result, const std::string& reason);

  // ---- background watcher

  // A watcher whose Probe is Manifests.PublishedVersion, whose Apply is Update
  // with onProgress, whose GameRunning is GameActive, with Interval from
  // BackgroundUpdateInterval() and OnChange = onChange.
  std::unique_ptr<Watcher> NewWatcher(ProgressFunc onProgress, std::function<void(const BGStatus&)> onChange);
  // GameRunning() when set, else ClientProcessRunning().
  bool GameActive() const;
  // Whether a process of the client executable (Config.ClientExe, else
  // "Client.exe") runs from the game folder.
  bool ClientProcessRunning() const;

 private:
  App();
  // One update or verify run over cache, or over what loadCache gives once
  // the manifest is fetched (see UpdateRun::Deps).
  Result<int64_t> run(const Context& ctx, const ProgressFunc& progress, manifest::Cache* cache,
                      std::function<std::unique_ptr<manifest::Cache>()> loadCache);
  bool packEnabled(const std::string& id) const;
  // The launch facts of the last manifest read in this process, else those of
  // the cached manifest (zero when there is neither, or the cached copy does
  // not parse).
  LaunchFacts launchFacts() const;
  // The facts of the cached manifest of Config.ManifestURL; null when there is
  // none or it does not parse.
  std::shared_ptr<const ManifestFacts> cachedManifestFacts() const;
  void note(const std::string& line) const;
  // The channel's document from Config.SelfUpdateBase, checked.
  Result<selfupdate::Info> publishedLauncher(const Context& ctx);

  // The login service (Config.AuthURL over the API client).
  auth::Modern loginService_;
  // Starts game clients one at a time from the last manifest's facts.
  std::unique_ptr<Launcher> launcher_;
};

}  // namespace orvane::app
