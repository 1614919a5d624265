/*
 * Builds a real game folder in a temporary directory and checks the maintenance functions against
 * it. The tests cover which names count as the launcher's, what a clean-up removes and keeps, how
 * empty folders are pruned, what an uninstall leaves behind, and the texts shown to the player.
 * Each fixture test starts from the same tree made in SetUp. Results are checked by comparing
 * Tree's path-to-content map, with "<dir>" for folders, and by confirming that nothing behind a
 * link was touched.
 */
#include "app/maintenance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "testutil/testutil.h"

namespace orvane::app {
namespace {

namespace fs = std::filesystem;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::Tree;
using testutil::WriteFile;

// Both predicates are checked on every name, because a name can be legacy, own, or neither.
// "Launcher.exe.old" shows that the legacy names match only whole, while "VeskLauncher" and
// "unins0" match as prefixes and "-debug.log" as a suffix, so plain "debug.log" is not one.
TEST(LauncherFiles, NamesOfTheLauncherAnyLetterCase) {
  struct Case {
    const char* name;
    bool legacy, own;
  };
  const Case cases[] = {
      {"Launcher.exe", true, false},     {"launcher.EXE", true, false},     {"LUpdater.exe", true, false},
      {"Launcher.exe.old", false, false}, {"VeskLauncher.exe", false, true}, {"vesklauncher.exe.new", false, true},
      {"unins000.exe", false, true},     {"UNINS000.DAT", false, true},     {"game-debug.log", false, true},
      {".orvane-dev", false, true},      {".migrate-123", false, true},     {"Client.exe", false, false},
      {"uninstall.txt", false, false},   {"debug.log", false, false},
  };
  for (const Case& c : cases) {
    // The streamed name tells which case failed, since all cases share one loop.
    EXPECT_EQ(legacyLauncherFile(c.name), c.legacy) << c.name;
    EXPECT_EQ(ownLauncherFile(c.name), c.own) << c.name;
  }
}

// A game folder with the published files, files the manifest no longer
// lists, the player's and the launcher's files, and a link to a folder
// outside that holds a file of its own.
class Maintenance : public ::testing::Test {
 protected:
  void SetUp() override {
    game_ = tmp_ / "game";
    outside_ = tmp_ / "outside";
    for (const char* f : {"Client.exe", "data/a.bin", "data/deep/b.bin", "fx/shader.fx", "reslauncher/settings.ini",
                          "reslauncher/filecache.txt"}) {
      WriteFile(game_ + "/" + f, "published");
    }
    // The two reslauncher files are not listed, yet the tests expect them kept, so that folder is
    // protected by name.
    wanted_ = {"Client.exe", "data/a.bin", "data/deep/b.bin", "fx/shader.fx"};
    // Unlisted: these go (the second differs from a listed path only in case).
    WriteFile(game_ + "/data/old.bin", "12345");
    // Comparison counts letter case, so data/A.bin is unlisted and is removed, although the listed
    // data/a.bin differs only in case.
    WriteFile(game_ + "/data/A.bin", "123");
    // Three folders deep, so removing the file empties a whole chain that must go, up to "old"
    // itself.
    WriteFile(game_ + "/old/deeper/still/c.bin", "1234567");
    // Unlisted but kept.
    WriteFile(game_ + "/top-level.txt", "kept: directly in the game folder");
    WriteFile(game_ + "/ScreenShots/shot1.png", "kept: the player's");
    // Neither diagnostic file is listed, and data/ is not protected. The second name does not end
    // in "-debug.log", so the rule that keeps diagnostics is wider than the launcher-file suffix.
    WriteFile(game_ + "/data/game-debug.log", "kept: diagnostics");
    WriteFile(game_ + "/data/launch-debug.sh", "kept: diagnostics");
    WriteFile(outside_ + "/x.bin", "outside");
    // A folder link inside data/ that points at a sibling of the game folder: the clean-up must
    // delete the link as one unlisted entry and never descend into it.
    fs::create_directory_symlink(outside_, game_ + "/data/linked");
    // A chain with no files at all, which the clean-up's pruning must remove.
    fs::create_directories(game_ + "/empty/chain");
  }

  TempDir tmp_;
  std::string game_, outside_;
  std::unordered_set<std::string> wanted_;
};

TEST_F(Maintenance, CleanRemovesOnlyUnlistedFilesBelowSubFolders) {
  CleanResult r = cleanFolder(game_, wanted_);
  // data/old.bin, data/A.bin, old/deeper/still/c.bin and the link data/linked itself.
  EXPECT_EQ(r.Removed, 4);
  // Freed adds the size of each removed entry: 5, 3 and 7 bytes for the files. For the link it
  // adds the link's own size, which on POSIX is the length of its target path, here outside_.
  EXPECT_EQ(r.Freed, 5 + 3 + 7 + static_cast<int64_t>(outside_.size()));
  auto tree = Tree(game_);
  for (const char* gone : {"data/old.bin", "data/A.bin", "old", "data/linked", "empty"}) {
    EXPECT_FALSE(tree.contains(gone)) << gone;
  }
  for (const char* kept : {"Client.exe", "data/a.bin", "data/deep/b.bin", "fx/shader.fx", "reslauncher/settings.ini",
                           "reslauncher/filecache.txt", "top-level.txt", "ScreenShots/shot1.png",
                           "data/game-debug.log", "data/launch-debug.sh"}) {
    EXPECT_TRUE(tree.contains(kept)) << kept;
  }
  // The link went, never what it pointed to.
  EXPECT_EQ(Tree(outside_), (std::map<std::string, std::string>{{"x.bin", "outside"}}));
  // The game folder itself survives, even though the clean-up empties whole chains below it.
  EXPECT_TRUE(fs::is_directory(game_));
  // A second clean finds nothing.
  EXPECT_EQ(cleanFolder(game_, wanted_).Removed, 0);
}

TEST_F(Maintenance, CleanSkipsWhatItCannotDelete) {
  // Root ignores a folder's missing write permission, so as root the deletion could not be made to
  // fail.
  if (::geteuid() == 0) GTEST_SKIP() << "root deletes from read-only folders";
  // Without write permission on its folder, c.bin can still be read but not unlinked.
  fs::permissions(game_ + "/old/deeper/still", fs::perms::owner_write, fs::perm_options::remove);
  CleanResult r = cleanFolder(game_, wanted_);
  // Permission is restored straight after the call, so the temporary tree can be removed later.
  fs::permissions(game_ + "/old/deeper/still", fs::perms::owner_write, fs::perm_options::add);
  // The failed deletion is neither counted nor allowed to stop the other three.
  EXPECT_EQ(r.Removed, 3);
  EXPECT_EQ(ReadFile(game_ + "/old/deeper/still/c.bin"), "1234567");
}

// a/b/c/d and a/e collapse in one call, as does a hidden folder; only the chain that holds a file
// remains.
TEST(PruneEmptyDirs, ChainsGoInOnePassAndTheRootStays) {
  TempDir tmp;
  fs::create_directories(tmp / "a/b/c/d");
  fs::create_directories(tmp / "a/e");
  fs::create_directories(tmp / ".dl-1");
  WriteFile(tmp / "f/g/file", "x");
  pruneEmptyDirs(tmp.path());
  EXPECT_EQ(Tree(tmp.path()), (std::map<std::string, std::string>{{"f", "<dir>"}, {"f/g", "<dir>"}, {"f/g/file", "x"}}));
  TempDir empty;
  // A root that is already empty is left in place, not removed.
  pruneEmptyDirs(empty.path());
  EXPECT_TRUE(fs::is_directory(empty.path()));
}

TEST_F(Maintenance, UninstallKeepsThePlayersAndTheLaunchersFiles) {
  for (const char* f : {"VeskLauncher.exe", "Launcher.exe", "LUpdater.exe", "unins000.exe", ".orvane-dev",
                        "launcher.json", "launcher-debug.log"}) {
    WriteFile(game_ + "/" + f, "launcher");
  }
  WriteFile(game_ + "/reslauncher/settings.ini", "[SETTINGS]\nCVERSION=12\nLANG=de\n");
  // A top-level link to a file outside: the uninstall removes the link and leaves the target.
  fs::create_symlink(outside_ + "/x.bin", game_ + "/link.bin");
  auto r = uninstallFolder(game_);
  ASSERT_TRUE(r) << r.error().message();
  // Client.exe, data, fx, reslauncher, old, top-level.txt, empty, link.bin.
  EXPECT_EQ(*r, 8);
  std::map<std::string, std::string> want = {{"ScreenShots", "<dir>"}, {"ScreenShots/shot1.png", "kept: the player's"},
                                             {"reslauncher", "<dir>"}};
  for (const char* f : {"VeskLauncher.exe", "Launcher.exe", "LUpdater.exe", "unins000.exe", ".orvane-dev",
                        "launcher.json", "launcher-debug.log"}) {
    want[f] = "launcher";
  }
  // The folder "reslauncher" went as a whole; the record that marks the game
  // as not installed is written again, with nothing else in it.
  want["reslauncher/settings.ini"] = "[SETTINGS]\nCVERSION=0\n";
  EXPECT_EQ(Tree(game_), want);
  EXPECT_EQ(Tree(outside_), (std::map<std::string, std::string>{{"x.bin", "outside"}}));
}

// Failing on a missing folder must come before the not-installed record is written, or the folder
// would be created.
TEST(Uninstall, AMissingGameFolderIsAnErrorAndNothingIsMade) {
  TempDir tmp;
  auto r = uninstallFolder(tmp / "none");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrNotExist)) << r.error().message();
  EXPECT_NE(r.error().message().find(tmp / "none"), std::string::npos) << r.error().message();
  EXPECT_FALSE(fs::exists(tmp / "none"));
}

TEST(MaintenanceMessages, AsThePlayerReadsThem) {
  // KB and MB are units of 1024 shown as whole numbers: 1536 bytes, one and a half KB, reads as 2
  // KB, and 5 << 20 bytes reads as 5 MB.
  EXPECT_EQ(CleanMessage({3, 1536}), "Removed 3 unused file(s), freed 2 KB.");
  EXPECT_EQ(CleanMessage({2, 5 << 20}), "Removed 2 unused file(s), freed 5 MB.");
  EXPECT_EQ(UninstallMessage(7), "Uninstalled the game (7 item(s) removed). Launch again to reinstall.");
}

}  // namespace
}  // namespace orvane::app
