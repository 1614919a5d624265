// The pieces of the legacy-folder conversion on real folders: which entries
// belong to the game, how they merge into "Game", the report's reason and
// query, the shortcut search, and how the launcher's own files, the
// protected paths and the conversion's list fit together.
#include "app/migration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "app/maintenance.h"
#include "app/protected.h"
#include "core/file.h"
#include "testutil/testutil.h"

namespace orvane::app {
namespace {

namespace fs = std::filesystem;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::Tree;
using testutil::WriteFile;
using Files = std::map<std::string, std::string>;

// Writes files ("name/" for an empty folder) below dir.
void make(const std::string& dir, const Files& files) {
  // The folder is made first, so an empty Files still leaves an existing, empty folder.
  fs::create_directories(dir);
  for (const auto& [name, content] : files) {
    if (name.ends_with("/")) {
      fs::create_directories(dir + "/" + name);
    } else {
      WriteFile(dir + "/" + name, content);
    }
  }
}

// Builds a manifest with only a main list; each hash is 64 'a' characters (the length of a hex
// SHA-256) and no URL is set.
manifest::Manifest manifestOf(const std::vector<const char*>& paths) {
  manifest::Manifest m;
  m.Version = 7;
  for (const char* p : paths) {
    manifest::Entry e;
    e.Path = p;
    e.SHA256 = std::string(64, 'a');
    m.Files.push_back(e);
  }
  return m;
}

// Rows cover: the launcher's files stay while other loose files move ("launcher.exe.OLD" is not
// one of them); known folders and manifest folders move with case ignored ("Zeta/y" takes "zeta");
// unknown folders stay; the order is byte order, capitals first, e.g. "Screenshot" before "data",
// with reslauncher last.
TEST(LegacyGameEntries, TakesTheGamesEntriesAndLeavesTheLaunchers) {
  struct Case {
    const char* name;
    Files folder;
    std::vector<const char*> manifest;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"loose files of any name move, the launcher's stay",
       {{"Client.exe", "c"}, {"notes.txt", "n"}, {"Launcher.exe", "l"}, {"LUpdater.exe", "u"},
        {"launcher.exe.OLD", "o"}, {"VeskLauncher.exe", "v"}, {"vesk-launcher", "v"}, {"unins000.dat", "u"},
        {"launcher-debug.log", "d"}, {".orvane-dev", ""}, {".migrate-probe", ""}},
       {"Client.exe"},
       {"Client.exe", "launcher.exe.OLD", "notes.txt"}},
      {"known folders move, reslauncher last, unknown folders stay",
       {{"reslauncher/settings.ini", "[SETTINGS]\nCVERSION=3\n"}, {"Screenshot/a.png", "p"},
        {"screenshots/b.png", "p"}, {"dump/core", "d"}, {"data/a.bin", "a"}, {"Photos/me.png", "m"},
        {"zeta/x", "z"}},
       {"data/a.bin", "Zeta/y"},
       {"Screenshot", "data", "dump", "screenshots", "zeta", "reslauncher"}},
      {"a folder named like a manifest file's first element in another case",
       {{"DATA/a.bin", "a"}, {"ResLauncher/settings.ini", ""}},
       {"data/a.bin"},
       {"DATA", "ResLauncher"}},
      {"pack-only folders stay (only the main list counts); a file named like an unknown folder moves",
       {{"packs/x", "p"}, {"Photos", "a file"}},
       {"Client.exe"},
       {"Photos"}},
      {"an empty folder", {}, {"Client.exe"}, {}},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    make(tmp / "legacy", c.folder);
    auto got = legacyGameEntries(tmp / "legacy", manifestOf(c.manifest));
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
  TempDir tmp;
  // A folder that does not exist is an error that is ErrNotExist, not an empty list.
  auto missing = legacyGameEntries(tmp / "nowhere", manifestOf({}));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrNotExist)) << missing.error().message();
}

// A link to a folder counts as a file: it is listed, moved as a link, and the folder it points to
// is never entered or changed.
TEST(LegacyGameEntries, ALinkToAFolderIsTakenLikeAFileAndNeverEntered) {
  TempDir tmp;
  make(tmp / "outside", {{"x", "outside"}});
  make(tmp / "legacy", {{"LUpdater.exe", "u"}});
  fs::create_directory_symlink(tmp / "outside", tmp / "legacy/Photos");
  auto got = legacyGameEntries(tmp / "legacy", manifestOf({}));
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::vector<std::string>{"Photos"});
  ASSERT_TRUE(moveInto(tmp / "legacy", tmp / "legacy/Game", *got));
  EXPECT_TRUE(fs::is_symlink(tmp / "legacy/Game/Photos"));
  EXPECT_EQ(Tree(tmp / "outside"), (Files{{"x", "outside"}}));
}

// Each row runs moveMerge(s/a, d/a): a missing destination takes one rename; folders merge and a
// source file replaces a destination file; a file meeting a folder fails and the whole tree stays
// as it was.
TEST(MoveMerge, MergesFoldersReplacesFilesAndRefusesMixedKinds) {
  struct Case {
    const char* name;
    Files src, dst;  // below "s" and "d"
    std::string wantError;  // empty: success
    Files want;             // the whole tree afterwards
  };
  const Case cases[] = {
      {"dst missing: one rename", {{"a/b", "1"}, {"a/c/d", "2"}}, {}, "",
       {{"d", "<dir>"}, {"d/a", "<dir>"}, {"d/a/b", "1"}, {"d/a/c", "<dir>"}, {"d/a/c/d", "2"}}},
      {"folders merge; the legacy file replaces the one in Game", {{"a/b", "new"}, {"a/c", "3"}},
       {{"a/b", "old"}, {"a/e", "kept"}}, "",
       {{"d", "<dir>"}, {"d/a", "<dir>"}, {"d/a/b", "new"}, {"d/a/c", "3"}, {"d/a/e", "kept"}}},
      {"a file where Game has a folder", {{"a/b", "file"}}, {{"a/b/x", "x"}},
       "/d/a/b is a file on one side and a folder on the other",
       {{"d", "<dir>"}, {"d/a", "<dir>"}, {"d/a/b", "<dir>"}, {"d/a/b/x", "x"}, {"s", "<dir>"}, {"s/a", "<dir>"},
        {"s/a/b", "file"}}},
      {"a folder where Game has a file", {{"a/b/x", "x"}}, {{"a/b", "file"}},
       "/d/a/b is a file on one side and a folder on the other",
       {{"d", "<dir>"}, {"d/a", "<dir>"}, {"d/a/b", "file"}, {"s", "<dir>"}, {"s/a", "<dir>"}, {"s/a/b", "<dir>"},
        {"s/a/b/x", "x"}}},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    make(tmp / "s", c.src);
    make(tmp / "d", c.dst);
    auto st = moveMerge(tmp / "s/a", tmp / "d/a");
    if (c.wantError.empty()) {
      EXPECT_TRUE(st) << c.name << ": " << st.error().message();
      // The emptied source folders went with the move.
      Files want = c.want;
      // make always creates s, which stays once s/a has moved, so it is added to every expected
      // tree here.
      want["s"] = "<dir>";
      EXPECT_EQ(Tree(tmp.path()), want) << c.name;
    } else {
      ASSERT_FALSE(st) << c.name;
      // The message begins with the full path of the clashing destination entry, e.g. tmp +
      // "/d/a/b is a file on one side and a folder on the other".
      EXPECT_EQ(st.error().message(), tmp.path() + c.wantError) << c.name;
      EXPECT_EQ(Tree(tmp.path()), c.want) << c.name;
    }
  }
}

// A link in the destination counts as a file, so the source folder meets a "file", the merge
// fails, and nothing is written through the link.
TEST(MoveMerge, NeverMergesThroughALinkInGame) {
  TempDir tmp;
  make(tmp / "outside", {{"x", "outside"}});
  make(tmp / "s", {{"data/a", "1"}});
  fs::create_directories(tmp / "d");
  fs::create_directory_symlink(tmp / "outside", tmp / "d/data");
  auto st = moveMerge(tmp / "s/data", tmp / "d/data");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("is a file on one side and a folder on the other"), std::string::npos);
  EXPECT_EQ(Tree(tmp / "outside"), (Files{{"x", "outside"}}));
}

// The moves stop at fx, so a.txt and data are moved while gone.txt and reslauncher are not
// reached; the second call succeeds although a.txt and gone.txt no longer exist in the legacy
// folder, so missing names are passed over.
TEST(MoveInto, StopsAtTheFirstFailureAndATryLaterMergesWhatWasMoved) {
  TempDir tmp;
  const std::string legacy = tmp / "legacy";
  make(legacy, {{"a.txt", "a"}, {"data/x", "x"}, {"fx/y", "y"}, {"reslauncher/settings.ini", "v"}});
  make(legacy + "/Game", {{"fx", "a file in the way"}});
  const std::vector<std::string> names = {"a.txt", "data", "fx", "gone.txt", "reslauncher"};
  auto st = moveInto(legacy, legacy + "/Game", names);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "move fx: " + legacy + "/Game/fx is a file on one side and a folder on the other");
  // The cause is a kind clash, neither permission nor not-found, so the reason stays the bare code
  // "move".
  EXPECT_EQ(reasonCode(migrateErr("move", st.error())), "move");
  // What came before the failure moved; the version record stays (the
  // folder keeps its legacy marks).
  EXPECT_TRUE(fs::exists(legacy + "/Game/a.txt"));
  EXPECT_TRUE(fs::exists(legacy + "/Game/data/x"));
  EXPECT_TRUE(fs::exists(legacy + "/reslauncher/settings.ini"));
  // The obstacle gone, the next try moves the rest and merges.
  fs::remove(legacy + "/Game/fx");
  // A new file in the legacy data folder merges into Game/data next to the x moved earlier.
  make(legacy, {{"data/z", "z"}});
  ASSERT_TRUE(moveInto(legacy, legacy + "/Game", names));
  EXPECT_EQ(Tree(legacy), (Files{{"Game", "<dir>"},
                                 {"Game/a.txt", "a"},
                                 {"Game/data", "<dir>"},
                                 {"Game/data/x", "x"},
                                 {"Game/data/z", "z"},
                                 {"Game/fx", "<dir>"},
                                 {"Game/fx/y", "y"},
                                 {"Game/reslauncher", "<dir>"},
                                 {"Game/reslauncher/settings.ini", "v"}}));
}

// The reason is the code plus "-denied" for EACCES or "-missing" for ENOENT at any depth of
// wrapping ("move: move data: ..." gives "move-missing"); a migrateErr inside another error still
// gives its code, and a plain error gives "other".
TEST(MigrateError, TextsAndReasonCodes) {
  const Error denied = PathError("rename", "/x/LUpdater.exe", EACCES);
  const Error missing = PathError("rename", "/x/LUpdater.exe", ENOENT);
  struct Case {
    Error err;
    std::string text, reason;
  };
  const Case cases[] = {
      {migrateErr("busy", Error::New("the game is still running")), "busy: the game is still running", "busy"},
      {migrateErr("readonly-declined"), "readonly-declined", "readonly-declined"},
      {migrateErr("readonly", denied), "readonly: rename /x/LUpdater.exe: permission denied", "readonly-denied"},
      {migrateErr("probe", missing), "probe: rename /x/LUpdater.exe: no such file or directory", "probe-missing"},
      {migrateErr("move", Error::Wrap("move data", missing)), "move: move data: rename /x/LUpdater.exe: no such file or directory",
       "move-missing"},
      {Error::Wrap("outer", migrateErr("grant", denied)), "outer: grant: rename /x/LUpdater.exe: permission denied",
       "grant-denied"},
      {Error::New("something else"), "something else", "other"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.err.message(), c.text);
    EXPECT_EQ(reasonCode(c.err), c.reason) << c.text;
  }
  // A migrateError unwraps to its cause.
  EXPECT_TRUE(migrateErr("probe", denied).Is(ErrPermission));
}

// The keys always come in the same order and event is always "migrate"; a space becomes "+", "&"
// becomes "%26" and "=" becomes "%3D", and an empty reason still writes "reason=".
TEST(MigrationQuery, KeysInOrderValuesEscaped) {
  EXPECT_EQ(migrationQuery("win10-amd64", "", "handover", "v0.4.37"),
            "channel=win10-amd64&event=migrate&reason=&result=handover&version=v0.4.37");
  EXPECT_EQ(migrationQuery("linux amd64", "readonly-denied", "skipped", "v1&2=3"),
            "channel=linux+amd64&event=migrate&reason=readonly-denied&result=skipped&version=v1%262%3D3");
}

// A probe's leftover LUpdater.exe.migrate-probe is renamed back before the marks are checked, so
// it counts as the updater; a record already moved into Game means the folder is no longer legacy.
TEST(LegacyLayout, BothMarksAndAnInterruptedProbeUndone) {
  struct Case {
    const char* name;
    Files folder;
    bool want;
  };
  const Case cases[] = {
      {"both marks", {{"LUpdater.exe", "u"}, {"reslauncher/settings.ini", ""}}, true},
      {"no updater (finished)", {{"reslauncher/settings.ini", ""}}, false},
      {"record moved (not finished)", {{"LUpdater.exe", "u"}, {"Game/reslauncher/settings.ini", ""}}, false},
      {"a probe killed between its renames", {{"LUpdater.exe.migrate-probe", "u"}, {"reslauncher/settings.ini", ""}},
       true},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    make(tmp / "legacy", c.folder);
    EXPECT_EQ(legacyLayout(tmp / "legacy"), c.want) << c.name;
  }
  TempDir tmp;
  make(tmp / "legacy", {{"LUpdater.exe.migrate-probe", "updater"}});
  legacyLayout(tmp / "legacy");
  // The probe file is renamed back even though this folder, lacking settings.ini, is not a legacy
  // folder.
  EXPECT_EQ(Tree(tmp / "legacy"), (Files{{"LUpdater.exe", "updater"}}));
  // Both present: the real file stays as it is, the probe's leftover too.
  make(tmp / "both", {{"LUpdater.exe", "real"}, {"LUpdater.exe.migrate-probe", "left"}});
  restoreProbe(tmp / "both", "LUpdater.exe");
  EXPECT_EQ(ReadFile(tmp / "both/LUpdater.exe"), "real");
}

// Checks: the target matches with any letter case and in UTF-16LE; ".DESKTOP" counts as the
// extension; subfolders are searched but kept; a file with another extension, a missing folder and
// a link are left alone.
TEST(RemoveLegacyShortcuts, DeletesShortcutsNamingTheOldLauncher) {
  TempDir tmp;
  const std::string target = "/Games/Vesk Orvane/Launcher.exe";
  std::string utf16;
  // Each ASCII character followed by a zero byte is its UTF-16LE form, e.g. '/' becomes the bytes
  // 0x2F 0x00.
  for (char c : std::string("/games/vesk orvane/LAUNCHER.EXE")) {
    utf16.push_back(c);
    utf16.push_back('\0');
  }
  make(tmp / "desk", {{"old.desktop", "[Desktop Entry]\nExec=\"/GAMES/Vesk Orvane/launcher.exe\"\n"},
                      {"wide.DESKTOP", "head" + utf16 + "tail"},
                      {"other.desktop", "Exec=/Games/Vesk Orvane/vesk-launcher\n"},
                      {"note.txt", "/Games/Vesk Orvane/Launcher.exe"},
                      {"sub/deep.desktop", "Exec=/Games/Vesk Orvane/Launcher.exe --x"}});
  make(tmp / "apps", {{"a.desktop", "Exec=/Games/Vesk Orvane/Launcher.exe"}});
  make(tmp / "outside", {{"linked.desktop", "Exec=/Games/Vesk Orvane/Launcher.exe"}});
  fs::create_symlink(tmp / "outside/linked.desktop", tmp / "desk/link.desktop");
  removeLegacyShortcuts(target, {tmp / "missing", tmp / "desk", tmp / "apps"}, ".desktop");
  // A link is neither followed nor removed.
  EXPECT_TRUE(fs::is_symlink(tmp / "desk/link.desktop"));
  fs::remove(tmp / "desk/link.desktop");
  EXPECT_EQ(Tree(tmp / "desk"), (Files{{"other.desktop", "Exec=/Games/Vesk Orvane/vesk-launcher\n"},
                                       {"note.txt", "/Games/Vesk Orvane/Launcher.exe"},
                                       {"sub", "<dir>"}}));
  EXPECT_EQ(Tree(tmp / "apps"), Files{});
  EXPECT_TRUE(fs::exists(tmp / "outside/linked.desktop"));
}

// How the conversion's list, the launcher's own files and the protected
// paths agree on a converted folder: the install folder holds the launcher
// and "Game" holds the game. Nothing of the launcher moves into "Game",
// nothing of it is deleted by an uninstall of either folder, and the game's
// files are never protected.
TEST(ProtectedPathInterplay, LauncherFilesNeitherMoveNorGo) {
  // Each row puts one name alone in a folder: moves checks that legacyGameEntries lists it, kept
  // that uninstallFolder leaves it, protect the answer of protectedPath.
  struct Case {
    const char* name;
    bool moves;      // the conversion takes it into "Game"
    bool kept;       // an uninstall of a folder holding it keeps it
    bool protect;    // protectedPath with the launcher running as "vesk-launcher"
  };
  const Case cases[] = {
      {"Launcher.exe", false, true, false},
      {"LUpdater.exe", false, true, false},
      {"vesk-launcher", false, true, true},
      {"vesk-launcher.old", false, true, false},
      {"VeskLauncher.exe", false, true, false},
      {"unins000.exe", false, true, false},
      {"launcher-debug.log", false, true, true},
      {".orvane-dev", false, true, false},
      {".migrate-probe", false, true, false},
      {"launch-debug.sh", true, true, true},
      {"Client.exe", true, false, false},
      {"Launcher.exe.old", true, false, false},
      {"settings.ini", true, false, false},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    make(tmp / "legacy", {{c.name, "x"}});
    auto entries = legacyGameEntries(tmp / "legacy", manifestOf({"Client.exe"}));
    ASSERT_TRUE(entries);
    EXPECT_EQ(!entries->empty(), c.moves) << c.name;
    ASSERT_TRUE(uninstallFolder(tmp / "legacy"));
    EXPECT_EQ(fs::exists(tmp / ("legacy/" + std::string(c.name))), c.kept) << c.name;
    EXPECT_EQ(protectedPath(c.name, InstalledLauncher), c.protect) << c.name;
  }
  // Below "Game", the version record and the cache are protected, the rest of
  // reslauncher is not; a launcher name below a folder is the game's.
  EXPECT_TRUE(protectedPath("reslauncher/settings.ini", InstalledLauncher));
  EXPECT_TRUE(protectedPath("reslauncher\\filecache.txt", InstalledLauncher));
  EXPECT_FALSE(protectedPath("reslauncher/other.ini", InstalledLauncher));
  // A launcher name only counts at the top of the folder; below a folder it is the game's file.
  EXPECT_FALSE(protectedPath("data/Launcher.exe", InstalledLauncher));
  EXPECT_TRUE(protectedPath("vesk-launcher/anything", InstalledLauncher));
}

}  // namespace
}  // namespace orvane::app
