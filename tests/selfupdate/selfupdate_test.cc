// A launcher copy in a temporary folder updates itself from vesk-devserver:
// it downloads the published build, swaps it in, starts it and ends; the new
// process waits for the instance lock, removes ".old" and comes up as the
// new build. Refused documents and failed downloads leave the old executable,
// and a launcher killed in the middle of the update still starts and finishes
// the job. The launcher here is vesk-harness, which runs the same start-up.
#include "selfupdate/selfupdate.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "core/sha256.h"
#include "tests/common/devserver.h"
#include "tests/common/spawn.h"
#include "testutil/testutil.h"

namespace orvane::selfupdate_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using servicetest::Alive;
using servicetest::Child;
using servicetest::DemoReleaseKey;
using servicetest::Eventually;
using servicetest::Program;
using servicetest::Store;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

class SelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(store_.ok());
    ASSERT_EQ(selfupdate::Channel, "linux-amd64") << "these tests need a build of the linux-amd64 channel";
    signed_ = !selfupdate::PublicKey.empty();
    if (signed_) {
      ASSERT_TRUE(fs::exists(DemoReleaseKey())) << DemoReleaseKey();
    }
    original_ = ReadFile(Program("vesk-harness"));
    // The newer build: the same program with bytes appended (it still runs).
    newer_ = original_ + "\nvesk-orvane test build 2\n";
    WriteFile(dir_ / "builds/newer", newer_);
    fs::create_directories(dir_ / "home/run");
    fs::permissions(dir_ / "home/run", fs::perms::owner_all);
    installLauncher(original_);
  }
  void TearDown() override { stopLaunchers(); }

  std::string exe() const { return dir_ / "launcher/vesk-harness"; }
  std::string stateDir() const { return (fs::path(store_.dir()).parent_path() / "state").string(); }
  std::string debugLog() const { return dir_ / "launcher/launcher-debug.log"; }

  void installLauncher(const std::string& content) {
    WriteFile(exe(), content);
    fs::permissions(exe(), fs::perms(0755));
  }

  // Publishes the file as the channel's launcher, signed with the build's
  // key when the build has one (sign false: never).
  void publish(const std::string& file, const std::string& version, bool sign = true) {
    std::vector<std::string> argv = {Program("vesk-publish"),
                                     "launcher",
                                     "--exe",
                                     file,
                                     "--channel",
                                     "linux-amd64",
                                     "--version",
                                     version,
                                     "--out",
                                     stateDir() + "/launcher",
                                     "--base-url",
                                     store_.httpsBase() + "/launcher"};
    if (sign && signed_) argv.insert(argv.end(), {"--sign-key", DemoReleaseKey()});
    auto r = servicetest::Run(argv);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  std::string document() { return ReadFile(stateDir() + "/launcher/launcher-linux-amd64.json"); }
  void setDocument(const std::string& text) {
    WriteFile(stateDir() + "/launcher/launcher-linux-amd64.json", text);
  }

  std::vector<std::string> env() {
    const std::string home = dir_ / "home";
    return {"HOME=" + home,
            "XDG_CONFIG_HOME=" + home + "/config",
            "XDG_CACHE_HOME=" + home + "/cache",
            "XDG_RUNTIME_DIR=" + home + "/run",
            "ORVANE_GAME_DIR=" + home + "/game",
            "ORVANE_DEBUG=1",
            "ORVANE_BG_UPDATE=0",
            "ORVANE_MANIFEST_URL=" + store_.manifestURL(),
            "ORVANE_CLIENT_CONFIG_URL=" + store_.base() + "/api/v1/client-config",
            "ORVANE_NEWS_URL=" + store_.base() + "/launcher/news.json",
            "ORVANE_STATUS_URL=" + store_.base() + "/api/v1/status",
            "ORVANE_SELFUPDATE_URL=" + store_.base() + "/launcher",
            "ORVANE_AUTH_URL=" + store_.httpsBase() + "/api/v1/auth/login",
            "SSL_CERT_FILE=" + store_.ca(),
            "NO_PROXY=127.0.0.1,localhost",
            "no_proxy=127.0.0.1,localhost"};
  }

  // Starts the launcher copy; its output (and that of a launcher it starts)
  // goes to one pipe.
  void startLauncher() {
    using Stream = servicetest::SpawnOptions::Stream;
    launcher_ = std::make_unique<Child>(std::vector<std::string>{exe(), "--an-argument"},
                                        servicetest::SpawnOptions{.env = env(), .out = Stream::kPipe});
    ASSERT_TRUE(launcher_->ok());
    out_.clear();
  }
  // Reads the launchers' output until a harness prints its address (true),
  // or 60 s pass.
  bool waitForWindow() {
    const auto end = std::chrono::steady_clock::now() + 60s;
    const std::regex addr("harness: (http://\\S+)");
    while (std::chrono::steady_clock::now() < end) {
      std::smatch m;
      if (std::regex_search(out_, m, addr)) return true;
      pollfd p{launcher_->outFd(), POLLIN, 0};
      if (::poll(&p, 1, 200) > 0) {
        char buf[4096];
        ssize_t n = ::read(launcher_->outFd(), buf, sizeof buf);
        if (n <= 0) return false;  // every writer has ended
        out_.append(buf, static_cast<size_t>(n));
      }
    }
    return false;
  }
  // The process ids of the debug log's sessions, in order.
  std::vector<pid_t> sessions() { return servicetest::LauncherSessions(debugLog()); }
  // Ends every launcher of this test, the relaunched ones too.
  void stopLaunchers() { servicetest::StopLaunchers(launcher_, debugLog()); }
  std::string logText() { return fs::exists(debugLog()) ? ReadFile(debugLog()) : ""; }

  Store store_;
  TempDir dir_;
  bool signed_ = false;
  std::string original_, newer_, out_;
  std::unique_ptr<Child> launcher_;
};

TEST_F(SelfUpdate, UpToDateMakesOneRequestAndChangesNothing) {
  publish(exe(), "v0.4.37");
  store_.Clear();
  startLauncher();
  ASSERT_TRUE(waitForWindow()) << out_ << logText();
  EXPECT_TRUE(Alive(launcher_->pid()));  // the same process opened its window
  EXPECT_EQ(sessions().size(), 1u);
  auto docs = store_.Log("/launcher/launcher-");
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0]["path"], "/launcher/launcher-linux-amd64.json");
  EXPECT_TRUE(store_.Log("/launcher/builds/").empty());
  EXPECT_EQ(ReadFile(exe()), original_);
  EXPECT_EQ(logText().find("selfupdate:"), std::string::npos) << logText();
}

TEST_F(SelfUpdate, OutdatedCopyUpdatesRelaunchesAndComesBackAsTheNewBuild) {
  publish(dir_ / "builds/newer", "v0.4.38");
  startLauncher();
  // The first process installs the build, starts it and ends without a window.
  EXPECT_EQ(launcher_->Wait(), 0);
  ASSERT_TRUE(waitForWindow()) << out_ << logText();
  auto pids = sessions();
  ASSERT_EQ(pids.size(), 2u) << logText();
  EXPECT_EQ(pids[0], launcher_->pid());
  const pid_t second = pids[1];
  EXPECT_TRUE(Alive(second));
  EXPECT_EQ(ReadFile(exe()), newer_);
  EXPECT_EQ(fs::status(exe()).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_FALSE(fs::exists(exe() + ".new"));
  EXPECT_FALSE(fs::exists(exe() + ".old"));  // removed by the new process
  // The new process is the new build, started with the same arguments and
  // the restart marker (the old process's id).
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(second) + "/exe").string(), exe());
  std::string cmdline = ReadFile("/proc/" + std::to_string(second) + "/cmdline");
  EXPECT_EQ(cmdline, exe() + std::string(1, '\0') + "--an-argument" + std::string(1, '\0'));
  std::string environ = ReadFile("/proc/" + std::to_string(second) + "/environ");
  EXPECT_NE(environ.find(std::string(1, '\0') + "ORVANE_LAUNCHER_RESTART=" + std::to_string(pids[0]) +
                         std::string(1, '\0')),
            std::string::npos);
  // It found itself current: one document request each, one download.
  EXPECT_EQ(store_.Log("/launcher/launcher-").size(), 2u);
  EXPECT_EQ(store_.Log("/launcher/builds/").size(), 1u);
  const std::string log = logText();
  EXPECT_NE(log.find("selfupdate: installing launcher v0.4.38"), std::string::npos) << log;
  EXPECT_EQ(log.find("selfupdate: installing launcher v0.4.38", log.find("pid " + std::to_string(second))),
            std::string::npos)
      << log;
}

TEST_F(SelfUpdate, RefusedOrFailedUpdatesLeaveTheOldExecutable) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string wantLog;
    bool needsKey;
  };
  const std::string newSha = Sha256Hex(newer_);
  const Case cases[] = {
      {"wrong hash",
       [&] {
         publish(dir_ / "builds/newer", "v0.4.38");
         WriteFile(stateDir() + "/launcher/builds/" + newSha, newer_ + "changed on the way");
       },
       "selfupdate: selfupdate: downloaded hash " + Sha256Hex(newer_ + "changed on the way") +
           " != expected " + newSha,
       false},
      {"bad signature",
       [&] {
         publish(dir_ / "builds/newer", "v0.4.38");
         std::string doc = document();
         const size_t at = doc.find("\"signature\": \"") + 14;
         doc[at] = doc[at] == '0' ? '1' : '0';
         setDocument(doc);
       },
       "selfupdate: selfupdate: signature does not verify", true},
      {"unsigned", [&] { publish(dir_ / "builds/newer", "v0.4.38", false); },
       "selfupdate: selfupdate: manifest is not signed", true},
      {"no document", [] {}, "selfupdate: selfupdate: manifest http 404", false},
      {"build not found",
       [&] {
         publish(dir_ / "builds/newer", "v0.4.38");
         fs::remove(stateDir() + "/launcher/builds/" + newSha);
       },
       "selfupdate: selfupdate: download http 404", false},
  };
  for (const auto& c : cases) {
    if (c.needsKey && !signed_) continue;
    SCOPED_TRACE(c.name);
    fs::remove_all(stateDir() + "/launcher");
    fs::create_directories(stateDir() + "/launcher");
    fs::remove(debugLog());
    c.setup();
    store_.Clear();
    startLauncher();
    ASSERT_TRUE(waitForWindow()) << out_ << logText();
    EXPECT_TRUE(Alive(launcher_->pid()));
    EXPECT_EQ(sessions().size(), 1u);
    EXPECT_EQ(ReadFile(exe()), original_);
    EXPECT_FALSE(fs::exists(exe() + ".new"));
    EXPECT_FALSE(fs::exists(exe() + ".old"));
    EXPECT_NE(logText().find(c.wantLog), std::string::npos) << logText();
    if (c.needsKey) {
      EXPECT_TRUE(store_.Log("/launcher/builds/").empty());  // refused before any download
    }
    stopLaunchers();
  }
}

TEST_F(SelfUpdate, KilledDuringTheDownloadStartsAndFinishesNextTime) {
  publish(dir_ / "builds/newer", "v0.4.38");
  store_.Faults("/launcher/builds/*", {{{"kind", "pause"}, {"after", 300000}, {"ms", 30000}}});
  startLauncher();
  ASSERT_TRUE(
      Eventually([&] { return fs::exists(exe() + ".new") && fs::file_size(exe() + ".new") >= 65536; }));
  launcher_->Kill();
  EXPECT_EQ(ReadFile(exe()), original_);
  EXPECT_TRUE(fs::exists(exe() + ".new"));
  store_.Clear();
  fs::remove(debugLog());

  // The next start removes the partial download first, then updates.
  startLauncher();
  EXPECT_EQ(launcher_->Wait(), 0);
  ASSERT_TRUE(waitForWindow()) << out_ << logText();
  EXPECT_EQ(ReadFile(exe()), newer_);
  EXPECT_FALSE(fs::exists(exe() + ".new"));
  EXPECT_FALSE(fs::exists(exe() + ".old"));
  EXPECT_EQ(sessions().size(), 2u);
}

TEST_F(SelfUpdate, KilledBetweenTheTwoStepsOfTheSwapStartsAndFinishesNextTime) {
  // What a launcher killed after it kept the old file as ".old" and before
  // the new one was renamed into place leaves: the old executable still at
  // its path, a second link to it, and the whole new build beside it.
  publish(dir_ / "builds/newer", "v0.4.38");
  fs::create_hard_link(exe(), exe() + ".old");
  WriteFile(exe() + ".new", newer_);
  fs::permissions(exe() + ".new", fs::perms(0755));
  startLauncher();
  EXPECT_EQ(launcher_->Wait(), 0);
  ASSERT_TRUE(waitForWindow()) << out_ << logText();
  EXPECT_EQ(ReadFile(exe()), newer_);
  EXPECT_FALSE(fs::exists(exe() + ".new"));
  EXPECT_FALSE(fs::exists(exe() + ".old"));
}

TEST(PublishLauncher, KeygenAndSignedDocument) {
  TempDir dir;
  auto gen = servicetest::Run({Program("vesk-publish"), "keygen", "--out", dir / "keys/release"});
  ASSERT_EQ(gen.status, 0) << gen.err;
  EXPECT_EQ(fs::status(dir / "keys/release.pem").permissions() & fs::perms::all, fs::perms(0600));
  std::string pub = ReadFile(dir / "keys/release.pub");
  ASSERT_EQ(pub.size(), 65u);
  pub.pop_back();
  EXPECT_NE(gen.out.find("-DORVANE_RELEASE_PUBKEY=" + pub), std::string::npos) << gen.out;
  // A key is never overwritten.
  const std::string before = ReadFile(dir / "keys/release.pem");
  auto again = servicetest::Run({Program("vesk-publish"), "keygen", "--out", dir / "keys/release"});
  EXPECT_NE(again.status, 0);
  EXPECT_EQ(ReadFile(dir / "keys/release.pem"), before);

  WriteFile(dir / "exe", "a launcher build");
  auto run = [&](const std::string& base, bool sign) {
    std::vector<std::string> argv = {Program("vesk-publish"),
                                     "launcher",
                                     "--exe",
                                     dir / "exe",
                                     "--channel",
                                     "linux-amd64",
                                     "--version",
                                     "v1.2.3",
                                     "--out",
                                     dir / "out",
                                     "--base-url",
                                     base};
    if (sign) argv.insert(argv.end(), {"--sign-key", dir / "keys/release.pem"});
    return servicetest::Run(argv);
  };
  auto r = run("https://updates.example/launcher/", true);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string sha = Sha256Hex("a launcher build");
  EXPECT_EQ(ReadFile(dir / ("out/builds/" + sha)), "a launcher build");
  auto info = selfupdate::parseInfo(ReadFile(dir / "out/launcher-linux-amd64.json"),
                                    selfupdate::Trust{"linux-amd64", pub});
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->Version, "v1.2.3");
  EXPECT_EQ(info->URL, "https://updates.example/launcher/builds/" + sha);
  // Signed for one channel only.
  EXPECT_FALSE(selfupdate::parseInfo(ReadFile(dir / "out/launcher-linux-amd64.json"),
                                     selfupdate::Trust{"linux-appimage", pub}));
  // A signed release is never offered over plain http.
  auto plain = run("http://updates.example/launcher", true);
  EXPECT_NE(plain.status, 0);
  EXPECT_NE(plain.err.find("https only"), std::string::npos) << plain.err;
  auto missing = servicetest::Run({Program("vesk-publish"), "launcher", "--exe", dir / "exe"});
  EXPECT_EQ(missing.status, 2);
}

}  // namespace
}  // namespace orvane::selfupdate_test
