// A legacy game folder made by the test is converted end to end: a copy of
// the launcher (vesk-harness, which runs the same start-up) placed in it as
// "Launcher.exe" moves the game into "Game", downloads vesk-fakesetup from
// vesk-devserver (signed with the build's demo key), runs it into the folder,
// starts the launcher it installed (as the primary instance) and ends; that
// launcher's first update run removes the old programs and shortcuts. A
// launcher killed in the middle of the move is finished by the next start.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "app/migration.h"
#include "core/sha256.h"
#include "selfupdate/selfupdate.h"
#include "selfupdate/signature.h"
#include "tests/common/devserver.h"
#include "tests/common/harness.h"
#include "tests/common/spawn.h"
#include "testutil/testutil.h"

namespace orvane::migration_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using servicetest::Child;
using servicetest::DemoReleaseKey;
using servicetest::Program;
using servicetest::Store;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

const std::string kClient = "client build 5\n";
const std::string kData = "data of version 5\n";
const std::string kShader = "shader of version 5\n";

class Migration : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(store_.ok());
    ASSERT_TRUE(store_.Publish({{"Client.exe", kClient}, {"data/a.bin", kData}, {"fx/b.fx", kShader}}, 5));
    legacy_ = dir_ / "Vesk Orvane";
    home_ = dir_ / "home";
    fs::create_directories(home_ + "/run");
    fs::permissions(home_ + "/run", fs::perms::owner_all);
    fs::create_directories(dir_ / "tmp");
    // The legacy folder: the old programs, the game (one file out of date),
    // the player's screenshots, a folder of the player's own, and the
    // current launcher that the player started in place of the old one.
    WriteFile(legacy_ + "/LUpdater.exe", "old updater");
    WriteFile(legacy_ + "/reslauncher/settings.ini", "[SETTINGS]\nCVERSION=4\n");
    WriteFile(legacy_ + "/Client.exe", kClient);
    WriteFile(legacy_ + "/data/a.bin", kData);
    WriteFile(legacy_ + "/fx/b.fx", "shader of version 4\n");
    WriteFile(legacy_ + "/data/unlisted.bin", "no longer published");
    WriteFile(legacy_ + "/screenshots/shot1.png", "picture");
    WriteFile(legacy_ + "/Photos/me.png", "the player's own folder");
    WriteFile(legacy_ + "/readme.txt", "loose file");
    fs::copy_file(Program("vesk-harness"), legacy_ + "/Launcher.exe");
    fs::permissions(legacy_ + "/Launcher.exe", fs::perms(0755));
    // Shortcuts to the old launcher, and one to something else.
    WriteFile(home_ + "/Desktop/Vesk Orvane (old).desktop", "[Desktop Entry]\nExec=\"" + legacy_ + "/Launcher.exe\"\n");
    WriteFile(home_ + "/.local/share/applications/vesk-old.desktop", "Exec=" + legacy_ + "/LAUNCHER.EXE\n");
    WriteFile(home_ + "/Desktop/other.desktop", "Exec=/usr/bin/true\n");
    publishSetup();
  }
  void TearDown() override { stopLaunchers(); }

  std::string stateDir() const { return (fs::path(store_.dir()).parent_path() / "state").string(); }
  std::string debugLog() const { return legacy_ + "/launcher-debug.log"; }

  // vesk-fakesetup as the published setup program, signed with the build's
  // demo key when the build has a release key.
  void publishSetup() {
    std::vector<std::string> argv = {Program("vesk-publish"), "setup", "--exe", Program("vesk-fakesetup"), "--out",
                                     stateDir() + "/launcher"};
    if (!selfupdate::PublicKey.empty()) argv.insert(argv.end(), {"--sign-key", DemoReleaseKey()});
    auto r = servicetest::Run(argv);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  std::vector<std::string> env() {
    return {"HOME=" + home_,
            "XDG_CONFIG_HOME=" + home_ + "/config",
            "XDG_CACHE_HOME=" + home_ + "/cache",
            "XDG_RUNTIME_DIR=" + home_ + "/run",
            "XDG_DATA_HOME=" + home_ + "/.local/share",
            "XDG_DESKTOP_DIR=" + home_ + "/Desktop",
            "TMPDIR=" + (dir_ / "tmp"),
            "ORVANE_GAME_DIR=" + legacy_ + "/Game",
            "ORVANE_DEBUG=1",
            "ORVANE_BG_UPDATE=0",
            "ORVANE_MANIFEST_URL=" + store_.manifestURL(),
            "ORVANE_CLIENT_CONFIG_URL=" + store_.base() + "/api/v1/client-config",
            "ORVANE_NEWS_URL=" + store_.base() + "/launcher/news.json",
            "ORVANE_STATUS_URL=" + store_.base() + "/api/v1/status",
            "ORVANE_SELFUPDATE_URL=" + store_.httpsBase() + "/launcher",
            "ORVANE_EVENT_URL=" + store_.base() + "/api/v1/launcher/event",
            "ORVANE_AUTH_URL=" + store_.httpsBase() + "/api/v1/auth/login",
            "VESK_FAKESETUP_LOG=" + (dir_ / "setup.log"),
            "VESK_FAKESETUP_LAUNCHER=" + Program("vesk-harness"),
            "SSL_CERT_FILE=" + store_.ca(),
            "NO_PROXY=127.0.0.1,localhost",
            "no_proxy=127.0.0.1,localhost"};
  }

  void startLauncher() {
    using Stream = servicetest::SpawnOptions::Stream;
    launcher_ = std::make_unique<Child>(std::vector<std::string>{legacy_ + "/Launcher.exe"},
                                        servicetest::SpawnOptions{.env = env(), .out = Stream::kPipe});
    ASSERT_TRUE(launcher_->ok());
    out_.clear();
  }
  // Reads the launchers' output until a harness prints its address (true),
  // or 60 s pass.
  bool waitForWindow() {
    const auto end = std::chrono::steady_clock::now() + 60s;
    const std::regex addr("harness: (http://\\S+/)\\?token=([0-9a-f]+)");
    while (std::chrono::steady_clock::now() < end) {
      std::smatch m;
      if (std::regex_search(out_, m, addr)) {
        base_ = m[1];
        token_ = m[2];
        return true;
      }
      pollfd p{launcher_->outFd(), POLLIN, 0};
      if (::poll(&p, 1, 200) > 0) {
        char buf[4096];
        ssize_t n = ::read(launcher_->outFd(), buf, sizeof buf);
        if (n <= 0) return false;
        out_.append(buf, static_cast<size_t>(n));
      }
    }
    return false;
  }
  // Calls a bound operation of the harness's launcher.
  nlohmann::json call(const std::string& name) {
    auto r = servicetest::Fetch({.method = "POST",
                                 .url = base_ + "_call",
                                 .headers = {"X-Orvane-Token: " + token_, "Content-Type: application/json"},
                                 .body = nlohmann::json{{"id", 1}, {"name", name}, {"args", nlohmann::json::array()}}.dump(),
                                 .timeoutMs = 120000});
    EXPECT_EQ(r.status, 200) << r.body;
    auto j = nlohmann::json::parse(r.body, nullptr, false);
    return j.is_object() ? j.value("result", nlohmann::json()) : nlohmann::json();
  }
  std::vector<pid_t> sessions() { return servicetest::LauncherSessions(debugLog()); }
  void stopLaunchers() { servicetest::StopLaunchers(launcher_, debugLog()); }
  std::string logText() { return fs::exists(debugLog()) ? ReadFile(debugLog()) : ""; }
  // The migration events reported so far, as "result/reason".
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const auto& e : store_.Log("/api/v1/launcher/event")) {
      const std::string q = e.value("query", "");
      const std::regex re("result=([a-z]+)");
      std::smatch m;
      std::smatch r;
      std::regex_search(q, r, std::regex("reason=([^&]*)"));
      if (std::regex_search(q, m, re)) out.push_back(std::string(m[1]) + "/" + std::string(r[1]));
    }
    return out;
  }

  // The first launcher hands over: it ends without a window and the installed
  // launcher comes up as the primary instance with the restart marker.
  void expectHandover() {
    auto ended = launcher_->WaitFor(120000);
    ASSERT_TRUE(ended.has_value()) << "the first launcher did not hand over: " << out_ << logText();
    EXPECT_EQ(*ended, 0);
    ASSERT_TRUE(waitForWindow()) << out_ << logText();
    auto pids = sessions();
    ASSERT_GE(pids.size(), 2u) << logText();
    const pid_t installed = pids.back();
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(installed) + "/exe").string(), legacy_ + "/vesk-launcher");
    const std::string environ = ReadFile("/proc/" + std::to_string(installed) + "/environ");
    EXPECT_NE(environ.find(std::string(1, '\0') + "ORVANE_LAUNCHER_RESTART=" + std::to_string(launcher_->pid()) +
                           std::string(1, '\0')),
              std::string::npos);
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(installed) + "/cwd").string(), legacy_);
    EXPECT_EQ(logText().find("instance: another launcher is running"), std::string::npos) << logText();
  }

  Store store_;
  TempDir dir_;
  std::string legacy_, home_, out_, base_, token_;
  std::unique_ptr<Child> launcher_;
};

TEST_F(Migration, ConvertsHandsOverAndTheNextUpdateRunFinishes) {
  startLauncher();
  ASSERT_NO_FATAL_FAILURE(expectHandover());
  EXPECT_EQ(events(), std::vector<std::string>{"handover/"});
  auto ev = store_.Log("/api/v1/launcher/event");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["method"], "POST");
  EXPECT_EQ(ev[0]["query"], "channel=" + selfupdate::Channel + "&event=migrate&reason=&result=handover&version=" +
                                selfupdate::Version);
  // The setup program came over https with its signature, and ran once with
  // the five switches.
  EXPECT_EQ(store_.Log("/launcher/VeskOrvane-Setup").size(), 2u);
  auto setupLog = nlohmann::json::parse(ReadFile(dir_ / "setup.log"));
  EXPECT_EQ(setupLog["argv"].size(), 6u);
  EXPECT_EQ(std::vector<std::string>(setupLog["argv"].begin() + 1, setupLog["argv"].end()),
            (std::vector<std::string>{"/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/DIR=" + legacy_,
                                      "/MERGETASKS=desktopicon"}));
  // The downloaded copy is gone.
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
  // The game moved into "Game"; the launcher's files and the player's own
  // folder stayed.
  auto tree = testutil::Tree(legacy_);
  for (const char* moved : {"Game/Client.exe", "Game/data/a.bin", "Game/fx/b.fx", "Game/data/unlisted.bin",
                            "Game/screenshots/shot1.png", "Game/readme.txt",
                            "Game/reslauncher/settings.ini"}) {
    EXPECT_TRUE(tree.contains(moved)) << moved;
  }
  for (const char* stayed : {"Launcher.exe", "LUpdater.exe", "Photos/me.png", "vesk-launcher", "unins000.dat"}) {
    EXPECT_TRUE(tree.contains(stayed)) << stayed;
  }
  EXPECT_FALSE(tree.contains("reslauncher"));
  EXPECT_FALSE(tree.contains("Client.exe"));

  // The installed launcher's first update run brings the game up to date and
  // removes the old programs and their shortcuts.
  store_.Clear();
  nlohmann::json result = call("Update");
  EXPECT_EQ(ReadFile(legacy_ + "/Game/fx/b.fx"), kShader) << result.dump() << logText();
  EXPECT_FALSE(fs::exists(legacy_ + "/Launcher.exe"));
  EXPECT_FALSE(fs::exists(legacy_ + "/LUpdater.exe"));
  EXPECT_FALSE(fs::exists(legacy_ + "/Game/data/unlisted.bin"));
  EXPECT_TRUE(fs::exists(legacy_ + "/Game/screenshots/shot1.png"));
  EXPECT_TRUE(fs::exists(legacy_ + "/vesk-launcher"));
  EXPECT_FALSE(fs::exists(home_ + "/Desktop/Vesk Orvane (old).desktop"));
  EXPECT_FALSE(fs::exists(home_ + "/.local/share/applications/vesk-old.desktop"));
  EXPECT_TRUE(fs::exists(home_ + "/Desktop/other.desktop"));
  EXPECT_TRUE(fs::exists(home_ + "/Desktop/Vesk Orvane.desktop"));  // the setup's own
  EXPECT_EQ(events(), std::vector<std::string>{"done/"});
  // Finished: a further run reports nothing.
  store_.Clear();
  call("Update");
  EXPECT_TRUE(events().empty());
}

TEST_F(Migration, AnUnsignedOrForeignSetupIsNeverRunAndNothingMoves) {
  if (selfupdate::PublicKey.empty()) GTEST_SKIP() << "this build has no release key";
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string reason;
  };
  const Case cases[] = {
      {"no signature", [&] { fs::remove(stateDir() + "/launcher/VeskOrvane-Setup.sig"); }, "setup-download"},
      {"changed after signing",
       [&] { WriteFile(stateDir() + "/launcher/VeskOrvane-Setup", ReadFile(Program("vesk-fakesetup")) + "x"); },
       "setup-download"},
      {"no setup program", [&] { fs::remove(stateDir() + "/launcher/VeskOrvane-Setup"); }, "setup-download"},
  };
  for (const Case& c : cases) {
    publishSetup();
    c.setup();
    store_.Clear();
    fs::remove(dir_ / "setup.log");
    startLauncher();
    // It opens its window from where it is, the folder unchanged.
    ASSERT_TRUE(waitForWindow()) << c.name << out_ << logText();
    EXPECT_EQ(events(), std::vector<std::string>{"skipped/" + c.reason}) << c.name;
    EXPECT_FALSE(fs::exists(dir_ / "setup.log")) << c.name;
    // (The launcher makes its game folder at start; nothing went into it.)
    EXPECT_TRUE(!fs::exists(legacy_ + "/Game") || fs::is_empty(legacy_ + "/Game")) << c.name;
    EXPECT_TRUE(fs::exists(legacy_ + "/Client.exe")) << c.name;
    EXPECT_TRUE(fs::exists(legacy_ + "/reslauncher/settings.ini")) << c.name;
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << c.name;
    EXPECT_NE(logText().find("migrate: setup-download: "), std::string::npos) << c.name;
    stopLaunchers();
  }
}

TEST_F(Migration, AFailedSetupLeavesTheFolderMovedAndTheLauncherStarts) {
  // An earlier start was killed between the write probe's two renames: the
  // updater is back under its name before the folder is judged.
  fs::rename(legacy_ + "/LUpdater.exe", legacy_ + "/LUpdater.exe.migrate-probe");
  std::vector<std::string> extra = {"VESK_FAKESETUP_EXIT=3"};
  using Stream = servicetest::SpawnOptions::Stream;
  auto e = env();
  e.insert(e.end(), extra.begin(), extra.end());
  launcher_ = std::make_unique<Child>(std::vector<std::string>{legacy_ + "/Launcher.exe"},
                                      servicetest::SpawnOptions{.env = e, .out = Stream::kPipe});
  ASSERT_TRUE(waitForWindow()) << out_ << logText();
  EXPECT_EQ(events(), std::vector<std::string>{"skipped/setup-run"});
  EXPECT_NE(logText().find("migrate: setup-run: VeskOrvane-Setup-"), std::string::npos) << logText();
  EXPECT_NE(logText().find(" exited with 3"), std::string::npos) << logText();
  EXPECT_TRUE(fs::exists(legacy_ + "/Game/reslauncher/settings.ini"));
  EXPECT_EQ(ReadFile(legacy_ + "/LUpdater.exe"), "old updater");
  EXPECT_FALSE(fs::exists(legacy_ + "/LUpdater.exe.migrate-probe"));
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
  // A launcher named "Launcher.exe" never removes itself or the updater.
  store_.Clear();
  call("Update");
  EXPECT_TRUE(fs::exists(legacy_ + "/Launcher.exe"));
  EXPECT_TRUE(fs::exists(legacy_ + "/LUpdater.exe"));
  EXPECT_TRUE(events().empty());
}

TEST_F(Migration, AStartKilledInTheMiddleOfTheMoveIsFinishedByTheNextStart) {
  // Enough loose files that the move takes a while; "Game" already holds
  // part of the game from an earlier try.
  for (int i = 0; i < 4000; i++) WriteFile(legacy_ + "/loose-" + std::to_string(i) + ".txt", std::to_string(i));
  WriteFile(legacy_ + "/Game/data/from-before.bin", "moved by an earlier try");
  WriteFile(legacy_ + "/Game/fx/b.fx", "replaced by the legacy file");
  int in = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(in, 0);
  ASSERT_GE(inotify_add_watch(in, (legacy_ + "/Game").c_str(), IN_MOVED_TO), 0);
  startLauncher();
  // The first entry arriving in "Game" ends the launcher.
  pollfd p{in, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 60000), 1) << logText();
  launcher_->Signal(SIGKILL);
  ::close(in);
  size_t left = 0;
  for (const auto& e : fs::directory_iterator(legacy_)) left += e.path().filename().string().starts_with("loose-");
  EXPECT_GT(left, 0u) << "the move ended before the kill";
  EXPECT_TRUE(fs::exists(legacy_ + "/Game/Client.exe"));
  EXPECT_TRUE(fs::exists(legacy_ + "/reslauncher/settings.ini"));  // still a legacy folder
  EXPECT_EQ(events(), std::vector<std::string>{});
  // The next start merges the rest and hands over.
  startLauncher();
  ASSERT_NO_FATAL_FAILURE(expectHandover());
  EXPECT_EQ(events(), std::vector<std::string>{"handover/"});
  for (int i : {0, 1999, 3999}) {
    EXPECT_EQ(ReadFile(legacy_ + "/Game/loose-" + std::to_string(i) + ".txt"), std::to_string(i));
  }
  EXPECT_EQ(ReadFile(legacy_ + "/Game/data/from-before.bin"), "moved by an earlier try");
  EXPECT_EQ(ReadFile(legacy_ + "/Game/fx/b.fx"), "shader of version 4\n");
  EXPECT_FALSE(fs::exists(legacy_ + "/reslauncher"));
  store_.Clear();
  call("Update");
  EXPECT_FALSE(fs::exists(legacy_ + "/LUpdater.exe"));
  EXPECT_EQ(events(), std::vector<std::string>{"done/"});
}

}  // namespace
}  // namespace orvane::migration_test
