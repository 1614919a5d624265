#include "app/update_run.h"

#include <mutex>

#include "app/bootstrap.h"
#include "app/manifest_source.h"
#include "app/packs.h"
#include "app/protected.h"
#include "core/debuglog.h"
#include "core/format.h"
#include "patch/patch.h"
#include "settings/settings.h"

namespace orvane::app {

const Error& errNotOnServer = patch::errNotOnServer;

namespace {

UpdateState msg(std::string text) {
  UpdateState s;
  s.Message = std::move(text);
  return s;
}

}  // namespace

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

void UpdateRun::report(const UpdateState& s) const {
  if (d_.Progress) d_.Progress(s);
}

void UpdateRun::finishLegacyMigration(const Context& ctx) {
  if (d_.FinishMigration) d_.FinishMigration(ctx, d_.Progress);
}

Result<int64_t> UpdateRun::Run(const Context& ctx) {
  // What a killed run left behind goes first.
  SweepLeftovers(d_.Config.GameDir);
  auto r = once(ctx);
  if (r || !r.error().Is(errNotOnServer) || ctx.Done()) return r;
  dbg("update: %v - fetching the manifest again", r.error());
  report(msg("A new game version was just published - getting the new file list..."));
  if (!SleepCtx(ctx, d_.PublishRetryWait)) return Fail(*ctx.Err());
  r = once(ctx);
  if (!r && r.error().Is(errNotOnServer)) return Fail(Error::FromRecord(ErrPublishing(r.error())));
  return r;
}

Status UpdateRun::recordVersion(int64_t version, bool always) {
  auto rec = settings::Load(d_.Config.GameDir);
  if (!rec) return Wrapped("load settings", rec.error());
  if (!always && rec->Get("CVERSION") == std::to_string(version)) return {};
  rec->SetInt("CVERSION", version);
  if (auto st = rec->Save(d_.Config.GameDir); !st) return Wrapped("save settings", st.error());
  return {};
}

Result<int64_t> UpdateRun::once(const Context& ctx) {
  const std::string& gameDir = d_.Config.GameDir;
  manifest::Cache* cache = d_.Cache;
  report(msg("Checking for updates..."));
  auto m = d_.Manifests.Fetch(ctx);
  if (!m) return Wrapped("fetch manifest", m.error());
  if (d_.OnManifest) d_.OnManifest(*m);
  Bootstrap(d_.Download, gameDir, d_.Progress, d_.Note).Run(ctx, *m);

  int removed = RemoveDisabledPacks(*m, gameDir, d_.PackEnabled, cache, d_.Note);
  if (removed > 0) report(msg(Sprintf("Removed %d optional file(s)", removed)));

  manifest::Manifest target = m->WithPacks(d_.PackEnabled);
  auto diff = target.Diff(ctx, gameDir, cache, [&](int64_t done, int64_t total) {
    UpdateState s = msg("Verifying game files");
    s.Files = done;
    s.TotalFiles = total;
    report(s);
  });
  if (!diff) return Wrapped("check files", diff.error());
  std::vector<manifest::Entry> needed = withoutOwnFiles(*diff);

  if (needed.empty()) {
    (void)manifest::Save(cache, gameDir);
    // A folder that matches the manifest but whose record says otherwise (a
    // first install that the archive alone completed, or one after an
    // uninstall left CVERSION=0) gets the version it holds.
    // The files are in place either way: a record that cannot be written is
    // only logged.
    if (auto st = recordVersion(m->Version); !st) dbg("update: version record: %v", st.error());
    finishLegacyMigration(ctx);
    UpdateState s = msg("Up to date.");
    s.Done = true;
    report(s);
    return m->Version;
  }

  UpdateState start = msg(Sprintf("Downloading %d update(s)...", static_cast<int64_t>(needed.size())));
  start.TotalFiles = static_cast<int64_t>(needed.size());
  report(start);
  if (d_.OnInstallPlan) d_.OnInstallPlan(needed);

  std::mutex doneMu;
  std::vector<manifest::Entry> done;  // guarded by doneMu
  patch::Options opts;
  opts.Client = &d_.Download;
  opts.Concurrency = 6;
  opts.Protected = [](const std::string& rel) { return protectedPath(rel); };
  opts.Progress = [&](int64_t n, int64_t total, const manifest::Entry& e) {
    std::lock_guard lock(doneMu);
    done.push_back(e);
    UpdateState s = msg("Updating");
    s.File = e.Path;
    s.Files = n;
    s.TotalFiles = total;
    report(s);
  };
  if (auto st = patch::Apply(ctx, needed, gameDir, opts); !st) {
    std::lock_guard lock(doneMu);
    manifest::Note(cache, gameDir, done);
    (void)manifest::Save(cache, gameDir);
    return Fail(st.error());
  }
  manifest::Note(cache, gameDir, needed);
  (void)manifest::Save(cache, gameDir);

  if (auto st = recordVersion(m->Version, true); !st) return Fail(st.error());

  finishLegacyMigration(ctx);
  UpdateState s = msg("Update complete.");
  s.Done = true;
  report(s);
  return m->Version;
}

}  // namespace orvane::app
