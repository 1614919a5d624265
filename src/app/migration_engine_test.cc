// The engine's conversion steps over a local https server (nginx): the setup
// program's download and signature check, each failing step's code and
// report, the hand-over, and the finishing step's conditions. The setup
// program is a small script of the test; starting the installed launcher is
// recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "app/engine.h"
#include "core/sha256.h"
#include "instance/instance.h"
#include "net/testservers.h"
#include "platform/platform.h"
#include "selfupdate/signature.h"
#include "testutil/testutil.h"

namespace orvane::app {
namespace {

namespace fs = std::filesystem;
using testutil::ReadFile;
using testutil::ScopedEnv;
using testutil::TempDir;
using testutil::Tree;
using testutil::WriteFile;

class MigrationEngine : public ::testing::Test {
 protected:
  // Also called again for each case of a table: everything starts afresh.
  void SetUp() override {
    // Clears what a previous table case left below the shared temporary folder, which lives for
    // the whole test; without this a second SetUp would find the earlier case's Game folder, setup
    // log and cached manifest.
    for (const char* d : {"www", "legacy", "tmp", "cache", "state"}) fs::remove_all(dir_ / d);
    fs::remove(dir_ / "setup.log");
    asked_.clear();
    started_.clear();
    startErr_.clear();
    clientRunning_ = false;
    // The certificate setting and the old server go before a new server starts; ca_ is then
    // pointed at the new server's certificate, so https requests are checked against the server
    // now running.
    ca_.reset();
    nginx_.reset();
    www_ = dir_ / "www";
    fs::create_directories(www_);
    log_ = dir_ / "access.log";
    // Every request lands in dir_/access.log, which requests() reads to see what the launcher
    // sent; tls is on so the https-only checks of downloadSetup pass.
    nginx_ = std::make_unique<net::testing::Nginx>(net::testing::Nginx::Config{
        .root = www_, .extra = "access_log " + log_ + ";", .tls = true});
    ASSERT_TRUE(nginx_->ok());
    ca_ = std::make_unique<ScopedEnv>("SSL_CERT_FILE", nginx_->cert());
    // A fresh key pair for each SetUp; PublicKey is set to its public half below, so signatures
    // made by publishSetup verify.
    key_ = *selfupdate::GenerateKey();
    legacy_ = dir_ / "legacy";
    // Together with LUpdater.exe and reslauncher/settings.ini this gives both legacy marks; exe_
    // points at Launcher.exe below, so the launcher runs from the legacy folder under the old
    // name.
    WriteFile(legacy_ + "/Launcher.exe", "current launcher, named as the old one");
    WriteFile(legacy_ + "/LUpdater.exe", "old updater");
    WriteFile(legacy_ + "/reslauncher/settings.ini", "[SETTINGS]\nCVERSION=4\n");
    WriteFile(legacy_ + "/Client.exe", "client");
    WriteFile(legacy_ + "/data/a.bin", "a");
    // Only the main list: Client.exe and data/a.bin, which makes "data" the folder the conversion
    // moves because of the manifest.
    publishManifest({"Client.exe", "data/a.bin"});
    publishSetup(0);
    fs::create_directories(dir_ / "tmp");
    config::Config cfg;
    cfg.ManifestURL = nginx_->base() + "/manifest.json";
    cfg.SelfUpdateBase = nginx_->base() + "/launcher/";
    cfg.EventURL = nginx_->base() + "/event";
    cfg.GameDir = legacy_ + "/Game";
    app_ = App::New(cfg);
    // The manifest cache sits below dir_, so SetUp's clearing also drops a manifest cached by an
    // earlier case.
    app_->Manifests.CacheDir = dir_ / "cache";
    MigrationBuild& b = app_->Migration;
    b.Exe = [this]() -> Result<std::string> { return exe_; };
    b.Channel = "linux-amd64";
    b.Version = "v9.9.9";
    b.PublicKey = key_.publicHex;
    b.SetupName = "VeskOrvane-Setup";
    b.Launcher = "vesk-launcher";
    // Records each name asked about; ConvertsAndHandsOver expects exactly {"Client.exe"}, and
    // clientRunning_ true gives the "busy" failure.
    b.ProcessRunning = [this](const std::string& name) {
      asked_.push_back(name);
      return clientRunning_;
    };
    b.ShortcutFolders = [this] { return std::vector<std::string>{dir_ / "desktop"}; };
    // Never elevated, and the elevation prompt always fails, so no test here can open a prompt.
    b.Access.Elevated = [] { return false; };
    b.Access.StateDir = dir_ / "state";
    b.Access.RunElevated = [](const std::string&, const std::vector<std::string>&) -> Status {
      return Fail("no prompt in these tests");
    };
    // Starting the installed launcher only records "exe in dir"; a non-empty startErr_ makes it
    // fail, which gives the "start" reason.
    b.Start = [this](const std::string& exe, const std::string& dir) -> Status {
      started_.push_back(exe + " in " + dir);
      return startErr_.empty() ? Status{} : Fail(startErr_);
    };
    b.TempDir = dir_ / "tmp";
    // Keeps each retry of a removal to 1 ms instead of the default 500 ms.
    b.RemoveRetryWait = std::chrono::milliseconds(1);
    exe_ = legacy_ + "/Launcher.exe";
    // resize_file with an error_code, so a log that does not exist yet is no error; requests()
    // then sees only what the test itself causes.
    clearLog();
  }

  // Each entry's hash is the SHA-256 of its path text and its URL is base + "/f"; the tests use
  // the list's paths.
  void publishManifest(std::initializer_list<const char*> paths) {
    manifest::Manifest m;
    m.Version = 5;
    for (const char* p : paths) {
      manifest::Entry e;
      e.Path = p;
      e.SHA256 = Sha256Hex(p);
      e.URL = nginx_->base() + "/f";
      m.Files.push_back(e);
    }
    WriteFile(www_ + "/manifest.json", *m.Bytes());
  }
  // The setup program: a script that records its arguments and exits with
  // code, signed with the test's key unless told.
  void publishSetup(int code, bool sign = true) {
    // The script appends its arguments to dir_/setup.log, so ConvertsAndHandsOver can check the
    // setup's command line, and exits with code; code 3 gives the "setup-run" failure.
    const std::string body = "#!/bin/sh\necho \"$@\" >> \"" + (dir_ / "setup.log") + "\"\nexit " +
                             std::to_string(code) + "\n";
    WriteFile(www_ + "/launcher/VeskOrvane-Setup", body);
    // Removing the old signature first makes sign=false leave none at all, so the download of the
    // .sig gets 404.
    fs::remove(www_ + "/launcher/VeskOrvane-Setup.sig");
    if (sign) {
      // The signed statement binds the setup's name to the body's hash, so a signature for another
      // name or a launcher release's Statement over the same body does not verify.
      WriteFile(www_ + "/launcher/VeskOrvane-Setup.sig",
                *selfupdate::Sign(key_.privatePEM, selfupdate::SetupStatement("VeskOrvane-Setup", Sha256Hex(body))));
    }
  }
  void clearLog() {
    std::error_code ec;
    fs::resize_file(log_, 0, ec);
  }
  // Request lines of the access log ("POST /event?..."), waiting up to 2 s
  // for want of them.
  std::vector<std::string> requests(const std::string& prefix, size_t want = 0) {
    // The deadline is 2.1 s when want > 0 and 100 ms otherwise: with want 0 the loop only ends
    // after the deadline, so late requests are still caught; with want 1 it returns as soon as one
    // matching line appears.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(want > 0 ? 2 : 0) +
                     std::chrono::milliseconds(100);
    std::vector<std::string> out;
    while (true) {
      out.clear();
      std::string log = fs::exists(log_) ? ReadFile(log_) : "";
      // Captures method and target of each logged request line, e.g. "POST /event?channel=...
      // HTTP/1.1" gives "POST /event?channel=...".
      const std::regex line("\"([A-Z]+ \\S+) HTTP");
      for (std::sregex_iterator it(log.begin(), log.end(), line), e; it != e; ++it) {
        std::string r = (*it)[1];
        // The prefix is matched against the target after the method, so "/event" picks the event
        // posts and "/" picks every request.
        if (r.substr(r.find(' ') + 1).starts_with(prefix)) out.push_back(r);
      }
      if ((want == 0 || out.size() >= want) && (want > 0 || std::chrono::steady_clock::now() > end)) break;
      if (std::chrono::steady_clock::now() > end) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return out;
  }
  // The expected line of a migrate event, keys in migrationQuery's order; an empty reason gives
  // "reason=&result=...".
  std::string event(const std::string& result, const std::string& reason) {
    return "POST /event?channel=linux-amd64&event=migrate&reason=" + reason + "&result=" + result +
           "&version=v9.9.9";
  }

  TempDir dir_;
  std::string www_, log_, legacy_, exe_;
  std::unique_ptr<net::testing::Nginx> nginx_;
  std::unique_ptr<ScopedEnv> ca_;
  selfupdate::KeyPair key_;
  std::unique_ptr<App> app_;
  bool clientRunning_ = false;
  std::vector<std::string> asked_, started_;
  std::string startErr_;
};

// Each case restores the signed setup and the release key, applies its change and runs
// downloadSetup: a success must return the published bytes in a file with mode 0700 whose name
// starts with "VeskOrvane-Setup-"; a failure must carry the given message part.
TEST_F(MigrationEngine, DownloadSetupTakesOnlyASignedProgramOverHttps) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string wantError;  // a part of the message; empty: success
  };
  const Case cases[] = {
      {"signed", [] {}, ""},
      {"no release key: taken unchecked",
       [&] {
         publishSetup(0, false);
         app_->Migration.PublicKey = "";
       },
       ""},
      {"no signature", [&] { publishSetup(0, false); }, "VeskOrvane-Setup.sig: 404 Not Found"},
      {"signed by another key",
       [&] {
         auto other = *selfupdate::GenerateKey();
         app_->Migration.PublicKey = other.publicHex;
       },
       "signature does not verify"},
      {"signed for another name",
       [&] {
         const std::string body = ReadFile(www_ + "/launcher/VeskOrvane-Setup");
         WriteFile(www_ + "/launcher/VeskOrvane-Setup.sig",
                   *selfupdate::Sign(key_.privatePEM, selfupdate::SetupStatement("Other-Setup", Sha256Hex(body))));
       },
       "signature does not verify"},
      {"a launcher release's signature over the same file",
       [&] {
         const std::string body = ReadFile(www_ + "/launcher/VeskOrvane-Setup");
         WriteFile(www_ + "/launcher/VeskOrvane-Setup.sig",
                   *selfupdate::Sign(key_.privatePEM, selfupdate::Statement("linux-amd64", Sha256Hex(body))));
       },
       "signature does not verify"},
      {"no program", [&] { fs::remove(www_ + "/launcher/VeskOrvane-Setup"); }, "/launcher/VeskOrvane-Setup: 404 Not Found"},
      {"http address",
       [&] {
         std::string base = app_->Config.SelfUpdateBase;
         app_->Config.SelfUpdateBase = "http" + base.substr(5);
       },
       "is not https"},
  };
  for (const Case& c : cases) {
    publishSetup(0);
    app_->Migration.PublicKey = key_.publicHex;
    const std::string base = app_->Config.SelfUpdateBase;
    c.setup();
    {
      auto got = app_->downloadSetup(Context::Background());
      if (c.wantError.empty()) {
        ASSERT_TRUE(got) << c.name << ": " << got.error().message();
        EXPECT_EQ(ReadFile(got->path()), ReadFile(www_ + "/launcher/VeskOrvane-Setup")) << c.name;
        EXPECT_EQ(fs::status(got->path()).permissions() & fs::perms::all, fs::perms(0700)) << c.name;
        EXPECT_TRUE(fs::path(got->path()).filename().string().starts_with("VeskOrvane-Setup-")) << c.name;
      } else {
        ASSERT_FALSE(got) << c.name;
        EXPECT_NE(got.error().message().find(c.wantError), std::string::npos) << c.name << ": " << got.error().message();
      }
    }
    // Gone on every way out.
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << c.name;
    // The http case changes the configuration and app_ is not rebuilt between cases, so the base
    // is put back.
    app_->Config.SelfUpdateBase = base;
  }
}

// The screenshots folder is a known game folder and moves; unins000.dat is the launcher's own and
// stays, as do Launcher.exe and LUpdater.exe, whose removal is left to finishLegacyMigration.
TEST_F(MigrationEngine, ConvertsAndHandsOver) {
  WriteFile(legacy_ + "/screenshots/s.png", "p");
  WriteFile(legacy_ + "/unins000.dat", "u");
  auto r = app_->MigrateLegacy(Context::Background());
  ASSERT_TRUE(r) << r.error().message();
  // The outer result is success and its value true: the conversion handed over to the installed
  // launcher.
  EXPECT_TRUE(*r);
  EXPECT_EQ(asked_, std::vector<std::string>{"Client.exe"});
  EXPECT_EQ(ReadFile(dir_ / "setup.log"),
            "/SILENT /SUPPRESSMSGBOXES /NORESTART /DIR=" + legacy_ + " /MERGETASKS=desktopicon\n");
  EXPECT_EQ(started_, std::vector<std::string>{legacy_ + "/vesk-launcher in " + legacy_});
  EXPECT_EQ(Tree(legacy_), (std::map<std::string, std::string>{
                               {"Game", "<dir>"},
                               {"Game/Client.exe", "client"},
                               {"Game/data", "<dir>"},
                               {"Game/data/a.bin", "a"},
                               {"Game/reslauncher", "<dir>"},
                               {"Game/reslauncher/settings.ini", "[SETTINGS]\nCVERSION=4\n"},
                               {"Game/screenshots", "<dir>"},
                               {"Game/screenshots/s.png", "p"},
                               {"LUpdater.exe", "old updater"},
                               {"Launcher.exe", "current launcher, named as the old one"},
                               {"unins000.dat", "u"},
                           }));
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
  EXPECT_EQ(requests("/event", 1), std::vector<std::string>{event("handover", "")});
  // Moved: no longer a legacy folder, nothing more to do at start.
  clearLog();
  r = app_->MigrateLegacy(Context::Background());
  ASSERT_TRUE(r);
  // With reslauncher/settings.ini now below Game the folder lacks a legacy mark, so MigrateLegacy
  // does nothing, returns false and reports nothing.
  EXPECT_FALSE(*r);
  EXPECT_TRUE(requests("/").empty());
}

// Each case rebuilds the fixture, adds one fault and expects that step's reason code, a single
// "skipped" event with it, and an empty tmp; the rows follow the steps' order, and only failures
// after the move find the version record in Game.
TEST_F(MigrationEngine, EachFailingStepStopsWithItsCode) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string reason;
    bool moved;  // the game is in "Game" afterwards
  };
  const Case cases[] = {
      {"a game client runs", [&] { clientRunning_ = true; }, "busy", false},
      {"no manifest", [&] { fs::remove(www_ + "/manifest.json"); }, "manifest", false},
      {"unsigned setup", [&] { publishSetup(0, false); }, "setup-download", false},
      {"a file in Game where the game has a folder", [&] { WriteFile(legacy_ + "/Game/data", "in the way"); }, "move",
       false},
      {"the setup fails", [&] { publishSetup(3); }, "setup-run", true},
      {"the installed launcher does not start", [&] { startErr_ = "fork/exec: no"; }, "start", true},
  };
  for (const Case& c : cases) {
    SetUp();
    c.setup();
    auto r = app_->MigrateLegacy(Context::Background());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(reasonCode(r.error()), c.reason) << c.name << ": " << r.error().message();
    EXPECT_EQ(requests("/event", 1), std::vector<std::string>{event("skipped", c.reason)}) << c.name;
    EXPECT_EQ(fs::exists(legacy_ + "/Game/reslauncher/settings.ini"), c.moved) << c.name;
    EXPECT_EQ(fs::exists(legacy_ + "/reslauncher/settings.ini"), !c.moved) << c.name;
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << c.name;
    if (c.reason == "busy") {
      EXPECT_EQ(r.error().message(), "busy: the game is still running");
    }
    if (c.reason == "setup-run") {
      // Exit code 3 comes back as an exit-code error, and the installed launcher is never started.
      EXPECT_TRUE(isExitCodeErr(r.error()));
      EXPECT_TRUE(started_.empty());
    }
  }
}

// With no event address even a failure (here "busy") sends no request.
TEST_F(MigrationEngine, NoEventAddressSendsNothing) {
  app_->Config.EventURL = "";
  clientRunning_ = true;
  auto r = app_->MigrateLegacy(Context::Background());
  ASSERT_FALSE(r);
  EXPECT_TRUE(requests("/event").empty());
}

// Finishing acts only once the game is in Game, the launcher runs by a name other than
// Launcher.exe in any letter case, and GameDir is not the legacy folder itself; a failed clean-up
// of the game folder reports "failed"/"clean" and keeps everything.
TEST_F(MigrationEngine, FinishRemovesTheOldProgramsOnlyOnceMoved) {
  WriteFile(dir_ / "desktop/old.desktop", "Exec=" + legacy_ + "/Launcher.exe\n");
  WriteFile(dir_ / "desktop/new.desktop", "Exec=" + legacy_ + "/vesk-launcher\n");
  auto finish = [&] {
    std::vector<std::string> msgs;
    app_->finishLegacyMigration(Context::Background(), [&](const UpdateState& s) { msgs.push_back(s.Message); });
    return msgs;
  };
  // Not moved yet: nothing.
  exe_ = legacy_ + "/vesk-launcher";
  EXPECT_TRUE(finish().empty());
  // Moves only the game's entries; the old programs stay in the legacy folder as after a
  // conversion.
  ASSERT_TRUE(moveInto(legacy_, legacy_ + "/Game", {"Client.exe", "data", "reslauncher"}));
  WriteFile(legacy_ + "/Launcher.exe.old", "older");
  // Not in the manifest: its removal by the successful finish shows the game folder was cleaned
  // against the manifest.
  WriteFile(legacy_ + "/Game/data/unlisted.bin", "goes");
  // Run by the old name, or with the game folder being the legacy folder:
  // nothing.
  exe_ = legacy_ + "/LAUNCHER.EXE";
  EXPECT_TRUE(finish().empty());
  exe_ = legacy_ + "/vesk-launcher";
  // "legacy_/./" names the legacy folder itself and counts as the game folder being the legacy
  // folder.
  app_->Config.GameDir = legacy_ + "/./";
  EXPECT_TRUE(finish().empty());
  EXPECT_TRUE(requests("/event").empty());
  // A failed clean-up of the game folder: "failed"/"clean", all stays.
  app_->Config.GameDir = legacy_ + "/Game";
  // Hiding the manifest makes the clean-up of the game folder fail.
  fs::rename(www_ + "/manifest.json", www_ + "/manifest.away");
  // The progress message is reported once even when the clean-up then fails.
  EXPECT_EQ(finish(), std::vector<std::string>{"Removing the old launcher..."});
  EXPECT_EQ(requests("/event", 1), std::vector<std::string>{event("failed", "clean")});
  EXPECT_TRUE(fs::exists(legacy_ + "/LUpdater.exe"));
  fs::rename(www_ + "/manifest.away", www_ + "/manifest.json");
  clearLog();
  // Finished.
  EXPECT_EQ(finish(), std::vector<std::string>{"Removing the old launcher..."});
  EXPECT_EQ(requests("/event", 1), std::vector<std::string>{event("done", "")});
  EXPECT_FALSE(fs::exists(legacy_ + "/Launcher.exe"));
  EXPECT_FALSE(fs::exists(legacy_ + "/Launcher.exe.old"));
  EXPECT_FALSE(fs::exists(legacy_ + "/LUpdater.exe"));
  EXPECT_FALSE(fs::exists(legacy_ + "/Game/data/unlisted.bin"));
  // Listed in the manifest, so the clean-up keeps it.
  EXPECT_TRUE(fs::exists(legacy_ + "/Game/data/a.bin"));
  EXPECT_FALSE(fs::exists(dir_ / "desktop/old.desktop"));
  // This shortcut names vesk-launcher, not the old launcher, so it stays.
  EXPECT_TRUE(fs::exists(dir_ / "desktop/new.desktop"));
  // Nothing left to finish.
  clearLog();
  // LUpdater.exe is gone, so there is nothing left to finish and no event.
  EXPECT_TRUE(finish().empty());
  EXPECT_TRUE(requests("/event").empty());
}

}  // namespace
}  // namespace orvane::app
