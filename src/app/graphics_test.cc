// The engine's graphics glue: what the front end is given, saving only with
// the wrapper, and the ReShade switch that follows its pack.
#include "app/graphics.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/engine.h"
#include "testutil/testutil.h"

namespace orvane::app {
namespace {

namespace fs = std::filesystem;
using testutil::TempDir;

// Each test gets a fresh engine on its own temporary game folder, with notes collected in notes_
// so they can be counted.
class Graphics : public ::testing::Test {
 protected:
  void SetUp() override {
    config::Config cfg;
    cfg.GameDir = dir_.path();
    eng_ = App::New(cfg);
    eng_->OnNote = [this](const std::string& line) { notes_.push_back(line); };
  }
  // A file named d3d9.dll in the game folder is what the tests create to make the wrapper count as
  // installed.
  void wrapper() { testutil::WriteFile(dir_ / "d3d9.dll", "MZ"); }
  TempDir dir_;
  std::unique_ptr<App> eng_;
  std::vector<std::string> notes_;
};

TEST_F(Graphics, InfoForTheFrontEnd) {
  // The settings are read even without the wrapper: Available stays false while Quality comes from
  // this file.
  testutil::WriteFile(dir_ / "OVD9.ini", "[Graphics]\nQuality=Ultra\n");
  GraphicsInfo g = eng_->Graphics();
  EXPECT_FALSE(g.Available);
  EXPECT_EQ(g.Settings.Quality, "Ultra");
  EXPECT_EQ(
      ToJSON(g).dump(),
      R"({"available":false,)"
      R"("settings":{"quality":"Ultra","vsync":false,"uiScale":0,"uiAuto":true,"reshade":false,"fpsCounter":0},)"
      R"("defaults":{"quality":"Off","vsync":false,"uiScale":0,"uiAuto":true,"reshade":false,"fpsCounter":0},)"
      R"("qualities":[{"value":"Off","label":"Low"},{"value":"Balanced","label":"Medium"},)"
      R"({"value":"High","label":"High"},{"value":"Ultra","label":"Ultra"}],)"
      R"("uiScales":[100,125,150,175,200,225,250,275,300,325,350,375,400],)"
      R"("fpsCounters":[{"value":0,"label":"Off"},{"value":2,"label":"Compact"},{"value":1,"label":"Detailed"}],)"
      R"("screenWidth":0,"screenHeight":0,"osScale":0})");
  // A readable file gives no note.
  EXPECT_TRUE(notes_.empty());
  wrapper();
  EXPECT_TRUE(eng_->Graphics().Available);

  // An unreadable file gives the defaults and a note.
  fs::remove(dir_ / "OVD9.ini");
  // A directory where the file should be makes the read fail, which takes Graphics down its
  // fallback path.
  fs::create_directory(dir_ / "OVD9.ini");
  g = eng_->Graphics();
  EXPECT_EQ(g.Settings, ovd9::Defaults());
  ASSERT_EQ(notes_.size(), 1u);
  EXPECT_TRUE(notes_[0].starts_with("graphics: read OVD9.ini: ")) << notes_[0];
  // The note names the failing path, so the error text carries the file's full location.
  EXPECT_NE(notes_[0].find(dir_ / "OVD9.ini"), std::string::npos) << notes_[0];

  EXPECT_EQ(ToJSON(mco::Video{800, 600, true}).dump(), R"({"Width":800,"Height":600,"Fullscreen":true})");
  // An empty GraphicsInfo gives null lists, not empty arrays.
  EXPECT_EQ(ToJSON(GraphicsInfo{})["qualities"], nullptr);
}

TEST_F(Graphics, SavingNeedsTheWrapper) {
  ovd9::Settings s = ovd9::Defaults();
  s.Quality = "High";
  auto w = eng_->SaveGraphics(s);
  ASSERT_TRUE(w);
  // Without the wrapper the result is success with false, and no file appears.
  EXPECT_FALSE(*w);
  EXPECT_FALSE(fs::exists(dir_ / "OVD9.ini"));
  wrapper();
  w = eng_->SaveGraphics(s);
  ASSERT_TRUE(w && *w);
  // Reading back through Graphics shows that the saved quality reaches the file.
  EXPECT_EQ(eng_->Graphics().Settings.Quality, "High");
}

TEST_F(Graphics, PackSwitchedTurnsReShadeOnlyForItsPack) {
  struct Step {
    bool wrapper;
    const char* id;
    bool on;
    const char* want;  // the file afterwards; null: no file
  };
  // The steps share one folder and run in order, so each expected file includes every earlier
  // step; once the wrapper is written it stays.
  const Step steps[] = {
      {false, "reshade", true, nullptr},  // no wrapper: nothing
      {true, "hd-textures", true, nullptr},
      {true, "reshade", true, "[ReShade]\r\nEnabled=1\r\n"},
      {true, "ReShade", false, "[ReShade]\r\nEnabled=1\r\n"},  // the id is matched exactly
      {true, "reshade", false, "[ReShade]\r\nEnabled=0\r\n"},
  };
  // The first step has no wrapper and the second has the wrong id, so neither creates the file.
  for (const auto& s : steps) {
    if (s.wrapper) wrapper();
    eng_->PackSwitched(s.id, s.on);
    if (s.want) {
      EXPECT_EQ(testutil::ReadFile(dir_ / "OVD9.ini"), s.want) << s.id << " " << s.on;
    } else {
      EXPECT_FALSE(fs::exists(dir_ / "OVD9.ini")) << s.id;
    }
  }
  EXPECT_TRUE(notes_.empty());
  // A failure is only noted.
  fs::remove(dir_ / "OVD9.ini");
  // The directory trick again: SetReShade fails, and PackSwitched only adds a note.
  fs::create_directory(dir_ / "OVD9.ini");
  eng_->PackSwitched("reshade", true);
  ASSERT_EQ(notes_.size(), 1u);
  EXPECT_TRUE(notes_[0].starts_with("graphics: OVD9.ini [ReShade] Enabled: ")) << notes_[0];
}

}  // namespace
}  // namespace orvane::app
