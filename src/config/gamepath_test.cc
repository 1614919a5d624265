/*
 * Checks joining with explicit separators on Windows-style and Unix-style paths, and checks that
 * GamePath uses the platform separator.
 */
#include "config/gamepath.h"

#include <gtest/gtest.h>

namespace orvane::config {
namespace {

TEST(GamePath, JoinsWithTheSeparator) {
  struct Case {
    const char* dir;
    const char* rel;
    char sep;
    const char* want;
  };
  // The cases cover a folder that already ends in a separator, a leading "/" in rel, an empty
  // folder (rel alone, converted) and an empty rel (folder unchanged).
  const Case cases[] = {
      {"C:\\Games\\Orvane", "reslauncher/settings.ini", '\\', "C:\\Games\\Orvane\\reslauncher\\settings.ini"},
      {"C:\\Games\\Orvane\\", "a/b/c.bin", '\\', "C:\\Games\\Orvane\\a\\b\\c.bin"},
      {"C:\\", "Client.exe", '\\', "C:\\Client.exe"},
      {"/home/p/Games/Vesk Orvane", "reslauncher/settings.ini", '/',
       "/home/p/Games/Vesk Orvane/reslauncher/settings.ini"},
      {"/srv/game/", "/a/b", '/', "/srv/game/a/b"},
      {"", "reslauncher/settings.ini", '/', "reslauncher/settings.ini"},
      {"/srv/game", "", '/', "/srv/game"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dir) + " + " + c.rel);
    EXPECT_EQ(joinGamePath(c.dir, c.rel, c.sep), c.want);
  }
  // The expected value is built from kPathSeparator, so the check holds on every platform.
  EXPECT_EQ(GamePath("/g", "x/y"), std::string("/g") + kPathSeparator + "x" + kPathSeparator + "y");
}

}  // namespace
}  // namespace orvane::config
