/*
 * Checks and starts the game client, then hands the process to its slot with an optional
 * heartbeat. Play holds launchMu_ so starts run one at a time. Launch stats the executable, hashes
 * it through guardClient when a digest is known, and stores that digest under shaMu_. It then
 * builds the arguments, syncs the DPI flag and starts the process from the still-open handle, or
 * through Wine for an "MZ" file. Play releases the slot if the start fails and attaches a
 * Heartbeat only when both a beat URL and a token exist.
 */
#include "app/launch.h"

#include <filesystem>

#include "app/heartbeat.h"
#include "ovd9/ovd9.h"
#include "core/debuglog.h"
#include "core/format.h"
#include "core/sha256.h"
#include "net/client.h"
#include "platform/fileinfo.h"
#include "platform/platform.h"

namespace orvane::app {

namespace fs = std::filesystem;

const Error ErrClientModified =
    Error::New("the game files were modified after the update check - run Verify & repair before playing");
const Error ErrNoWine = Error::New(
    "the game client is a Windows program and Wine was not found - install wine or set ORVANE_WINE");

namespace {

// Reads 1 MiB at a time until Read returns 0; a read error returns that error, never a digest of
// part of the file.
Result<std::string> hashOpenFile(platform::OpenFile& f) {
  Sha256 hash;
  std::vector<char> buf(1 << 20);
  for (;;) {
    auto n = f.Read(buf);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    hash.Update(buf.data(), *n);
  }
  return hash.HexDigest();
}

// A path cleaned lexically: repeated separators and "." elements removed,
// ".." resolved, no trailing separator.
std::string cleanPath(const std::string& p) {
  // An empty path becomes "."; trailing slashes that lexically_normal keeps ("a/b/" stays "a/b/")
  // are stripped, but a lone "/" is left as the root.
  if (p.empty()) return ".";
  std::string s = fs::path(p).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? "." : s;
}

// Splits on either separator, so "bin\\Client.exe" and "bin/Client.exe" both give "Client.exe".
std::string lastElement(const std::string& p) {
  size_t cut = p.find_last_of("/\\");
  return cut == std::string::npos ? p : p.substr(cut + 1);
}

enum class ExeKind { kNative, kScript, kWindows, kUnknown };

// Launch passes at most the first four bytes. The literal is split in two because the escape \x7f
// followed by E would be read as one longer hex escape.
ExeKind kindOf(std::string_view head) {
  if (head.starts_with("\x7f" "ELF")) return ExeKind::kNative;
  if (head.starts_with("#!")) return ExeKind::kScript;
  if (head.starts_with("MZ")) return ExeKind::kWindows;
  return ExeKind::kUnknown;
}

}  // namespace

Result<std::unique_ptr<platform::OpenFile>> openExclusive(const std::string& path) {
  return platform::OpenFile::Open(path);
}

Result<Guard> guardClient(const std::string& path, const std::string& expectedSHA) {
  // No expected digest: an empty Guard with no handle, and Launch opens the file itself later.
  if (expectedSHA.empty()) return Guard{};
  auto f = TRY(openExclusive(path));
  auto sum = hashOpenFile(*f);
  if (!sum) return Fail(sum.error());  // the handle closes on the way out
  // EqualFoldASCII accepts the expected digest in either letter case.
  if (!EqualFoldASCII(*sum, expectedSHA)) return Fail(ErrClientModified);
  return Guard{std::move(f), *sum};
}

// Always false with no error, so syncDPICompat writes no note on this system.
Result<bool> setDPILayer(const std::string& /*path*/, bool /*want*/) {
  // The flags live in the Windows registry; nothing to keep here.
  return false;
}

void syncDPICompat(const std::string& path, const std::string& gameDir,
                   const std::function<void(const std::string&)>& note) {
  // The flag is wanted only without the wrapper: set when d3d9.dll is absent, removed when it is
  // present.
  const bool installed = ovd9::Installed(gameDir);
  auto changed = setDPILayer(path, !installed);
  auto say = [&](const std::string& s) {
    if (note) note(s);
  };
  // An error becomes a note only; the launch goes on either way.
  if (!changed) {
    say(Sprintf("dpi: compatibility layer for %s: %v", path, changed.error()));
  } else if (*changed && !installed) {
    say(Sprintf("dpi: %s set for %s (sharp, native resolutions with Windows scaling)", "HIGHDPIAWARE", path));
  } else if (*changed) {
    say(Sprintf("dpi: %s removed for %s (the shim handles DPI itself)", "HIGHDPIAWARE", path));
  }
}

std::optional<std::string> imagePath(int64_t pid) { return platform::ProcessImagePath(static_cast<long>(pid)); }

// Leans toward yes: if the process list or a same-named process's image path cannot be read, or
// gameDir cleans to ".", the answer is true.
bool gameProcessRunning(const std::string& gameDir, const std::string& exeName) {
  const std::string name = lastElement(exeName);
  const std::string folder = ToLowerASCII(cleanPath(gameDir));
  auto procs = platform::Processes();
  if (!procs) return true;
  for (const auto& p : *procs) {
    if (!EqualFold(p.exeName, name)) continue;
    auto img = imagePath(p.pid);
    if (!img) return true;
    if (folder.empty() || folder == ".") return true;
    const std::string full = ToLowerASCII(cleanPath(*img));
    // Matching on folder plus "/" keeps "/games/orv" from matching "/games/orvane/x"; the root "/"
    // already ends in a separator.
    const std::string prefix = folder == "/" ? folder : folder + "/";
    if (full.starts_with(prefix)) return true;
  }
  return false;
}

Launcher::Launcher(Deps deps) : d_(std::move(deps)) {}

std::string Launcher::measuredSHA() const {
  // shaMu_ guards measuredSHA_, which Launch writes while other threads may read it.
  std::lock_guard lock(shaMu_);
  return measuredSHA_;
}

Result<std::unique_ptr<platform::Process>> Launcher::Launch(const auth::Session& session) {
  // Config and facts are fetched fresh at each start, with defaults when a dependency is unset.
  const config::Config cfg = d_.Config ? d_.Config() : config::Config{};
  const LaunchFacts facts = d_.Facts ? d_.Facts() : LaunchFacts{};
  const std::string path = (fs::path(cfg.GameDir) / clientExe(cfg)).string();

  if (auto st = platform::Stat(path); !st) return Fail(Error::Wrap("game client not found", st.error()));

  // A digest mismatch (ErrClientModified) or a read error ends the launch here.
  auto guard = TRY(guardClient(path, facts.ClientSHA));
  {
    std::lock_guard lock(shaMu_);
    measuredSHA_ = guard.Measured;
  }

  std::vector<std::string> args =
      cfg.PlainLaunch ? PlainLaunchArgs(cfg.GameServer, cfg.GamePort)
                      : LaunchArgs(session.Token, session.AuthID, session.StoreTicket, cfg.GameServer,
                                   cfg.GamePort, cfg.StoreURL);

  // The DPI flag is synced before the start, so it applies to this process.
  syncDPICompat(path, cfg.GameDir, d_.Note);

  // Without a digest to check, the file is still opened here so that the
  // process starts from the file that was looked at.
  if (!guard.File) {
    // Failing to open here is tolerated: the kind stays unknown and the process starts by path.
    if (auto f = openExclusive(path)) guard.File = std::move(*f);
  }

  platform::StartSpec spec;
  spec.program = path;
  spec.args = args;
  spec.dir = cfg.GameDir;
  if (!platform::Getenv("ORVANE_DEBUG").empty()) {
    spec.outputPath = (fs::path(cfg.GameDir) / "game-debug.log").string();
  }

  ExeKind kind = ExeKind::kUnknown;
  if (guard.File) {
    if (auto head = guard.File->Head(4)) kind = kindOf(*head);
  }
  // For Wine, ORVANE_WINE wins over a PATH lookup, the executable path becomes the first argument,
  // and spec.file is left unset.
  if (kind == ExeKind::kWindows) {
    std::string wine = platform::Getenv("ORVANE_WINE");
    if (wine.empty()) {
      auto found = platform::LookPath("wine");
      if (!found) return Fail(ErrNoWine);
      wine = *found;
    }
    spec.program = wine;
    spec.args.insert(spec.args.begin(), path);
    if (!facts.WineDLLOverrides.empty()) spec.setEnv.emplace_back("WINEDLLOVERRIDES", facts.WineDLLOverrides);
  } else if (guard.File) {
    if (kind == ExeKind::kNative || kind == ExeKind::kScript) {
      // A failure to set the owner's execute bit is only logged; the start is still tried.
      if (auto st = guard.File->EnsureOwnerExecutable(); !st) dbg("launch: %v", st.error());
    }
    spec.file = guard.File.get();
    spec.script = kind == ExeKind::kScript;
  }
  auto proc = platform::Process::Start(spec);
  // Releasing after Start in both outcomes keeps the file open exactly while the start uses it.
  guard.File.reset();  // closed once the process has started (or failed to)
  return proc;
}

Result<RunningClient> Launcher::Play(const std::shared_ptr<Slot>& slot, const auth::Session& session) {
  // A null slot fails before the lock, with nothing to release.
  if (!slot) return Fail(Error::New("play: no reserved slot"));
  std::lock_guard lock(launchMu_);
  auto proc = Launch(session);
  if (!proc) {
    // The slot is released so that the failed start does not keep its reservation.
    Release(slot);
    return Fail(proc.error());
  }
  // Shared so that the wait closure below can keep the process object alive after Play returns.
  std::shared_ptr<platform::Process> p = std::move(*proc);
  const int64_t pid = p->Pid();

  const config::Config cfg = d_.Config ? d_.Config() : config::Config{};
  std::function<void(const Context&)> run;
  // A heartbeat runs only with both a beat URL and a token; otherwise run stays empty.
  if (!cfg.BeatURL.empty() && !session.Token.empty()) {
    const LaunchFacts facts = d_.Facts ? d_.Facts() : LaunchFacts{};
    // measuredSHA() gives the digest that this Launch just stored, since launchMu_ keeps other
    // starts out until Play returns.
    auto hb = std::make_shared<Heartbeat>(Heartbeat::Params{
        .URL = cfg.BeatURL,
        .Client = d_.API,
        .Token = session.Token,
        .PID = pid,
        .GameDir = cfg.GameDir,
        .LauncherVersion = std::string(config::kLauncherVersion),
        .ClientVersion = facts.Version,
        .MeasuredSHA = measuredSHA(),
        .Interval = d_.BeatInterval,
    });
    run = [hb](const Context& ctx) { hb->Run(ctx); };
  }
  // The wait closure holds its own copy of p, so the process object lives as long as the slot
  // needs it.
  return slot->Start(session.AuthID, pid, [p] { return p->Wait(); }, std::move(run));
}

}  // namespace orvane::app
