#include "app/update_run.h"

#include <cmath>
#include <condition_variable>
#include <thread>
#include <mutex>
#include <unordered_set>

#include "app/bootstrap.h"
#include "app/diskcheck.h"
#include "app/manifest_source.h"
#include "app/packs.h"
#include "app/protected.h"
#include "core/debuglog.h"
#include "core/format.h"
#include "net/control.h"
#include "patch/patch.h"
#include "patch/resume.h"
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
  if (s.Paused) j["Paused"] = true;
  if (s.SecondsLeft >= 0) j["SecondsLeft"] = s.SecondsLeft;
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

void UpdateRun::report(const UpdateState& state) const {
  if (!d_.Progress) return;
  UpdateState s = state;
  if (d_.Control != nullptr && d_.Control->Paused()) {
    s.Paused = true;
  } else if (!s.Done) {
    s.SecondsLeft = eta_.Left(s, d_.Control);
  }
  d_.Progress(s);
}

int64_t UpdateRun::timeLeft::Left(const UpdateState& s, const net::TransferControl* control) {
  std::lock_guard lock(mu);
  auto now = std::chrono::steady_clock::now();
  // The archive reports its bytes; the file installs count what the
  // transfers took against the bytes planned.
  int64_t done = 0, total = 0;
  if (s.TotalBytes > 0) {
    done = s.Bytes;
    total = s.TotalBytes;
  } else if (planned > 0 && control != nullptr) {
    done = control->Taken() - takenAtPlan;
    total = planned;
  } else {
    return -1;
  }
  if (total != phaseTotal || done < phaseDone0) {
    // A new phase: its rate is measured from here.
    phaseTotal = total;
    phaseDone0 = done;
    phaseStart = now;
    return -1;
  }
  double secs = std::chrono::duration<double>(now - phaseStart).count();
  int64_t moved = done - phaseDone0;
  // Two seconds of data before the first estimate.
  if (secs < 2 || moved <= 0) return -1;
  double rate = static_cast<double>(moved) / secs;
  return static_cast<int64_t>(std::ceil(static_cast<double>(std::max<int64_t>(total - done, 0)) / rate));
}

void UpdateRun::finishLegacyMigration(const Context& ctx) {
  if (d_.FinishMigration) d_.FinishMigration(ctx, d_.Progress);
}

Result<int64_t> UpdateRun::Run(const Context& ctx) {
  // What a killed run left behind goes first, and the file-hash cache is
  // read, both beside the manifest's fetch.
  prep_ = std::async(std::launch::async, [this] {
    partialsSeen_ = SweepLeftovers(d_.Config.GameDir);
    if (d_.LoadCache && !loaded_) loaded_ = d_.LoadCache();
  });
  auto r = once(ctx);
  // A disk that filled up anyway reads as the check's message.
  if (!r) r = Fail(diskFullError(d_.Config.GameDir, need_, r.error()));
  if (r || !r.error().Is(errNotOnServer) || ctx.Done()) return r;
  dbg("update: %v - fetching the manifest again", r.error());
  report(msg("A new game version was just published - getting the new file list..."));
  if (!SleepCtx(ctx, d_.PublishRetryWait)) return Fail(*ctx.Err());
  r = once(ctx);
  if (!r) r = Fail(diskFullError(d_.Config.GameDir, need_, r.error()));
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
  report(msg("Checking for updates..."));
  auto m = d_.Manifests.Fetch(ctx);
  if (prep_.valid()) prep_.get();
  if (!m) return Wrapped("fetch manifest", m.error());
  if (d_.LoadCache && !loaded_) loaded_ = d_.LoadCache();
  manifest::Cache* cache = d_.LoadCache ? loaded_.get() : d_.Cache;
  if (d_.OnManifest) d_.OnManifest(*m);
  Bootstrap boot(d_.Download, gameDir, d_.Progress, d_.Note);
  // Room for the archive is checked before any of it is written.
  need_ = boot.Needs(*m);
  if (need_ > 0) TRY(checkDiskSpace(gameDir, need_));
  // Partial downloads seen at the start hold only while nothing downloaded.
  std::optional<std::vector<std::string>> partialsSeen = std::exchange(partialsSeen_, std::nullopt);
  if (boot.Run(ctx, *m)) partialsSeen.reset();

  int removed = RemoveDisabledPacks(*m, gameDir, d_.PackEnabled, cache, d_.Note);
  if (removed > 0) report(msg(Sprintf("Removed %d optional file(s)", removed)));

  // The fetched records go into the target (only the version is read from m
  // after this).
  const int64_t version = m->Version;
  manifest::Manifest target = std::move(*m).WithPacks(d_.PackEnabled);
  auto diff = target.Diff(ctx, gameDir, cache, [&](int64_t done, int64_t total) {
    UpdateState s = msg("Verifying game files");
    s.Files = done;
    s.TotalFiles = total;
    report(s);
  });
  if (!diff) return Wrapped("check files", diff.error());
  std::vector<manifest::Entry> needed = withoutOwnFiles(*diff);
  // Partial downloads of files this run does not want (an older version, a
  // file gone from the list, parts of an archive already dealt with) go.
  std::unordered_set<std::string> partials;
  for (const auto& e : needed) {
    patch::Wanted w{e.URL, e.SHA256, e.Size};
    if (!patch::Resumable(w)) continue;  // fetched whole: a partial of it is an old one
    std::string folder = e.Path.substr(0, e.Path.rfind('/') == std::string::npos ? 0 : e.Path.rfind('/'));
    std::string name = patch::PartialName(w);
    partials.insert(folder.empty() ? name : folder + "/" + name);
  }
  if (partialsSeen) {
    SweepPartials(gameDir, partials, *partialsSeen);
  } else {
    SweepPartials(gameDir, partials);
  }

  if (needed.empty()) {
    (void)manifest::Save(cache, gameDir);
    // A folder that matches the manifest but whose record says otherwise (a
    // first install that the archive alone completed, or one after an
    // uninstall left CVERSION=0) gets the version it holds.
    // The files are in place either way: a record that cannot be written is
    // only logged.
    if (auto st = recordVersion(version); !st) dbg("update: version record: %v", st.error());
    finishLegacyMigration(ctx);
    UpdateState s = msg("Up to date.");
    s.Done = true;
    report(s);
    return version;
  }

  // Room for the files is checked before the first is written.
  need_ = installNeeds(gameDir, needed);
  TRY(checkDiskSpace(gameDir, need_));

  UpdateState start = msg(Sprintf("Downloading %d update(s)...", static_cast<int64_t>(needed.size())));
  start.TotalFiles = static_cast<int64_t>(needed.size());
  report(start);
  if (d_.OnInstallPlan) d_.OnInstallPlan(needed);
  {
    std::lock_guard lock(eta_.mu);
    eta_.planned = 0;
    for (const auto& e : needed) eta_.planned += std::max<int64_t>(e.Size, 0);
    eta_.takenAtPlan = d_.Control != nullptr ? d_.Control->Taken() : 0;
  }

  std::mutex doneMu;
  patch::Options opts;
  opts.Client = &d_.Download;
  opts.Concurrency = 6;
  opts.Protected = [](const std::string& rel) { return protectedPath(rel); };
  UpdateState latest = start;  // guarded by doneMu
  // Each installed file is recorded with the size and time it was written
  // with, as it lands (so a failed run keeps the records of what it did).
  opts.Landed = [cache](const manifest::Entry& e, const Result<platform::NodeInfo>& st) {
    if (st && st->regular()) {
      manifest::Cache::note(cache, e.Path, e.SHA256, st->file);
    } else {
      manifest::Forget(cache, e.Path);
    }
  };
  opts.Progress = [&](int64_t n, int64_t total, const manifest::Entry& e) {
    std::lock_guard lock(doneMu);
    UpdateState s = msg("Updating");
    s.File = e.Path;
    s.Files = n;
    s.TotalFiles = total;
    latest = s;
    report(s);
  };
  // Large files take a while: the last report again every second, so the
  // time left and a pause show between files too.
  std::mutex tickMu;
  std::condition_variable_any tickCv;
  std::jthread ticker([&](std::stop_token stop) {
    std::unique_lock lock(tickMu);
    while (!tickCv.wait_for(lock, stop, std::chrono::seconds(1), [] { return false; })) {
      if (stop.stop_requested()) break;
      std::lock_guard l2(doneMu);
      report(latest);
    }
  });
  auto applied = patch::Apply(ctx, needed, gameDir, opts);
  ticker.request_stop();
  ticker.join();
  (void)manifest::Save(cache, gameDir);
  if (!applied) return Fail(applied.error());

  if (auto st = recordVersion(version, true); !st) return Fail(st.error());

  finishLegacyMigration(ctx);
  UpdateState s = msg("Update complete.");
  s.Done = true;
  report(s);
  return version;
}

}  // namespace orvane::app
