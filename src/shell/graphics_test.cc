// The graphics and video bound operations: screen facts from the window, the
// player's messages, the debug lines, and fitting the resolution.
#include <filesystem>

#include "shell/bridge.h"
#include "shell/shell_fixture.h"

namespace orvane::shell {
namespace {

namespace fs = std::filesystem;

// The 64-byte options file with a resolution and full screen.
std::string optionFile(int w, int h, bool full) {
  // A 64-byte buffer filled with 0x11. Width and height are each written as a low byte followed by
  // a high byte at fixed offsets, plus a one-byte full-screen flag, so values must fit in 16 bits.
  std::string b(64, '\x11');
  b[39] = static_cast<char>(w & 0xFF), b[40] = static_cast<char>(w >> 8);
  b[43] = static_cast<char>(h & 0xFF), b[44] = static_cast<char>(h >> 8);
  b[47] = full ? 1 : 0;
  return b;
}

class GraphicsOps : public ShellTest {
 protected:
  std::string game(const std::string& rel = "") const {
    // Paths in the game folder under tmp_, which GameDir points to in these tests.
    return rel.empty() ? tmp_ / "game" : tmp_ / ("game/" + rel);
  }
  // Runs f with the debug log captured; gives the log's messages.
  template <class F>
  std::string logOf(F f) {
    ::testing::internal::CaptureStderr();
    f();
    return ::testing::internal::GetCapturedStderr();
  }
};

// Before start there is no window, so OSScale stays 100. After start, each case replaces the
// window's screens and reads the facts through Dispatch. "First primary wins" shows that
// primaryScreen returns the first screen marked primary.
TEST_F(GraphicsOps, ScreenFactsFromThePrimaryScreen) {
  auto app = newApp();
  struct Case {
    const char* name;
    std::vector<Screen> screens;
    int64_t w, h, scale;
  };
  const Case cases[] = {
      {"no screens", {}, 0, 0, 100},
      {"none primary", {{1920, 1080, 100, false, 1920, 1080}}, 0, 0, 100},
      {"physical size, scale 200",
       {{800, 600, 100, false, 800, 600}, {2560, 1440, 200, true, 1280, 720}},
       2560,
       1440,
       200},
      {"first primary wins",
       {{1920, 1080, 100, true, 1920, 1080}, {3840, 2160, 100, true, 3840, 2160}},
       1920,
       1080,
       100},
      {"no physical size: device-independent units", {{0, 0, 100, true, 1600, 900}}, 1600, 900, 100},
      {"scale below 100 counts as 100", {{1000, 800, 100, true, 2000, 1600}}, 1000, 800, 100},
      {"125 percent", {{2400, 1350, 125, true, 1920, 1080}}, 2400, 1350, 125},
      {"no device-independent width", {{1920, 1080, 100, true, 0, 0}}, 1920, 1080, 100},
  };
  // Before the window: no screen at all.
  EXPECT_EQ(app->GetGraphics().OSScale, 100);
  start(*app);
  for (const auto& c : cases) {
    win_.screens = c.screens;
    // Dispatch runs the operation by name with null arguments, as the page's call would.
    Json g = *Dispatch(*app, "GetGraphics", nullptr);
    EXPECT_EQ(g["screenWidth"], c.w) << c.name;
    EXPECT_EQ(g["screenHeight"], c.h) << c.name;
    EXPECT_EQ(g["osScale"], c.scale) << c.name;
  }
}

// Checks ParseScreen alone. The failures cover a missing or empty number, a zero scale, a negative
// width and an uppercase separator.
TEST_F(GraphicsOps, HarnessScreenDescriptions) {
  struct Case {
    const char* text;
    bool ok;
    Screen want;
  };
  const Case cases[] = {
      {"1366x768", true, {1366, 768, 100, true, 1366, 768}},
      {"1920x1080@100", true, {1920, 1080, 100, true, 1920, 1080}},
      {"2560x1440@200", true, {2560, 1440, 200, true, 1280, 720}},
      {"", false, {}},
      {"1920", false, {}},
      {"1920x", false, {}},
      {"x1080", false, {}},
      {"1920x1080@", false, {}},
      {"1920x1080@0", false, {}},
      {"-5x5", false, {}},
      {"1920X1080", false, {}},
  };
  for (const auto& c : cases) {
    auto s = ParseScreen(c.text);
    ASSERT_EQ(s.has_value(), c.ok) << c.text;
    if (!s) continue;
    EXPECT_EQ(std::tie(s->Width, s->Height, s->Scale, s->Primary, s->DIPWidth, s->DIPHeight),
              std::tie(c.want.Width, c.want.Height, c.want.Scale, c.want.Primary, c.want.DIPWidth,
                       c.want.DIPHeight))
        << c.text;
  }
}

// Without d3d9.dll no OVD9.ini is written, and the call answers "" with no log line. After that
// file exists, a save rewrites the keys inside the existing file and keeps its comment line.
TEST_F(GraphicsOps, SaveGraphicsMessagesAndLines) {
  auto app = newApp();
  const Json wanted = {
      {"quality", "High"}, {"vsync", true}, {"uiScale", 150}, {"uiAuto", false}, {"fpsCounter", 2}};
  // Without the wrapper nothing is written and nothing is said.
  std::string log = logOf([&] { EXPECT_EQ(*Dispatch(*app, "SaveGraphics", Json::array({wanted})), ""); });
  // Saving without the wrapper creates no settings file.
  EXPECT_FALSE(fs::exists(game("OVD9.ini")));
  EXPECT_EQ(log.find("graphics:"), std::string::npos) << log;

  // The presence of this file makes GetGraphics report the wrapper as available.
  testutil::WriteFile(game("d3d9.dll"), "MZ");
  testutil::WriteFile(game("OVD9.ini"), "; mine\n[Graphics]\nQuality=Off\n");
  log = logOf([&] { EXPECT_EQ(*Dispatch(*app, "SaveGraphics", Json::array({wanted})), ""); });
  EXPECT_NE(log.find("graphics: saved quality=High vsync=true fps=2 ui=150% auto=false\n"), std::string::npos)
      << log;
  EXPECT_EQ(testutil::ReadFile(game("OVD9.ini")),
            "; mine\n[Graphics]\nQuality=High\nVSync=1\nFpsCounter=2\n\n[UIScale]\nScale=1.50\n");
  Json g = *Dispatch(*app, "GetGraphics", nullptr);
  EXPECT_EQ(g["available"], true);
  EXPECT_EQ(g["settings"].dump(),
            R"({"fpsCounter":2,"quality":"High","reshade":false,"uiAuto":false,"uiScale":150,"vsync":true})");
  // Nothing changed: no line, no message.
  log = logOf([&] { EXPECT_EQ(*Dispatch(*app, "SaveGraphics", Json::array({wanted})), ""); });
  EXPECT_EQ(log.find("graphics:"), std::string::npos) << log;

  fs::remove(game("OVD9.ini"));
  // A folder where the ini was makes the read fail. Both the message and the log line start with
  // the failing read and the path.
  fs::create_directory(game("OVD9.ini"));
  std::string msg;
  log = logOf([&] { msg = *Dispatch(*app, "SaveGraphics", Json::array({wanted})); });
  EXPECT_TRUE(msg.starts_with("Could not save the graphics settings: read " + game("OVD9.ini"))) << msg;
  EXPECT_NE(log.find("graphics: save failed: read " + game("OVD9.ini")), std::string::npos) << log;
}

// Each case writes or removes Option.mco, reads it back and then saves 1280x720 windowed. A
// missing file reads as the defaults but cannot be saved, 47 bytes is refused as too small, and 48
// bytes is enough both to read and to save.
TEST_F(GraphicsOps, VideoOptions) {
  auto app = newApp();
  const Json wanted = {{"Width", 1280}, {"Height", 720}, {"Fullscreen", false}};
  struct Case {
    const char* name;
    std::optional<std::string> file;
    const char* get;
    const char* message;
  };
  const std::string opt = game("ressystem/Option.mco");
  const Case cases[] = {
      {"missing", std::nullopt, R"({"Fullscreen":true,"Height":1080,"Width":1920})",
       "Could not save video settings: the game is not installed yet"},
      {"47 bytes", std::string(47, 'x'), R"({"Fullscreen":true,"Height":1080,"Width":1920})",
       "Could not save video settings: mco: ressystem/Option.mco is too small (47 bytes)"},
      {"48 bytes", optionFile(2560, 1440, false).substr(0, 48),
       R"({"Fullscreen":false,"Height":1440,"Width":2560})", ""},
      {"64 bytes, full screen", optionFile(1366, 768, true),
       R"({"Fullscreen":true,"Height":768,"Width":1366})", ""},
  };
  for (const auto& c : cases) {
    fs::remove(opt);
    if (c.file) testutil::WriteFile(opt, *c.file);
    EXPECT_EQ(Dispatch(*app, "GetVideo", nullptr)->dump(), c.get) << c.name;
    std::string msg;
    std::string log = logOf([&] { msg = *Dispatch(*app, "SaveVideo", Json::array({wanted})); });
    EXPECT_EQ(msg, c.message) << c.name;
    // An empty message marks the cases where saving works.
    if (c.message[0] == '\0') {
      EXPECT_NE(log.find("video: saved 1280x720 fullscreen=false\n"), std::string::npos) << log;
      EXPECT_EQ(Dispatch(*app, "GetVideo", nullptr)->dump(),
                R"({"Fullscreen":false,"Height":720,"Width":1280})");
      // Saving keeps the file's length: a 48-byte file stays 48 bytes and is not padded to 64.
      EXPECT_EQ(testutil::ReadFile(opt).size(), c.file->size());
    } else {
      // Skipping the 31 characters of "Could not save video settings: " leaves the error text,
      // which the log line must contain too.
      EXPECT_NE(log.find(std::string("video: save failed: ") + (c.message + 31)), std::string::npos) << log;
    }
  }
}

// fitResolution does nothing without a window or a primary screen. With a 1366x768 primary screen,
// a 2560x1440 file becomes 1360x768, and a second run finds that it fits and logs nothing.
TEST_F(GraphicsOps, FitResolutionToThePrimaryScreen) {
  auto app = newApp();
  const std::string opt = game("ressystem/Option.mco");
  testutil::WriteFile(opt, optionFile(2560, 1440, true));
  // No window, then no primary screen: nothing happens.
  std::string log = logOf([&] { app->fitResolution(); });
  start(*app);
  win_.screens = {{1366, 768, 100, false, 1366, 768}};
  log += logOf([&] { app->fitResolution(); });
  EXPECT_EQ(log.find("resolution:"), std::string::npos) << log;
  EXPECT_EQ(testutil::ReadFile(opt), optionFile(2560, 1440, true));

  win_.screens = {{1366, 768, 100, true, 1366, 768}};
  log = logOf([&] { app->fitResolution(); });
  EXPECT_NE(log.find("resolution: 2560x1440 does not fit a 1366x768 screen, now 1360x768\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(testutil::ReadFile(opt), optionFile(1360, 768, true));
  // It fits now: no line.
  log = logOf([&] { app->fitResolution(); });
  EXPECT_EQ(log.find("resolution:"), std::string::npos) << log;

  // The rule is replaceable; a failed save is logged with the screen size
  // (here the file turns into a folder between the read and the write).
  testutil::WriteFile(opt, optionFile(800, 600, false));
  // The replacement rule always reports a change, and it first turns the file into a folder so
  // that the following save fails and the error path logs.
  auto saved = std::exchange(fitRule, [&](const mco::Video& v, int64_t, int64_t) {
    fs::remove(opt);
    fs::create_directories(opt + "/inside");
    return std::pair{mco::Video{v.Width + 1, v.Height, v.Fullscreen}, true};
  });
  log = logOf([&] { app->fitResolution(); });
  // The original rule is restored right after the call, before any assertion can end the test
  // early.
  fitRule = saved;
  EXPECT_NE(log.find("resolution: could not fit to 1366x768: "), std::string::npos) << log;
}

}  // namespace
}  // namespace orvane::shell
