// The update and verify run: fetch the manifest, note the launch facts,
// bootstrap an empty folder, sweep switched-off packs, diff, install, record
// the version. Progress is reported throughout as UpdateState records.
#include <filesystem>
#include <mutex>

#include "app/engine.h"
#include "app/protected.h"
#include "core/debuglog.h"
#include "patch/patch.h"
#include "platform/processes.h"
#include "settings/settings.h"

namespace orvane::app {

namespace {

namespace fs = std::filesystem;

// Builds a progress record that carries only a message; every counter keeps UpdateState's
// defaults.
UpdateState msg(std::string text) {
  UpdateState s;
  s.Message = std::move(text);
  return s;
}

}  // namespace

// Field names become the JSON keys, kept in this order by ordered_json.
nlohmann::ordered_json ToJSON(const UpdateState& s) {
  nlohmann::ordered_json j;
  j["Message"] = s.Message;
  j["File"] = s.File;
  j["Files"] = s.Files;
  j["TotalFiles"] = s.TotalFiles;
  j["Bytes"] = s.Bytes;
  j["TotalBytes"] = s.TotalBytes;
  j["Done"] = s.Done;
  return j;
}

// Keeps only the diff entries the update may write. Protected paths are dropped, and so are
// Launcher.exe and LUpdater.exe at the folder's top in any case once backslashes become slashes:
// "LAUNCHER.EXE" is skipped, "bin/Launcher.exe" is kept.
std::vector<manifest::Entry> withoutOwnFiles(const std::vector<manifest::Entry>& entries) {
  std::vector<manifest::Entry> out;
  out.reserve(entries.size());
  for (const auto& e : entries) {
    if (protectedPath(e.Path)) continue;
    std::string p = e.Path;
    for (char& c : p) {
      if (c == '\\') c = '/';
    }
    if (EqualFold(p, "Launcher.exe") || EqualFold(p, "LUpdater.exe")) continue;
    out.push_back(e);
  }
  return out;
}

// Stores one snapshot of the manifest's launch facts: version, the client executable's hash (first
// case-insensitive match, empty if none), Wine DLL overrides when present, and the optional packs.
// A null manifest leaves the earlier snapshot in place.
void App::noteManifest(const manifest::Manifest* m) {
  if (m == nullptr) return;
  auto facts = std::make_shared<clientFacts>();
  facts->Version = m->Version;
  std::string exe = Config.ClientExe.empty() ? "Client.exe" : Config.ClientExe;
  for (const auto& e : m->Files) {
    if (EqualFold(e.Path, exe)) {
      facts->ClientSHA = e.SHA256;
      break;
    }
  }
  if (m->Wine) facts->WineDLLOverrides = m->Wine->DLLOverrides;
  facts->Packs = m->Optional;
  client.store(std::shared_ptr<const clientFacts>(std::move(facts)));
}

// Does nothing; both completion paths still call it just before reporting Done.
void App::finishLegacyMigration(const Context&, const ProgressFunc&) {}

Result<int64_t> App::Update(const Context& ctx, const ProgressFunc& progress) {
  // Update uses the saved hash cache, while Verify passes a fresh empty cache, so no saved record
  // is relied on.
  auto cache = manifest::LoadCache(Config.GameDir);
  return update(ctx, progress, cache.get());
}

Result<int64_t> App::Verify(const Context& ctx, const ProgressFunc& progress) {
  manifest::Cache cache;
  return update(ctx, progress, &cache);
}

Result<int64_t> App::update(const Context& ctx, const ProgressFunc& progress, manifest::Cache* cache) {
  // Wraps a possibly empty progress callback, so later steps can report unconditionally.
  ProgressFunc report = [&progress](const UpdateState& s) {
    if (progress) progress(s);
  };
  auto r = updateOnce(ctx, report, cache);
  // Success, any error other than errNotOnServer, or a finished context returns at once; only that
  // one error gets a single retry.
  if (r || !r.error().Is(errNotOnServer) || ctx.Done()) return r;
  dbg("update: %v - fetching the manifest again", r.error());
  report(msg("A new game version was just published - getting the new file list..."));
  // Waiting publishRetryWait gives a version being published time to appear; cancellation during
  // the wait returns the context's error.
  if (!SleepCtx(ctx, publishRetryWait)) return Fail(*ctx.Err());
  r = updateOnce(ctx, report, cache);
  // A second errNotOnServer is turned into the publishing error built from it.
  if (!r && r.error().Is(errNotOnServer)) return Fail(Error::FromRecord(ErrPublishing(r.error())));
  return r;
}

// Writes CVERSION in the game folder's settings; without always, an equal stored value is left
// untouched, so up-to-date runs do not rewrite the record.
Status App::recordVersion(int64_t version, bool always) {
  auto rec = settings::Load(Config.GameDir);
  if (!rec) return Wrapped("load settings", rec.error());
  if (!always && rec->Get("CVERSION") == std::to_string(version)) return {};
  rec->SetInt("CVERSION", version);
  if (auto st = rec->Save(Config.GameDir); !st) return Wrapped("save settings", st.error());
  return {};
}

Result<int64_t> App::updateOnce(const Context& ctx, const ProgressFunc& progress, manifest::Cache* cache) {
  progress(msg("Checking for updates..."));
  auto m = fetchManifest(ctx);
  if (!m) return Wrapped("fetch manifest", m.error());
  // Launch facts are noted before the folder is touched, so they follow the fetched manifest even
  // if a later step fails.
  noteManifest(&*m);
  bootstrap(ctx, *m, progress);

  // Switched-off packs are removed before the diff, with the cache passed along so it stays in
  // step.
  int removed = removeDisabledPacks(*m, cache);
  if (removed > 0) progress(msg(Sprintf("Removed %d optional file(s)", removed)));

  // The target keeps only enabled optional packs, and the diff compares it against the folder with
  // the cache's help.
  manifest::Manifest target = m->WithPacks([this](const std::string& id) { return packEnabled(id); });
  auto diff = target.Diff(ctx, Config.GameDir, cache, [&](int64_t done, int64_t total) {
    UpdateState s = msg("Verifying game files");
    s.Files = done;
    s.TotalFiles = total;
    progress(s);
  });
  if (!diff) return Wrapped("check files", diff.error());
  std::vector<manifest::Entry> needed = withoutOwnFiles(*diff);

  if (needed.empty()) {
    (void)manifest::Save(cache, Config.GameDir);
    // A folder that matches the manifest but whose record says otherwise (a
    // first install that the archive alone completed, or one after an
    // uninstall left CVERSION=0) gets the version it holds.
    // The files are in place either way: a record that cannot be written is
    // only logged.
    if (auto st = recordVersion(m->Version); !st) dbg("update: version record: %v", st.error());
    finishLegacyMigration(ctx, progress);
    UpdateState s = msg("Up to date.");
    s.Done = true;
    progress(s);
    return m->Version;
  }

  UpdateState start = msg(Sprintf("Downloading %d update(s)...", static_cast<int64_t>(needed.size())));
  start.TotalFiles = static_cast<int64_t>(needed.size());
  progress(start);
  // The plan hook sees the exact install list before any download starts.
  if (OnInstallPlan) OnInstallPlan(needed);

  std::mutex doneMu;
  std::vector<manifest::Entry> done;  // guarded by doneMu
  patch::Options opts;
  opts.Client = Download.get();
  opts.Concurrency = 6;
  // Progress takes doneMu, so the done list and the progress calls stay serialised whichever
  // thread reports.
  opts.Progress = [&](int64_t n, int64_t total, const manifest::Entry& e) {
    std::lock_guard lock(doneMu);
    done.push_back(e);
    UpdateState s = msg("Updating");
    s.File = e.Path;
    s.Files = n;
    s.TotalFiles = total;
    progress(s);
  };
  // On failure only the files reported done are noted in the cache before it is saved, so the next
  // run need not fetch them; the error is returned unwrapped.
  if (auto st = patch::Apply(ctx, needed, Config.GameDir, opts); !st) {
    std::lock_guard lock(doneMu);
    manifest::Note(cache, Config.GameDir, done);
    (void)manifest::Save(cache, Config.GameDir);
    return Fail(st.error());
  }
  // On success every installed entry is noted, and the version record is then rewritten
  // unconditionally.
  manifest::Note(cache, Config.GameDir, needed);
  (void)manifest::Save(cache, Config.GameDir);

  if (auto st = recordVersion(m->Version, true); !st) return Fail(st.error());

  finishLegacyMigration(ctx, progress);
  UpdateState s = msg("Update complete.");
  s.Done = true;
  progress(s);
  return m->Version;
}

// ---- watcher glue

bool App::clientProcessRunning() const {
  // With no game folder configured, no client can be running.
  if (Config.GameDir.empty()) return false;
  std::string exe = Config.ClientExe.empty() ? "Client.exe" : Config.ClientExe;
  return platform::ExecutableRunning(manifest::JoinGamePath(Config.GameDir, exe));
}

std::unique_ptr<Watcher> App::NewWatcher(ProgressFunc onProgress, std::function<void(const BGStatus&)> onChange) {
  auto w = std::make_unique<Watcher>();
  w->Interval = BackgroundUpdateInterval();
  // The watcher probes the published version, and when it applies, it runs a normal Update with
  // the caller's progress.
  w->Probe = [this](const Context& ctx) { return PublishedVersion(ctx); };
  w->Apply = [this, onProgress = std::move(onProgress)](const Context& ctx) { return Update(ctx, onProgress); };
  // A GameRunning hook set on the App replaces the process check; which one applies is decided
  // each time the watcher asks.
  w->GameRunning = [this] { return GameRunning ? GameRunning() : clientProcessRunning(); };
  w->OnChange = std::move(onChange);
  return w;
}

}  // namespace orvane::app
