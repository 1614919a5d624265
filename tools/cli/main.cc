// vesk: the launcher's update engine without a window, for players on servers
// and for scripts.
//
//   vesk update [--game-dir DIR] [--manifest URL] [--json] [--limit-rate RATE]
//   vesk verify [--game-dir DIR] [--manifest URL] [--json] [--limit-rate RATE]
//   vesk status [--game-dir DIR] [--manifest URL]
//   vesk clean [--game-dir DIR] [--manifest URL] [--yes] [--json]
//   vesk uninstall [--game-dir DIR] [--yes] [--json]
//   vesk graphics [--game-dir DIR] [--json] [--set KEY=VALUE]...
//   vesk video [--game-dir DIR] [--json] [--size WIDTHxHEIGHT] [--fullscreen on|off]
//
// Defaults come from the launcher's own configuration: the environment stored
// in the preferences, the ORVANE_* overrides, the game folder the launcher
// would use. Exit status 0 on success, 1 on failure (the error on standard
// error), 2 for a wrong command line.
#include <atomic>
#include <cstdio>
#include <memory>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/engine.h"
#include "app/maintenance.h"
#include "common/flags.h"
#include "config/config.h"
#include "config/gamedir.h"
#include "core/context.h"
#include "core/file.h"
#include "core/format.h"
#include "graphics.h"
#include "net/control.h"
#include "platform/terminal.h"
#include "prefs/prefs.h"
#include "progress.h"
#include "settings/settings.h"

namespace orvane::cli {
namespace {

constexpr const char* kUsage = R"(usage: vesk <command> [options]

Commands:
  update   bring the game folder to the published version (uses the file-hash cache)
  verify   re-read every game file and repair the damaged or missing ones
  status   show the installed and the published version
  clean    delete files in the game's sub-folders that the published version
           does not list (settings, screenshots and the launcher stay)
  uninstall
           remove the game's files; the next update installs it again
  graphics show the graphics wrapper's settings (OVD9.ini); change them with
           --set quality=Off|Balanced|High|Ultra, vsync=on|off,
           fpsCounter=off|compact|detailed, uiScale=auto|100..400, reshade=on|off
  video    show the game's resolution and full-screen choice (ressystem/Option.mco);
           change them with --size WIDTHxHEIGHT and --fullscreen on|off

Options:
  --game-dir DIR   the game folder (default: the launcher's game folder)
  --manifest URL   the manifest address (default: the launcher's environment)
  --json           update, verify: print every progress report as one JSON line
                   on standard output; clean, uninstall: print the result as JSON;
                   graphics, video: print the settings as JSON
  --yes            clean, uninstall: do not ask (needed without a terminal)
  --limit-rate RATE
                   update, verify: download at most RATE bytes per second, all
                   transfers together (curl's syntax: 500k, 5M, 1G; default: the
                   launcher's download limit, if one is set)
  -h, --help       this text

Defaults come from the launcher's preferences (environment) and the ORVANE_*
environment variables (ORVANE_GAME_DIR, ORVANE_MANIFEST_URL, ...).
Exit status: 0 success, 1 failure, 2 wrong usage. Ctrl-C cancels an update
cleanly: temporary files are removed, finished files are remembered, a file
cut off is continued by the next run. On a terminal, "p" pauses and resumes
the download; Ctrl-Z holds it until the program continues.
)";

struct Args {
  std::string command;
  std::optional<std::string> gameDir;
  std::optional<std::string> manifest;
  bool json = false;
  bool yes = false;
  std::vector<std::string> sets;                // graphics --set
  std::optional<std::string> size, fullscreen;  // video --size, --fullscreen
  std::optional<int64_t> limitRate;             // update, verify --limit-rate
};

// Parses argv; gives nothing (after printing why) on a wrong command line.
std::optional<Args> parse(int argc, char** argv, bool& help) {
  Args a;
  tools::Flags flags({.inlineValues = true});
  flags.Stop("-h").Stop("--help").Stop("help");
  flags.String("--game-dir", a.gameDir).String("--manifest", a.manifest).Bool("--json", a.json).Bool("--yes", a.yes);
  flags.Value("--set", [&a](const std::string& v) -> Status {
    a.sets.push_back(v);
    return {};
  });
  flags.String("--size", a.size).String("--fullscreen", a.fullscreen);
  std::optional<std::string> limitRate;
  flags.String("--limit-rate", limitRate);
  flags.Words([&a](const std::string& word) {
    if (!a.command.empty()) return false;
    a.command = word;
    return true;
  });
  auto r = flags.Parse(argc, argv);
  if (r.stopped) {
    help = true;
    return a;
  }
  if (!r.ok()) {
    if (r.error->kind == tools::FlagError::Kind::kMissingValue) {
      std::fprintf(stderr, "vesk: %s needs a value\n", r.error->flag.c_str());
    } else {
      std::fprintf(stderr, "vesk: unknown argument %s\n", Quote(r.error->arg).c_str());
    }
    return std::nullopt;
  }
  const bool settings = a.command == "graphics" || a.command == "video";
  static const std::set<std::string> kCommands = {"update", "verify", "status", "clean", "uninstall", "graphics", "video"};
  if (!kCommands.contains(a.command)) {
    if (a.command.empty()) {
      std::fprintf(stderr, "vesk: no command given\n");
    } else {
      std::fprintf(stderr, "vesk: unknown command %s\n", Quote(a.command).c_str());
    }
    return std::nullopt;
  }
  if (a.command == "status" && a.json) {
    std::fprintf(stderr, "vesk: --json is for update and verify (and clean, uninstall, graphics, video)\n");
    return std::nullopt;
  }
  if (settings && a.manifest) {
    std::fprintf(stderr, "vesk: --manifest is for update, verify, status and clean\n");
    return std::nullopt;
  }
  if (!a.sets.empty() && a.command != "graphics") {
    std::fprintf(stderr, "vesk: --set is for graphics\n");
    return std::nullopt;
  }
  if ((a.size || a.fullscreen) && a.command != "video") {
    std::fprintf(stderr, "vesk: --size and --fullscreen are for video\n");
    return std::nullopt;
  }
  if (limitRate) {
    if (a.command != "update" && a.command != "verify") {
      std::fprintf(stderr, "vesk: --limit-rate is for update and verify\n");
      return std::nullopt;
    }
    auto rate = net::ParseRate(*limitRate);
    if (!rate) {
      std::fprintf(stderr, "vesk: %s\n", rate.error().message().c_str());
      return std::nullopt;
    }
    a.limitRate = *rate;
  }
  if (a.yes && a.command != "clean" && a.command != "uninstall") {
    std::fprintf(stderr, "vesk: --yes is for clean and uninstall\n");
    return std::nullopt;
  }
  return a;
}

// The launcher's configuration with the command line's choices on top.
config::Config configFor(const Args& a) {
  config::Environment env = prefs::EffectiveEnvironment();
  config::Config cfg = config::For(env);
  cfg.GameDir = a.gameDir ? *a.gameDir : config::ResolveGameDirFor(env);
  if (a.manifest) cfg.ManifestURL = *a.manifest;
  return cfg;
}

int runUpdate(const Context& ctx, const Args& a, app::App& engine) {

  const bool live = platform::StderrIsTerminal();
  ProgressLine line;
  std::mutex outMu;
  std::string lastMessage;  // guarded by outMu
  // As the launcher does at start: the game folder exists before the run (a
  // failure to create it is left to the first write in it).
  (void)MkdirAll(engine.Config.GameDir);
  engine.OnNote = [live](const std::string& note) {
    std::fprintf(stderr, "%sbootstrap: %s\n", live ? "\r\x1b[K" : "", note.c_str());
  };
  if (live) engine.OnInstallPlan = [&line](const std::vector<manifest::Entry>& e) { line.Plan(e); };
  app::ProgressFunc progress = [&](const app::UpdateState& s) {
    if (a.json) {
      std::lock_guard lock(outMu);
      std::string text = app::ToJSON(s).dump() + "\n";
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
    }
    if (live) {
      line.Report(s);
    } else if (!a.json) {
      // Not a terminal: one line per step.
      std::lock_guard lock(outMu);
      if (s.Message != lastMessage) {
        lastMessage = s.Message;
        std::fprintf(stderr, "%s\n", s.Message.c_str());
      }
    }
  };

  auto r = a.command == "verify" ? engine.Verify(ctx, progress) : engine.Update(ctx, progress);
  if (live) line.Finish();
  if (!r) {
    std::string text = r.error().message();
    if (auto* p = r.error().As<app::ErrPublishing>()) text += " (" + p->Cause.message() + ")";
    if (ctx.Done()) text = "canceled (" + text + ")";
    std::fprintf(stderr, "vesk: %s\n", text.c_str());
    return 1;
  }
  if (!a.json) std::printf("game version %lld in %s\n", static_cast<long long>(*r), engine.Config.GameDir.c_str());
  return 0;
}

int runStatus(const Context& ctx, app::App& engine) {
  const std::string& dir = engine.Config.GameDir;
  std::optional<int64_t> installed;
  auto rec = settings::Load(dir);
  if (!rec) {
    std::fprintf(stderr, "vesk: load settings: %s\n", rec.error().message().c_str());
    return 1;
  }
  if (auto v = rec->Get("CVERSION")) {
    try {
      size_t used = 0;
      int64_t n = std::stoll(*v, &used);
      if (used == v->size()) installed = n;
    } catch (...) {
    }
  }
  std::printf("game folder: %s\n", dir.c_str());
  std::printf("installed:   %s\n", installed ? std::to_string(*installed).c_str() : "none");
  std::fflush(stdout);
  auto published = engine.Manifests.PublishedVersion(ctx);
  if (!published) {
    std::fprintf(stderr, "vesk: %s\n", published.error().message().c_str());
    return 1;
  }
  std::printf("published:   %lld\n", static_cast<long long>(*published));
  bool pending = !installed || *installed != *published;
  std::printf("update:      %s\n", pending ? "pending" : "none (up to date)");
  return 0;
}

// Asks question on the terminal; true for an answer beginning with "y".
bool ask(const std::string& question) {
  std::fprintf(stderr, "%s [y/N] ", question.c_str());
  std::fflush(stderr);
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

// clean and uninstall: the launcher's own questions and refusals, then the
// engine's work.
int runMaintenance(const Context& ctx, const Args& a, app::App& engine) {
  const bool clean = a.command == "clean";
  if (engine.GameActive()) {
    std::fprintf(stderr, "vesk: Close every game client first - the game files are in use.\n");
    return 1;
  }
  if (!a.yes) {
    if (!platform::StdinIsTerminal()) {
      std::fprintf(stderr, "vesk: %s asks before it deletes anything: give --yes to run without a terminal\n",
                   a.command.c_str());
      return 2;
    }
    const char* question =
        clean ? "Delete files that aren't part of the current game version? Your settings and the launcher are kept."
              : "Remove all game files from this PC? The launcher stays so you can reinstall later. This cannot be "
                "undone.";
    if (!ask(question)) {
      std::fprintf(stderr, "vesk: nothing done\n");
      return 1;
    }
  }
  if (clean) {
    auto r = engine.Clean(ctx);
    if (!r) {
      std::fprintf(stderr, "vesk: Could not fetch the file list: %s\n", r.error().message().c_str());
      return 1;
    }
    if (a.json) {
      std::printf("%s\n", nlohmann::json{{"Removed", r->Removed}, {"Freed", r->Freed}}.dump().c_str());
    } else {
      std::printf("%s\n", app::CleanMessage(*r).c_str());
    }
    return 0;
  }
  auto r = engine.Uninstall();
  if (!r) {
    std::fprintf(stderr, "vesk: Could not read the game folder: %s\n", r.error().message().c_str());
    return 1;
  }
  if (a.json) {
    std::printf("%s\n", nlohmann::json{{"Removed", *r}}.dump().c_str());
  } else {
    std::printf("%s\n", app::UninstallMessage(*r).c_str());
  }
  return 0;
}

int run(int argc, char** argv) {
  bool help = false;
  auto a = parse(argc, argv, help);
  if (help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!a) {
    std::fputs("run \"vesk --help\" for the usage\n", stderr);
    return 2;
  }
  config::Config cfg = configFor(*a);
  if (a->command == "graphics" || a->command == "video") {
    auto engine = app::App::New(cfg);
    if (a->command == "graphics") return RunGraphics(*engine, a->sets, a->json);
    return RunVideo(*engine, a->size, a->fullscreen, a->json);
  }
  if (cfg.ManifestURL.empty() && a->command != "uninstall") {
    std::fprintf(stderr, "vesk: no manifest address (give --manifest or set ORVANE_MANIFEST_URL)\n");
    return 1;
  }
  // Ctrl-Z holds the transfers before the process stops, so that the time
  // stopped is no stall, and lets them go when it continues (unless the
  // player paused with the key). Ctrl-C cancels the run. Both handlers exist
  // before any other thread.
  std::atomic<net::TransferControl*> control{nullptr};
  std::atomic<bool> keyPaused{false};
  std::atomic<platform::KeyReader*> keys{nullptr};
  platform::StopHandler onCtrlZ(
      [&] {
        if (auto* k = keys.load()) k->Suspend();
        if (auto* c = control.load()) c->Pause();
        std::fputs("\n", stderr);
      },
      [&] {
        if (auto* k = keys.load()) k->Resume();
        if (auto* c = control.load(); c && !keyPaused.load()) c->Resume();
      });
  CancelContext ctx = WithCancel(Context());
  platform::InterruptHandler onCtrlC([&ctx] { ctx.Cancel(); });
  auto engine = app::App::New(cfg);
  if (a->limitRate) engine->Transfers->SetLimit(*a->limitRate);
  control = engine->Transfers.get();
  // On a terminal, "p" pauses and resumes the download.
  std::unique_ptr<platform::KeyReader> keyReader;
  if ((a->command == "update" || a->command == "verify") && platform::StderrIsTerminal() && !a->json) {
    keyReader = std::make_unique<platform::KeyReader>([&](char c) {
      if (c != 'p' && c != 'P') return;
      bool pause = !keyPaused.load();
      keyPaused = pause;
      if (pause) {
        engine->Transfers->Pause();
      } else {
        engine->Transfers->Resume();
      }
    });
    keys = keyReader.get();
  }
  // The handlers outlive the engine and the key reader: they forget both first.
  struct Forget {
    std::atomic<net::TransferControl*>& control;
    std::atomic<platform::KeyReader*>& keys;
    ~Forget() {
      keys = nullptr;
      control = nullptr;
    }
  } forget{control, keys};
  if (a->command == "status") return runStatus(ctx, *engine);
  if (a->command == "clean" || a->command == "uninstall") return runMaintenance(ctx, *a, *engine);
  return runUpdate(ctx, *a, *engine);
}

}  // namespace
}  // namespace orvane::cli

int main(int argc, char** argv) { return orvane::cli::run(argc, argv); }
