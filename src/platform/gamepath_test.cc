#include "platform/gamepath.h"

#include <gtest/gtest.h>

namespace orvane::platform {
namespace {

TEST(GamePath, Table) {
  struct Case {
    const char* dir;
    const char* rel;
    char sep;
    const char* want;
  };
  const Case cases[] = {
      // Windows form: every "/" becomes "\", one "\" between.
      {"C:\\Games\\Orvane", "reslauncher/settings.ini", '\\', "C:\\Games\\Orvane\\reslauncher\\settings.ini"},
      {"C:\\Games\\Orvane\\", "a/b/c.bin", '\\', "C:\\Games\\Orvane\\a\\b\\c.bin"},
      {"C:\\", "Client.exe", '\\', "C:\\Client.exe"},
      {"C:\\Games", "\\a/b", '\\', "C:\\Games\\a\\b"},
      {"C:\\Games", "/\\/a", '\\', "C:\\Games\\a"},
      {"C:/Games/", "a/b", '\\', "C:/Games/a\\b"},
      // Unix form.
      {"/home/p/Games/Vesk Orvane", "reslauncher/settings.ini", '/',
       "/home/p/Games/Vesk Orvane/reslauncher/settings.ini"},
      {"/g", "a/b.txt", '/', "/g/a/b.txt"},
      {"/g/", "a/b.txt", '/', "/g/a/b.txt"},
      // A leading "/" never leaves the folder.
      {"/srv/game/", "/a/b", '/', "/srv/game/a/b"},
      {"/srv/game", "//etc/passwd", '/', "/srv/game/etc/passwd"},
      {"/", "/x", '/', "/x"},
      // An empty folder gives rel alone, an empty rel the folder alone.
      {"", "reslauncher/settings.ini", '/', "reslauncher/settings.ini"},
      {"", "/a", '/', "a"},
      {"", "a/b", '\\', "a\\b"},
      {"/srv/game", "", '/', "/srv/game"},
      {"/srv/game", "/", '/', "/srv/game"},
      {"", "", '/', ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dir) + " + " + c.rel + " with " + c.sep);
    EXPECT_EQ(GamePath(c.dir, c.rel, c.sep), c.want);
  }
  // Without a separator given, the platform's own.
  EXPECT_EQ(GamePath("/g", "/x/y"), std::string("/g") + kPathSeparator + "x" + kPathSeparator + "y");
}

}  // namespace
}  // namespace orvane::platform
