/*
 * Table tests for protectedPath. Each row in the first table runs both with a launcher name and
 * with none, so every rule but the own-file rule must answer the same either way. A second table
 * checks the own-file rule, and a last test goes through the one-argument form with the real
 * executable's name.
 */
#include "app/protected.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/platform.h"

namespace orvane::app {
namespace {

TEST(ProtectedPath, Rules) {
  struct Case {
    const char* rel;
    bool want;
  };
  // Letter case counts everywhere except for the screenshots folders: ".DL-", "game-DEBUG.log",
  // "launch-debug.SH" and "Settings.ini" all stay unprotected.
  const Case cases[] = {
      // Download staging folders of the first install: exact prefix, at the top.
      {".dl-12345/part-0001", true},
      {".dl-7", true},
      {".dl-", true},
      {".DL-12345/part-0001", false},
      {"data/.dl-12345/part", false},
      {".dl/x", false},
      // The player's screenshots, any letter case, only at the top.
      {"Screenshots/2026-01/shot.png", true},
      {"screenshot/a.bmp", true},
      {"SCREENSHOT", true},
      {"screenshots\\x.jpg", true},
      {"data/screenshots/x.jpg", false},
      {"screenshots2/x.jpg", false},
      // Diagnostic files in any folder.
      {"game-debug.log", true},
      {"logs/deep/game-debug.log", true},
      {"launcher-debug.log", true},
      {"-debug.log", true},
      {"debug.log", false},
      {"game-debug.log.old", false},
      {"game-DEBUG.log", false},
      {"tools/launch-debug.sh", true},
      {"launch-debug.sh", true},
      {"launch-debug.SH", false},
      // The launcher's own records, exact.
      {"reslauncher/settings.ini", true},
      {"reslauncher\\settings.ini", true},
      {"reslauncher/Settings.ini", false},
      {"RESLAUNCHER/settings.ini", false},
      {"reslauncher/filecache.txt", true},
      {"reslauncher\\filecache.txt", true},
      {"reslauncher/other.txt", false},
      {"reslauncher", false},
      {"x/reslauncher/settings.ini", false},
      // Ordinary game files.
      {"Client.exe", false},
      {"data/textures/a.dds", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(protectedPath(c.rel, "VeskLauncher.exe"), c.want) << c.rel;
    EXPECT_EQ(protectedPath(c.rel, ""), c.want) << c.rel;
  }
}

TEST(ProtectedPath, LauncherOwnFile) {
  struct Case {
    const char* rel;
    bool want;
  };
  // The own-file rule matches the first element exactly and case-sensitively, so a copy in a
  // subfolder, another case or a name with a suffix is a game file.
  const Case cases[] = {
      {"VeskLauncher.exe", true},
      {"VeskLauncher.exe/inside.txt", true},
      {"VeskLauncher.exe\\inside.txt", true},
      {"vesklauncher.exe", false},
      {"bin/VeskLauncher.exe", false},
      {"VeskLauncher.exe.new", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(protectedPath(c.rel, "VeskLauncher.exe"), c.want) << c.rel;
    // Without the executable's name the rule protects nothing.
    EXPECT_FALSE(protectedPath(c.rel, "")) << c.rel;
  }
}

// Needs platform::ExecutablePath to succeed for the test binary; the cached name is then the test
// executable's own, so it and anything below a folder of that name count as protected.
TEST(ProtectedPath, UsesTheRunningExecutable) {
  auto exe = platform::ExecutablePath();
  ASSERT_TRUE(exe);
  const std::string name = std::filesystem::path(*exe).filename().string();
  EXPECT_TRUE(protectedPath(name));
  EXPECT_TRUE(protectedPath(name + "/x"));
  EXPECT_FALSE(protectedPath("other-" + name));
  EXPECT_TRUE(protectedPath("reslauncher\\settings.ini"));
}

}  // namespace
}  // namespace orvane::app
