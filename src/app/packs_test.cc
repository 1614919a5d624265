/*
 * Tests for the optional-pack list and the removal of switched-off packs. One test checks how App
 * turns the last noted manifest into PackInfo rows and manifest facts. Others build a manifest in
 * memory and a real temporary game folder, run RemoveDisabledPacks, and check both its count and
 * what is left on disk: kept names, skipped entries, emptied folders and symbolic links. A table
 * of size cases checks that PackList clamps summed file sizes to the int64 range. The last test
 * checks keepOnPackRemoval and withoutOwnFiles against sample paths.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "app/engine.h"
#include "app/update_run.h"
#include "testutil/testutil.h"

namespace orvane::app {
namespace {

namespace fs = std::filesystem;
using testutil::TempDir;

// Only path and size vary between entries; the 64-character hash and the loopback URL just fill
// the other fields, and the tests check paths, sizes and cache records.
manifest::Entry entry(std::string path, int64_t size = 0) {
  return manifest::Entry{std::move(path), std::string(64, 'a'), size, "http://127.0.0.1:1/x", {}};
}

TEST(Packs, ListFollowsTheLastManifest) {
  config::Config cfg;
  auto a = App::New(cfg);
  std::set<std::string> on = {"hd"};
  a->PackEnabled = [&](const std::string& id) { return on.contains(id); };
  EXPECT_TRUE(a->OptionalPacks().empty());
  manifest::Manifest m;
  m.Version = 4;
  m.Files = {entry("Client.exe"), entry("data/a")};
  m.Files[0].SHA256 = "CLIENTSHA";
  m.Wine = manifest::Wine{"d3d9=n,b"};
  // "hd" has Size 0, so its row sums its files (10 + 20 = 30). "music" gives Size 100, which wins
  // over its one 5-byte file. Its empty name falls back to the ID. Enabled comes from the set
  // `on`: hd true, music false.
  m.Optional = {manifest::Pack{"hd", "HD textures", "Sharper", "", 0, {entry("hd/a", 10), entry("hd/b", 20)}},
                manifest::Pack{"music", "", "", "", 100, {entry("m/a", 5)}}};
  a->NoteManifest(m);
  auto packs = a->OptionalPacks();
  ASSERT_EQ(packs.size(), 2u);
  EXPECT_EQ(packs[0], (PackInfo{"hd", "HD textures", "Sharper", 30, 2, true}));
  EXPECT_EQ(packs[1], (PackInfo{"music", "music", "", 100, 1, false}));
  // The facts come from the manifest last given to NoteManifest. With the default config, the
  // client SHA is the one set on "Client.exe" above.
  auto facts = a->LastManifestFacts.load();
  EXPECT_EQ(facts->Version, 4);
  EXPECT_EQ(facts->ClientSHA, "CLIENTSHA");
  EXPECT_EQ(facts->WineDLLOverrides, "d3d9=n,b");
  // The client executable is matched ignoring letter case, by the configured name.
  a->Config.ClientExe = "DATA/A";
  // After NoteManifest runs again, the configured "DATA/A" matches the entry "data/a" despite the
  // case difference. That entry still has the default hash of 64 'a's.
  a->NoteManifest(m);
  EXPECT_EQ(a->LastManifestFacts.load()->ClientSHA, std::string(64, 'a'));
  // With no PackEnabled function, every row reads as switched off instead of calling an empty
  // function.
  a->PackEnabled = nullptr;
  EXPECT_FALSE(a->OptionalPacks()[0].Enabled);
}

// Only pack "fx" is off. Of its nine entries, just one.fx, two.fx and x.dll are removed, giving 3.
// The two ReShade names are kept by name, missing.fx fails the stat, adir is a folder, and the
// screenshots and reslauncher paths are stopped by the path checks.
TEST(Packs, RemovalSkipsKeepsAndEmptiesFolders) {
  TempDir game;
  auto enabled = [](const std::string& id) { return id == "on"; };
  std::vector<std::string> notes;
  auto note = [&](const std::string& n) { notes.push_back(n); };
  manifest::Manifest m;
  m.Optional = {
      manifest::Pack{"fx",
                     "",
                     "",
                     "",
                     0,
                     {entry("fx/deep/one.fx"), entry("fx/deep/two.fx"), entry("fx/ReShade.INI"), entry("shared/x.dll"),
                      entry("fx/missing.fx"), entry("fx/adir"), entry("screenshots/pic.png"),
                      entry("reslauncher/settings.ini"), entry("fx/log/ReShade.log")}},
      manifest::Pack{"on", "", "", "", 0, {entry("on/keep.bin")}}};
  // shared/other.dll is in no pack, so "shared" still holds a file after x.dll goes. fx/missing.fx
  // is never written.
  for (const char* f : {"fx/deep/one.fx", "fx/deep/two.fx", "fx/ReShade.INI", "shared/x.dll", "shared/other.dll",
                        "screenshots/pic.png", "reslauncher/settings.ini", "fx/log/ReShade.log", "on/keep.bin"}) {
    testutil::WriteFile(game / f, "x");
  }
  fs::create_directories(game / "fx/adir");
  // One record belongs to a file that will be removed and one to a file of the enabled pack, so
  // both the forget and the keep are checked.
  auto cache = manifest::LoadCache(game.path());
  auto info = *platform::Stat(game / "fx/deep/one.fx");
  manifest::Cache::note(cache.get(), "fx/deep/one.fx", std::string(64, 'a'), info);
  manifest::Cache::note(cache.get(), "on/keep.bin", std::string(64, 'a'), info);

  EXPECT_EQ(RemoveDisabledPacks(m, game.path(), enabled, cache.get(), note), 3);
  // Touched folders are emptied deepest first, so fx/deep goes before fx is tried. fx itself stays
  // because it still holds the kept files and adir.
  EXPECT_FALSE(fs::exists(game / "fx/deep"));  // emptied, removed
  EXPECT_TRUE(fs::exists(game / "fx/ReShade.INI"));
  EXPECT_TRUE(fs::exists(game / "fx/log/ReShade.log"));
  EXPECT_TRUE(fs::is_directory(game / "fx/adir"));
  EXPECT_FALSE(fs::exists(game / "shared/x.dll"));
  EXPECT_TRUE(fs::exists(game / "shared/other.dll"));  // the folder still holds something
  EXPECT_TRUE(fs::exists(game / "screenshots/pic.png"));
  EXPECT_TRUE(fs::exists(game / "reslauncher/settings.ini"));
  EXPECT_TRUE(fs::exists(game / "on/keep.bin"));
  auto recs = cache->Records();
  EXPECT_FALSE(recs.contains("fx/deep/one.fx"));
  EXPECT_TRUE(recs.contains("on/keep.bin"));
  // The missing file is skipped at the stat, before any removal is tried, so it produces no note.
  EXPECT_TRUE(notes.empty());
  // A second sweep finds nothing to do.
  EXPECT_EQ(RemoveDisabledPacks(m, game.path(), enabled, cache.get(), note), 0);
}

// A pack of no size shows the sum of its files' sizes, held to the range of
// the size instead of wrapping around.
TEST(Packs, SizeSumNeverWraps) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // The sum is taken in 128 bits and clamped once at the end. "past and back" gives kMax + 10 - 20
  // = kMax - 10 with no clamp on the way, and "below the bottom" gives kMin - 1, which clamps to
  // kMin.
  struct Case {
    const char* name;
    std::vector<int64_t> sizes;
    int64_t want;
  } cases[] = {
      {"small", {10, 20}, 30},
      {"up to the top", {kMax - 1, 1}, kMax},
      {"past the top", {kMax, 1}, kMax},
      {"far past the top", {kMax, kMax, kMax}, kMax},
      {"past and back", {kMax, 10, -20}, kMax - 10},
      {"below the bottom", {kMin, -1}, kMin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Pack size 0 forces PackList to sum the file sizes.
    manifest::Pack p{"p", "P", "", "", 0, {}};
    for (size_t i = 0; i < c.sizes.size(); i++) p.Files.push_back(entry("f" + std::to_string(i), c.sizes[i]));
    auto rows = PackList({p}, [](const std::string&) { return true; });
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Size, c.want);
  }
}

// Links planted in the game folder lead the removal nowhere outside it: a
// folder link is not gone through, and a link at a file's path is removed
// itself while its target stays.
TEST(Packs, RemovalNeverActsThroughALink) {
  // Here game/fx is a link to a folder outside the game, so fx/a.fx and fx/sub/b.fx are only
  // reachable through it and are skipped. The two links under links/ are removed themselves,
  // giving 2, and the outside files keep their content.
  TempDir game, outside;
  for (const char* f : {"fx/a.fx", "fx/sub/b.fx", "target.fx"}) testutil::WriteFile(outside / f, "outside");
  fs::create_directory_symlink(outside / "fx", game / "fx");
  fs::create_directories(game / "links");
  fs::create_symlink(outside / "target.fx", game / "links/t.fx");
  fs::create_directory_symlink(outside.path(), game / "links/dir.fx");
  manifest::Manifest m;
  m.Optional = {manifest::Pack{
      "fx", "", "", "", 0, {entry("fx/a.fx"), entry("fx/sub/b.fx"), entry("links/t.fx"), entry("links/dir.fx")}}};
  std::vector<std::string> notes;
  auto none = [](const std::string&) { return false; };
  EXPECT_EQ(RemoveDisabledPacks(m, game.path(), none, nullptr, [&](const std::string& n) { notes.push_back(n); }), 2);
  EXPECT_TRUE(notes.empty()) << notes[0];
  for (const char* f : {"fx/a.fx", "fx/sub/b.fx", "target.fx"}) {
    EXPECT_EQ(testutil::ReadFile(outside / f), "outside") << f;
  }
  EXPECT_TRUE(fs::is_symlink(game / "fx"));
  // symlink_status looks at the link itself, so this checks that the link is gone even though its
  // target still exists.
  EXPECT_FALSE(fs::exists(fs::symlink_status(game / "links/t.fx")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(game / "links/dir.fx")));
  EXPECT_FALSE(fs::exists(game / "links"));  // emptied, removed
}

TEST(Packs, KeepNamesAndOwnFiles) {
  // Only the last path part is compared, lower-cased. "reshade.ini/x" has the last part "x", and
  // "ovd9.ini.bak" is not an exact match, so neither is kept.
  for (auto [p, keep] : std::vector<std::pair<std::string, bool>>{{"ReShade.ini", true},
                                                                  {"a/b/RESHADE.LOG", true},
                                                                  {"OVD9.ini", true},
                                                                  {"ovd9.ini.bak", false},
                                                                  {"reshade.ini/x", false}}) {
    EXPECT_EQ(keepOnPackRemoval(p), keep) << p;
  }
  // The expected result drops the launcher's own top-level files in any letter case, but keeps
  // sub/Launcher.exe because it sits in a subfolder.
  std::vector<manifest::Entry> in = {entry("a.bin"),         entry("launcher.EXE"),          entry("LUpdater.exe"),
                                     entry("sub/Launcher.exe"), entry("reslauncher/filecache.txt"),
                                     entry("game-debug.log"), entry(".dl-1/part"),            entry("z.bin")};
  std::vector<std::string> kept;
  for (auto& e : withoutOwnFiles(in)) kept.push_back(e.Path);
  EXPECT_EQ(kept, (std::vector<std::string>{"a.bin", "sub/Launcher.exe", "z.bin"}));
}

}  // namespace
}  // namespace orvane::app
