// The graphics wrapper's settings and the video options through the real
// programs: the launcher's bound operations in vesk-harness against a store
// served by vesk-devserver, and the vesk command.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "tests/common/harness.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using servicetest::Bytes;
using servicetest::Child;
using servicetest::Files;
using servicetest::Program;
using servicetest::Store;
using testutil::TempDir;

// The 64-byte options file with a resolution and full screen.
std::string optionFile(int w, int h, bool full) {
  // Every call uses the same seed, so two option files differ only in bytes 39-40 (width), 43-44
  // (height), both stored low byte first, and 47 (full screen). For example, 1360 = 0x550 is
  // stored as 0x50 then 0x05.
  std::string b = Bytes(64, 9);
  b[39] = static_cast<char>(w & 0xFF), b[40] = static_cast<char>(w >> 8);
  b[43] = static_cast<char>(h & 0xFF), b[44] = static_cast<char>(h >> 8);
  b[47] = full ? 1 : 0;
  return b;
}

// The CRLF line ends and the leading comment let the tests show that later writes keep the
// wrapper's own text and append to it.
const std::string kIni = "; the wrapper's own comment\r\n[Graphics]\r\nQuality=High\r\n";

// Version 1 of the published game. d3d9.dll is the file whose absence vesk reports as the wrapper
// not being installed, and the options file starts at 2560 x 1440 full screen, so the first update
// has to fit it to the screen.
Files sampleGame() {
  return {{"Client.exe", Bytes(20000, 1)},
          {"data/a.bin", Bytes(5000, 2)},
          {"d3d9.dll", Bytes(3000, 3)},
          {"OVD9.ini", kIni},
          {"ressystem/Option.mco", optionFile(2560, 1440, true)}};
}

// vesk-harness for one home folder, with its standard error collected.
class Harness {
 public:
  // Every location the launcher uses is placed under home, and every service URL points at the
  // test's store. ORVANE_HARNESS_SCREEN sets the screen that GetGraphics reports, given as
  // WIDTHxHEIGHT@SCALE.
  Harness(const std::string& home, const Store& store, const std::string& screen)
      : child_({Program("vesk-harness")},
               {.env = {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config",
                        "XDG_CACHE_HOME=" + home + "/cache", "XDG_RUNTIME_DIR=" + home + "/run",
                        "ORVANE_GAME_DIR=" + home + "/game", "ORVANE_MANIFEST_URL=" + store.manifestURL(),
                        "ORVANE_CLIENT_CONFIG_URL=" + store.base() + "/api/v1/client-config",
                        "ORVANE_NEWS_URL=" + store.base() + "/launcher/news.json",
                        "ORVANE_STATUS_URL=" + store.base() + "/api/v1/status", "ORVANE_BG_UPDATE=0",
                        "ORVANE_DEBUG=1", "ORVANE_HARNESS_SCREEN=" + screen},
                .out = servicetest::SpawnOptions::Stream::kPipe,
                .err = servicetest::SpawnOptions::Stream::kPipe}) {
    // Drains standard error for the whole run, so the child never blocks on a full pipe and log()
    // can show everything; the loop ends at end of file, once the child has exited.
    errReader_ = std::thread([this] {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(child_.errFd(), buf, sizeof buf)) > 0) {
        std::lock_guard l(mu_);
        err_.append(buf, n);
      }
    });
    // The first line on standard output is the page's address.
    std::string line;
    // Reads one byte at a time after a 200 ms poll. This way a silent child cannot hold the
    // constructor past 30 s, and nothing after the address line is taken from the pipe.
    auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{child_.outFd(), POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char c;
      // End of file or an error means the harness ended without printing an address; base_ stays
      // empty and ok() is false.
      if (::read(child_.outFd(), &c, 1) != 1) break;
      if (c != '\n') {
        line += c;
        continue;
      }
      std::smatch m;
      // Lines before the address line are dropped; the token must be exactly 32 lower-case hex
      // digits.
      if (std::regex_match(line, m,
                           std::regex(R"(harness: (http://127\.0\.0\.1:\d+)/\?token=([0-9a-f]{32}))"))) {
        base_ = m[1];
        token_ = m[2];
        break;
      }
      line.clear();
    }
  }
  // SIGTERM comes first so the launcher can shut down normally; Signal falls back to SIGKILL after
  // 20 s. The reader must be joined before its std::thread is destroyed, and it finishes only once
  // the child's standard error is closed.
  ~Harness() {
    child_.Signal(SIGTERM);
    if (errReader_.joinable()) errReader_.join();
  }
  bool ok() const { return !base_.empty(); }
  // Calls a bound operation; its result.
  Json call(const std::string& name, Json args = Json::array()) {
    // Operations such as Update download the game, hence the long timeout; the token header
    // repeats the token from the harness's printed address.
    auto r = servicetest::Fetch({.method = "POST",
                                 .url = base_ + "/_call",
                                 .headers = {"Content-Type: application/json", "X-Orvane-Token: " + token_},
                                 .body = Json{{"id", 1}, {"name", name}, {"args", args}}.dump(),
                                 .timeoutMs = 120000});
    EXPECT_EQ(r.status, 200) << name << ": " << r.body;
    Json j = Json::parse(r.body, nullptr, false);
    EXPECT_TRUE(j.contains("result")) << name << ": " << r.body;
    // A body that is not a JSON object gives null, after the checks above have recorded the
    // failure.
    return j.is_object() ? j["result"] : Json();
  }
  // The debug log so far.
  std::string log() {
    // Copies under the lock because the reader thread may be appending at the same time.
    std::lock_guard l(mu_);
    return err_;
  }

 private:
  // Declared first, so it is destroyed after errReader_ and the strings.
  Child child_;
  std::string base_, token_;
  std::mutex mu_;
  std::string err_;  // guarded by mu_
  std::thread errReader_;
};

class Graphics : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pack is published as an optional pack named reshade, built from pack_/src; the test
    // later looks for its ReShade64.dll in the game folder.
    ASSERT_TRUE(store_.ok());
    servicetest::MakeFolder(pack_ / "src",
                            {{"ReShade64.dll", Bytes(4000, 4)}, {"ReShade.ini", "[GENERAL]\r\n"}});
    ASSERT_TRUE(store_.Publish(sampleGame(), 1,
                               {"--pack", "reshade=" + pack_ / "src", "--pack-name", "reshade=ReShade"}));
    fs::create_directories(home_ / "run");
    // replace gives the runtime folder exactly owner read, write and execute, whatever the umask
    // allowed.
    fs::permissions(home_ / "run", fs::perms::owner_all, fs::perm_options::replace);
  }
  // home_/game is the ORVANE_GAME_DIR that Harness passes to the launcher.
  std::string game(const std::string& rel) const { return home_ / ("game/" + rel); }
  Store store_;
  TempDir home_, pack_;
};

TEST_F(Graphics, AnUpdateFitsTheResolutionAndReShadeFollowsItsPack) {
  Harness h(home_.path(), store_, "1366x768@100");
  ASSERT_TRUE(h.ok()) << h.log();

  // The first update installs the game and fits its 2560 x 1440 to the screen.
  EXPECT_EQ(h.call("Update"), "") << h.log();
  // The whole line is matched, trailing newline included, with the resolution the launcher chose
  // for this screen.
  EXPECT_NE(h.log().find("resolution: 2560x1440 does not fit a 1366x768 screen, now 1360x768\n"),
            std::string::npos)
      << h.log();
  // The fitting must be logged before the update reports that it is done.
  EXPECT_LT(h.log().find("resolution: "), h.log().find("update: done, version 1")) << h.log();
  EXPECT_EQ(h.call("GetVideo").dump(), R"({"Fullscreen":true,"Height":768,"Width":1360})");
  // Only the resolution bytes may change; the rest of the file, made with the same seed, must come
  // back byte for byte.
  EXPECT_EQ(testutil::ReadFile(game("ressystem/Option.mco")), optionFile(1360, 768, true));

  Json g = h.call("GetGraphics");
  EXPECT_EQ(g["available"], true);
  EXPECT_EQ(g["settings"]["quality"], "High");
  EXPECT_EQ(g["settings"]["reshade"], false);
  EXPECT_EQ(g["screenWidth"], 1366);
  EXPECT_EQ(g["screenHeight"], 768);
  EXPECT_EQ(g["osScale"], 100);

  // Switching the pack on turns ReShade on in the wrapper's settings (the
  // old file kept as the backup); the next update installs the pack and
  // leaves the settings alone.
  EXPECT_EQ(h.call("SetOptionalPack", {"reshade", true}), "");
  // Turning the pack on appends a [ReShade] section after a blank CRLF line and leaves the comment
  // and [Graphics] untouched.
  EXPECT_EQ(testutil::ReadFile(game("OVD9.ini")), kIni + "\r\n[ReShade]\r\nEnabled=1\r\n");
  EXPECT_EQ(testutil::ReadFile(game("OVD9.ini.bak")), kIni);
  EXPECT_EQ(h.call("Update"), "") << h.log();
  EXPECT_TRUE(fs::exists(game("ReShade64.dll")));
  EXPECT_EQ(h.call("GetGraphics")["settings"]["reshade"], true);

  // Off again: ReShade off, the pack's files go, the settings stay.
  EXPECT_EQ(h.call("SetOptionalPack", {"reshade", false}), "");
  EXPECT_EQ(testutil::ReadFile(game("OVD9.ini")), kIni + "\r\n[ReShade]\r\nEnabled=0\r\n");
  // Verify also applies the pack choice, so the pack's DLL goes away.
  EXPECT_EQ(h.call("Verify"), "") << h.log();
  EXPECT_FALSE(fs::exists(game("ReShade64.dll")));
  // The second change does not overwrite the backup, which still holds the very first file.
  EXPECT_EQ(testutil::ReadFile(game("OVD9.ini.bak")), kIni);

  // The player's changes through the Settings operations.
  EXPECT_EQ(h.call("SaveVideo", {{{"Width", 1280}, {"Height", 720}, {"Fullscreen", false}}}), "");
  EXPECT_EQ(h.call("GetVideo").dump(), R"({"Fullscreen":false,"Height":720,"Width":1280})");
  EXPECT_EQ(h.call("SaveGraphics", {{{"quality", "Ultra"}, {"uiAuto", true}, {"reshade", false}}}), "");
  EXPECT_EQ(h.call("GetGraphics")["settings"]["quality"], "Ultra");
  // It fits now: later runs leave it and say nothing more.
  std::string log = h.log();
  // find equal to rfind means exactly one resolution line in the whole log: the first update's
  // line. Later updates, the verify and the saves logged none.
  EXPECT_EQ(log.find("resolution: "), log.rfind("resolution: ")) << log;
  EXPECT_EQ(log.find("resolution: could not"), std::string::npos) << log;
}

// vesk graphics and vesk video on a game folder, as support staff use them.
TEST(Vesk, GraphicsAndVideo) {
  TempDir home, dir;
  // Each run gets HOME and the XDG folders under home. ORVANE_GAME_DIR and ORVANE_MANIFEST_URL are
  // set empty so that they replace any inherited values.
  auto vesk = [&](std::vector<std::string> args) {
    args.insert(args.begin(), Program("vesk"));
    return servicetest::Run(args, "",
                            {"HOME=" + home.path(), "XDG_CONFIG_HOME=" + home / "config",
                             "XDG_CACHE_HOME=" + home / "cache", "ORVANE_GAME_DIR=", "ORVANE_MANIFEST_URL="});
  };
  const std::string gameDir = dir.path();
  testutil::WriteFile(dir / "OVD9.ini", kIni);
  testutil::WriteFile(dir / "ressystem/Option.mco", optionFile(1920, 1080, true));

  // Expected exit status, standard output and standard error; the cases use 0 for success, 1 for a
  // failed action and 2 for a usage error.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  // The cases run in order on one shared folder, so the 2560x1440 windowed save from the fifth
  // case is still in place for the final check.
  const Case cases[] = {
      {{"graphics", "--game-dir", gameDir},
       0,
       "game folder:  " + gameDir +
           "\nwrapper:      not installed (no d3d9.dll)\nquality:      High (High)\nvsync:        off\n"
           "fps counter:  Off\nui scale:     auto\nreshade:      off\n",
       ""},
      {{"graphics", "--game-dir", gameDir, "--set", "vsync=on"},
       1,
       "",
       "vesk: the graphics wrapper is not installed (no d3d9.dll in " + gameDir + "): nothing to change\n"},
      {{"graphics", "--game-dir", gameDir, "--set", "quality=Epic"},
       2,
       "",
       "vesk: quality: \"Epic\" is not a quality (Off, Balanced, High, Ultra or the labels Low, Medium)\n"},
      {{"video", "--game-dir", gameDir, "--json"},
       0,
       "{\n  \"Width\": 1920,\n  \"Height\": 1080,\n  \"Fullscreen\": true\n}\n",
       ""},
      {{"video", "--game-dir", gameDir, "--size", "2560x1440", "--fullscreen", "off"},
       0,
       "game folder:  " + gameDir + "\nresolution:   2560x1440\nfullscreen:   off\n",
       "video settings saved\n"},
      {{"video", "--game-dir", gameDir + "/none", "--size", "800x600"},
       1,
       "",
       "vesk: Could not save video settings: the game is not installed yet\n"},
      {{"video", "--game-dir", gameDir, "--size", "800"},
       2,
       "",
       "vesk: --size wants WIDTHxHEIGHT (1 to 32767 each), got \"800\"\n"},
      {{"video", "--set", "vsync=on"},
       2,
       "",
       "vesk: --set is for graphics\nrun \"vesk --help\" for the usage\n"},
  };
  for (const auto& c : cases) {
    auto r = vesk(c.args);
    // The first and last arguments are printed to identify which case failed.
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args.back() << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.args.back();
    EXPECT_EQ(r.err, c.err) << c.args.back();
  }
  // With the wrapper: the change is saved and shown, as JSON too.
  testutil::WriteFile(dir / "d3d9.dll", "MZ");
  auto r = vesk({"graphics", "--game-dir", gameDir, "--set", "quality=Ultra", "--set", "vsync=on", "--set",
                 "uiScale=125", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "graphics settings saved\n");
  Json j = Json::parse(r.out);
  // nlohmann::json orders object keys by name, which fixes this string; uiAuto reads false once a
  // fixed uiScale is set.
  EXPECT_EQ(
      j["settings"].dump(),
      R"({"fpsCounter":0,"quality":"Ultra","reshade":false,"uiAuto":false,"uiScale":125,"vsync":true})");
  // uiScale 125 is written as 1.25 in a new [UIScale] section, while VSync is added under
  // [Graphics].
  EXPECT_EQ(testutil::ReadFile(dir / "OVD9.ini"),
            "; the wrapper's own "
            "comment\r\n[Graphics]\r\nQuality=Ultra\r\nVSync=1\r\n\r\n[UIScale]\r\nScale=1.25\r\n");
  // The backup still holds the original file from before the graphics change.
  EXPECT_EQ(testutil::ReadFile(dir / "OVD9.ini.bak"), kIni);
  // The earlier video case saved 2560x1440 windowed here, and the graphics run left the file as it
  // was.
  EXPECT_EQ(testutil::ReadFile(dir / "ressystem/Option.mco"), optionFile(2560, 1440, false));
}

}  // namespace
}  // namespace orvane
