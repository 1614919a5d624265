/*
 * Builds and wires the App. The constructor creates the shared transfer control before the
 * download client that consults it; New fills in configuration, pack choices, the download limit,
 * the login service, and a Launcher whose dependencies are lambdas over the App pointer, so each
 * launch reads Config and manifest facts at call time. Manifest facts live in an atomic shared_ptr
 * replaced by NoteManifest, with the cached manifest as fallback. Update and Verify share run and
 * differ only in the hash cache: Update loads it from the game folder, Verify starts empty.
 */
#include "app/engine.h"

#include "app/signin.h"
#include "core/format.h"
#include "platform/gamepath.h"
#include "platform/processes.h"
#include "prefs/prefs.h"

namespace orvane::app {

ManifestFacts ManifestFacts::Of(const manifest::Manifest& m, const std::string& clientExe) {
  ManifestFacts facts;
  facts.Version = m.Version;
  for (const auto& e : m.Files) {
    // Only the first case-insensitive match counts; with none, ClientSHA stays empty.
    if (EqualFold(e.Path, clientExe)) {
      facts.ClientSHA = e.SHA256;
      break;
    }
  }
  if (m.Wine) facts.WineDLLOverrides = m.Wine->DLLOverrides;
  facts.Packs = m.Optional;
  return facts;
}

namespace {
net::Options downloadOptions(std::shared_ptr<net::TransferControl> control) {
  net::Options o = net::DownloadOptions();
  o.Control = std::move(control);
  return o;
}
}  // namespace

// Relies on the header's member order: Transfers is built before DownloadClient, and
// DownloadClient before Manifests.
App::App()
    : Transfers(std::make_shared<net::TransferControl>()),
      APIClient(std::make_unique<net::Client>(net::APIOptions())),
      DownloadClient(std::make_unique<net::Client>(downloadOptions(Transfers))),
      Manifests(Config, *DownloadClient) {}

std::unique_ptr<App> App::New(const config::Config& cfg) {
  // The constructor is private, so make_unique cannot be used.
  std::unique_ptr<App> a(new App());
  a->Config = cfg;
  a->Manifests.CacheDir = defaultManifestCacheDir();
  a->PackEnabled = [](const std::string& id) { return prefs::PackEnabled(id); };
  a->Transfers->SetLimit(prefs::DownloadLimit());
  a->loginService_.Endpoint = cfg.AuthURL;
  a->loginService_.Client = a->APIClient.get();
  // The lambdas hold a raw pointer; they stay valid because App owns the launcher that holds them.
  App* self = a.get();
  a->launcher_ = std::make_unique<Launcher>(Launcher::Deps{
      .Config = [self] { return self->Config; },
      .Facts = [self] { return self->launchFacts(); },
      .API = a->APIClient.get(),
      .Note = [self](const std::string& line) { self->note(line); },
  });
  // Busy counts reservations too, so a sign-in under way already makes the game running.
  a->GameRunning = [self] { return self->ClientRegistry.Busy() || self->ClientProcessRunning(); };
  return a;
}

void App::note(const std::string& line) const {
  if (OnNote) OnNote(line);
}

// ---- sign-in and play

std::shared_ptr<const ManifestFacts> App::cachedManifestFacts() const {
  // Any missing or unreadable step gives null, and launchFacts then leaves the facts at zero.
  auto file = Manifests.cacheFile();
  if (!file) return nullptr;
  auto doc = file->load();
  if (!doc) return nullptr;
  auto m = doc->parse();
  if (!m) return nullptr;
  return std::make_shared<const ManifestFacts>(ManifestFacts::Of(*m, clientExe(Config)));
}

LaunchFacts App::launchFacts() const {
  LaunchFacts f;
  // A single atomic load gives one consistent snapshot even if NoteManifest replaces it meanwhile.
  std::shared_ptr<const ManifestFacts> c = LastManifestFacts.load();
  // Before the first manifest of this process, the cached copy is what the
  // last check saw: a client changed since then must not start unchecked.
  if (!c) c = cachedManifestFacts();
  if (c) {
    f.Version = c->Version;
    f.ClientSHA = c->ClientSHA;
    f.WineDLLOverrides = c->WineDLLOverrides;
  }
  return f;
}

Result<auth::Session> App::Login(const Context& ctx, const std::string& name, const std::string& password) {
  return app::Login(ctx, Config, loginService_, name, password);
}

Result<RunningClient> App::Play(const std::shared_ptr<Slot>& slot, const auth::Session& session) {
  return launcher_->Play(slot, session);
}

// ---- update and verify run

void App::NoteManifest(const manifest::Manifest& m) {
  // A new object is stored instead of changing the old one, so readers holding the previous
  // pointer keep consistent facts.
  LastManifestFacts.store(std::make_shared<const ManifestFacts>(ManifestFacts::Of(m, clientExe(Config))));
}

Result<int64_t> App::Update(const Context& ctx, const ProgressFunc& progress) {
  // No cache up front; run loads the game folder's hash cache only when UpdateRun asks for it.
  return run(ctx, progress, nullptr, [this] { return manifest::LoadCache(Config.GameDir); });
}

Result<int64_t> App::Verify(const Context& ctx, const ProgressFunc& progress) {
  // The empty cache lives on this stack frame, which outlasts run, so every file is hashed again.
  manifest::Cache cache;
  return run(ctx, progress, &cache, nullptr);
}

Result<int64_t> App::run(const Context& ctx, const ProgressFunc& progress, manifest::Cache* cache,
                         std::function<std::unique_ptr<manifest::Cache>()> loadCache) {
  UpdateRun r({
      .Config = Config,
      .Download = *DownloadClient,
      .Manifests = Manifests,
      .Cache = cache,
      .LoadCache = std::move(loadCache),
      .Progress = progress,
      .OnManifest = [this](const manifest::Manifest& m) { NoteManifest(m); },
      .PackEnabled = [this](const std::string& id) { return packEnabled(id); },
      .Note = [this](const std::string& line) { note(line); },
      .OnInstallPlan = OnInstallPlan,
      .PublishRetryWait = PublishRetryWait,
      .Control = Transfers.get(),
      .FinishMigration = [this](const Context& c, const ProgressFunc& p) { finishLegacyMigration(c, p); },
  });
  return r.Run(ctx);
}

// ---- optional packs

bool App::packEnabled(const std::string& id) const { return PackEnabled ? PackEnabled(id) : false; }

// Uses only the manifest read in this process, never the cached copy.
std::vector<PackInfo> App::OptionalPacks() const {
  auto facts = LastManifestFacts.load();
  if (!facts) return {};
  return PackList(facts->Packs, [this](const std::string& id) { return packEnabled(id); });
}

// ---- background watcher

bool App::GameActive() const { return GameRunning ? GameRunning() : ClientProcessRunning(); }

bool App::ClientProcessRunning() const {
  // With no game folder, nothing is scanned.
  if (Config.GameDir.empty()) return false;
  return platform::ExecutableRunning(platform::GamePath(Config.GameDir, clientExe(Config)));
}

std::unique_ptr<Watcher> App::NewWatcher(ProgressFunc onProgress, std::function<void(const BGStatus&)> onChange) {
  auto w = std::make_unique<Watcher>();
  w->Interval = BackgroundUpdateInterval();
  w->Probe = [this](const Context& ctx) { return Manifests.PublishedVersion(ctx); };
  w->Apply = [this, onProgress = std::move(onProgress)](const Context& ctx) { return Update(ctx, onProgress); };
  // Goes through GameActive, so a replaced GameRunning also governs the watcher.
  w->GameRunning = [this] { return GameActive(); };
  w->OnChange = std::move(onChange);
  return w;
}

}  // namespace orvane::app
