/*
 * Tests the game-folder rules without the real disk. A fake predicate answers from a fixed set of
 * folders and records every folder it is asked about, so the tests check the chosen folder and
 * also the order and number of disk checks. The last tests use the real disk and process
 * environment for the install check, the default under HOME and folder creation.
 */
#include "config/gamedir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "testutil/testutil.h"

namespace orvane::config {
namespace {

namespace fs = std::filesystem;

// A "has install" predicate over a fixed set of folders, recording each question.
struct FakeDisk {
  std::set<std::string> installs;
  std::vector<std::string> asked;
  // The predicate captures this, so the FakeDisk must outlive it; asked keeps growing across every
  // predicate taken from the same FakeDisk.
  HasInstall pred() {
    return [this](const std::string& d) {
      asked.push_back(d);
      return installs.contains(d);
    };
  }
};

TEST(GameDir, WindowsRule) {
  const std::string exe = "C:\\Games\\Launcher";
  const std::string home = "C:\\Users\\p";
  struct Case {
    const char* name;
    std::string suffix;
    std::string home;
    std::set<std::string> installs;
    std::string want;
  };
  // Each case lists the folders that hold an install. The checks go in this order: Game+suffix
  // beside the launcher, then exe+suffix, then Documents under home. The first hit wins, so a
  // later candidate never beats an earlier one.
  const Case cases[] = {
      {"staging install beside the launcher",
       " (Test)",
       home,
       {"C:\\Games\\Launcher\\Game (Test)", "C:\\Games\\Launcher (Test)"},
       "C:\\Games\\Launcher\\Game (Test)"},
      {"staging sibling folder",
       " (Test)",
       home,
       {"C:\\Games\\Launcher (Test)", "C:\\Users\\p\\Documents\\Vesk Orvane (Test)"},
       "C:\\Games\\Launcher (Test)"},
      {"staging in Documents",
       " (Test)",
       home,
       {"C:\\Users\\p\\Documents\\Vesk Orvane (Test)"},
       "C:\\Users\\p\\Documents\\Vesk Orvane (Test)"},
      {"staging fresh install", " (Test)", home, {}, "C:\\Games\\Launcher\\Game (Test)"},
      // Another environment's install does not count.
      {"staging ignores production",
       " (Test)",
       home,
       {"C:\\Games\\Launcher\\Game", "C:\\Users\\p\\Documents\\Vesk Orvane"},
       "C:\\Games\\Launcher\\Game (Test)"},
      {"production in the launcher's own folder", "", home, {"C:\\Games\\Launcher"}, "C:\\Games\\Launcher"},
      {"production Game folder wins over own folder",
       "",
       home,
       {"C:\\Games\\Launcher", "C:\\Games\\Launcher\\Game"},
       "C:\\Games\\Launcher\\Game"},
      {"production in Documents",
       "",
       home,
       {"C:\\Users\\p\\Documents\\Vesk Orvane"},
       "C:\\Users\\p\\Documents\\Vesk Orvane"},
      {"dev fresh install", " (Dev)", home, {}, "C:\\Games\\Launcher\\Game (Dev)"},
      {"no home: Documents not tried",
       " (Test)",
       "",
       {"Documents\\Vesk Orvane (Test)"},
       "C:\\Games\\Launcher\\Game (Test)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The disk is rebuilt for each case, and the same fake serves both the direct rule and the
    // dispatch on "windows".
    FakeDisk disk{c.installs, {}};
    EXPECT_EQ(defaultGameDirWindows(exe, c.home, c.suffix, disk.pred()), c.want);
    EXPECT_EQ(defaultGameDirForOS("windows", exe, c.home, c.suffix, disk.pred()), c.want);
  }
}

TEST(GameDir, WindowsRuleAsksInOrder) {
  FakeDisk disk;
  defaultGameDirWindows("C:\\Games\\Launcher", "C:\\Users\\p", " (Test)", disk.pred());
  EXPECT_EQ(disk.asked,
            (std::vector<std::string>{"C:\\Games\\Launcher\\Game (Test)", "C:\\Games\\Launcher (Test)",
                                      "C:\\Users\\p\\Documents\\Vesk Orvane (Test)"}));
  FakeDisk noHome;
  // With no home and no suffix, only two folders are asked: the Game folder and the launcher
  // folder itself.
  defaultGameDirWindows("C:\\Games\\Launcher", "", "", noHome.pred());
  EXPECT_EQ(noHome.asked, (std::vector<std::string>{"C:\\Games\\Launcher\\Game", "C:\\Games\\Launcher"}));
}

TEST(GameDir, MacAndOtherSystems) {
  FakeDisk disk;
  struct Case {
    const char* os;
    std::string home;
    std::string suffix;
    std::string want;
  };
  const Case cases[] = {
      {"darwin", "/Users/p", "", "/Users/p/Library/Application Support/Vesk Orvane"},
      {"darwin", "/Users/p", " (Test)", "/Users/p/Library/Application Support/Vesk Orvane (Test)"},
      {"darwin", "", " (Dev)", "Vesk Orvane (Dev)"},
      {"linux", "/home/p", "", "/home/p/Games/Vesk Orvane"},
      {"linux", "/home/p", " (Test)", "/home/p/Games/Vesk Orvane (Test)"},
      {"linux", "", "", "Vesk Orvane"},
      {"freebsd", "/home/p", " (Dev)", "/home/p/Games/Vesk Orvane (Dev)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.os) + " " + c.home + c.suffix);
    // These rules never use the exe argument; any name other than windows and darwin takes the
    // home/Games rule.
    EXPECT_EQ(defaultGameDirForOS(c.os, "/opt/launcher", c.home, c.suffix, disk.pred()), c.want);
  }
  EXPECT_TRUE(disk.asked.empty());  // only Windows looks for existing installs
}

TEST(GameDir, DefaultOnThisSystemFollowsHome) {
  testutil::ScopedEnv home("HOME", "/home/player");
  // The strings convert implicitly to Environment. The expectations follow the home/Games rule,
  // and "Staging" is not a valid name, so it gets production's empty suffix.
  EXPECT_EQ(DefaultGameDirFor("production"), "/home/player/Games/Vesk Orvane");
  EXPECT_EQ(DefaultGameDirFor("staging"), "/home/player/Games/Vesk Orvane (Test)");
  EXPECT_EQ(DefaultGameDirFor("Staging"), "/home/player/Games/Vesk Orvane");
}

TEST(GameDir, HasGameInstallNeedsTheVersionRecord) {
  testutil::TempDir d;
  EXPECT_FALSE(hasGameInstall(""));
  EXPECT_FALSE(hasGameInstall(d.path()));
  fs::create_directories(d / "reslauncher");
  // The folder part alone is not enough; the version record itself must exist.
  EXPECT_FALSE(hasGameInstall(d.path()));
  testutil::WriteFile(d / "reslauncher/settings.ini", "");
  EXPECT_TRUE(hasGameInstall(d.path()));
  // Any entry that can be queried counts, even an unreadable one.
  fs::permissions(d / "reslauncher/settings.ini", fs::perms::none);
  EXPECT_TRUE(hasGameInstall(d.path()));
}

TEST(GameDir, ResolveUsesOverrideAndCreatesFolder) {
  testutil::TempDir d;
  // The path is several levels below the temporary folder, so creation must make every missing
  // parent.
  const std::string want = d / "not/yet/there";
  {
    testutil::ScopedEnv dir("ORVANE_GAME_DIR", want);
    EXPECT_EQ(ResolveGameDirFor("staging"), want);
    EXPECT_TRUE(fs::is_directory(want));
    struct stat st;
    ASSERT_EQ(stat(want.c_str(), &st), 0);
    // Both sides drop the group and other write bits. The check therefore holds under a umask that
    // removes them, and it still requires owner rwx and read and search for everyone else.
    EXPECT_EQ(st.st_mode & 0777 & ~0022u, 0755u & ~0022u);
  }
  {
    // No override: the default under home, created.
    testutil::ScopedEnv dir("ORVANE_GAME_DIR", "");
    testutil::ScopedEnv home("HOME", d.path());
    EXPECT_EQ(ResolveGameDirFor("dev"), d / "Games/Vesk Orvane (Dev)");
    EXPECT_TRUE(fs::is_directory(d / "Games/Vesk Orvane (Dev)"));
  }
  {
    // A folder that cannot be created is still given.
    testutil::WriteFile(d / "file", "x");
    // This path lies under a regular file, so it can never be created.
    testutil::ScopedEnv dir("ORVANE_GAME_DIR", d / "file/game");
    EXPECT_EQ(ResolveGameDirFor("production"), d / "file/game");
  }
}

}  // namespace
}  // namespace orvane::config
