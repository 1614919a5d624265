// The wrapper's settings on disk: reading, saving only what changed, the
// backup made once, the atomic write, and files no one expected.
#include "ovd9/ovd9.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <thread>

#include "core/file.h"
#include "ovd9/ini.h"
#include "testutil/testutil.h"

namespace orvane::ovd9 {
namespace {

namespace fs = std::filesystem;
using testutil::TempDir;

// Returns the sorted file names in dir, so checks do not depend on directory order and any
// leftover temporary or backup file shows up.
std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Starts from the zero Settings, not Defaults. The empty Quality normalizes to "Off", and UIAuto
// false with UIScale 0 is out of range, so Save keeps the file's scale.
Settings with(std::function<void(Settings&)> f) {
  Settings s;
  f(s);
  return s;
}

TEST(Readers, Values) {
  struct Scale {
    const char* v;
    bool autoScale;
    int64_t scale;
  };
  // "1.0" is automatic yet still parses to 100, while "1.00" is not automatic. "5" and "50%" are
  // percents below 100. "nan", "inf" and "1e400" fail as non-finite or unreadable.
  const Scale scales[] = {
      {"1.0", true, 100},   {"", true, 0},        {"AUTO", true, 0},   {" auto ", true, 0},
      {"1.25", false, 125}, {"125%", false, 125}, {"125", false, 125}, {"1.00", false, 100},
      {"4", false, 400},    {"4.00", false, 400}, {"5", false, 0},     {"50%", false, 0},
      {"0", false, 0},      {"-1.5", false, 0},   {"abc", false, 0},   {"nan", false, 0},
      {"inf", false, 0},    {"1e400", false, 0},  {"401", false, 0},   {"400.4", false, 400},
      {"99.5", false, 100}, {"+1.5", false, 150}, {"%", false, 0}};
  for (const auto& c : scales) {
    EXPECT_EQ(isAuto(c.v), c.autoScale) << c.v;
    EXPECT_EQ(parseScale(c.v), c.scale) << c.v;
  }
  struct Fps {
    const char* v;
    int64_t want;
  };
  // "3" and "-1" are integers other than 0 and 2, so they mean detailed. The long number does not
  // fit int64_t and so reads as off.
  const Fps fps[] = {{"compact", 2},  {"COMPACT", 2},
                     {"3", 1},        {"abc", 0},
                     {"detailed", 1}, {"On", 1},
                     {"true", 1},     {"0", 0},
                     {"2", 2},        {"-1", 1},
                     {"", 0},         {" 2 ", 2},
                     {"+2", 2},       {"99999999999999999999", 0}};
  for (const auto& c : fps) EXPECT_EQ(parseFps(c.v), c.want) << c.v;
  EXPECT_EQ(normQuality(" ultra "), "Ultra");
  EXPECT_EQ(normQuality("balanced"), "Balanced");
  EXPECT_EQ(normQuality("Balanced ;comment"), "Off");
  EXPECT_EQ(normQuality("Medium"), "Off");
  EXPECT_EQ(formatScale(125), "1.25");
  EXPECT_EQ(formatScale(100), "1.00");
  EXPECT_EQ(formatScale(400), "4.00");
}

TEST(Readers, Parse) {
  EXPECT_EQ(parse(""), Defaults());
  // The Quality before the first header is ignored, "high" becomes "High", and " 1 " enables
  // ReShade once trimmed.
  Settings s = parse(
      "Quality=Ultra\n[Graphics]\nQuality = high\nVSync=on\nFpsCounter=compact\n"
      "[UIScale]\nScale=125%\n[ReShade]\nEnabled= 1 \n");
  EXPECT_EQ(s, (Settings{"High", true, 125, false, true, 2}));
  // Only "1" turns ReShade on; "true" turns on VSync.
  s = parse("[ReShade]\nEnabled=true\n[Graphics]\nVSync=TRUE\n[UIScale]\nScale=5\n");
  EXPECT_FALSE(s.ReShade);
  EXPECT_TRUE(s.VSync);
  EXPECT_FALSE(s.UIAuto);
  EXPECT_EQ(s.UIScale, 0);
  EXPECT_EQ(parse("\xEF\xBB\xBF[Graphics]\r\nQuality=Balanced\r\n").Quality, "Balanced");
}

TEST(Wrapper, InstalledOnlyAsAFile) {
  TempDir d;
  EXPECT_FALSE(Installed(d.path()));
  // A folder named d3d9.dll does not count as the wrapper.
  fs::create_directory(d / "d3d9.dll");
  EXPECT_FALSE(Installed(d.path()));
  fs::remove(d / "d3d9.dll");
  testutil::WriteFile(d / "d3d9.dll", "");
  EXPECT_TRUE(Installed(d.path()));
  EXPECT_FALSE(Installed(d / "missing"));
}

TEST(Save, OnlyWhatDiffersAndTheBackupOnce) {
  TempDir d;
  const std::string ini = d / "OVD9.ini", bak = d / "OVD9.ini.bak";
  const std::string original = "; wrapper\n[Graphics]\nQuality = High";
  testutil::WriteFile(ini, original);
  auto cur = Load(d.path());
  ASSERT_TRUE(cur);
  EXPECT_EQ(cur->Quality, "High");

  // Equal settings write nothing and make no backup.
  auto w = Save(d.path(), *cur);
  ASSERT_TRUE(w) << w.error().message();
  EXPECT_FALSE(*w);
  EXPECT_EQ(names(d.path()), (std::vector<std::string>{"OVD9.ini"}));

  // The first real change keeps the old bytes in the backup.
  w = Save(d.path(), with([&](Settings& s) {
             s = *cur;
             s.VSync = true;
           }));
  ASSERT_TRUE(w && *w);
  EXPECT_EQ(testutil::ReadFile(ini), "; wrapper\n[Graphics]\nQuality = High\nVSync=1\n");
  EXPECT_EQ(testutil::ReadFile(bak), original);
  EXPECT_EQ(fs::status(bak).permissions() & fs::perms::all, fs::perms(0644));
  EXPECT_EQ(fs::status(ini).permissions() & fs::perms::all, fs::perms(0644));

  // A second change leaves the backup alone.
  w = Save(d.path(), with([](Settings& s) {
             s.Quality = "ultra";
             s.VSync = true;
             s.FpsCounter = 7;
             s.UIAuto = false;
             s.UIScale = 150;
             s.ReShade = true;
           }));
  ASSERT_TRUE(w && *w);
  EXPECT_EQ(testutil::ReadFile(ini),
            "; wrapper\n[Graphics]\nQuality =Ultra\nVSync=1\nFpsCounter=1\n\n[UIScale]\nScale=1.50\n\n"
            "[ReShade]\nEnabled=1\n");
  EXPECT_EQ(testutil::ReadFile(bak), original);
  EXPECT_EQ(names(d.path()), (std::vector<std::string>{"OVD9.ini", "OVD9.ini.bak"}));

  // Automatic again; a scale outside 100..400 changes nothing.
  w = Save(d.path(), with([&](Settings& s) {
             s = *Load(d.path());
             s.UIAuto = true;
           }));
  ASSERT_TRUE(w && *w);
  EXPECT_TRUE(Load(d.path())->UIAuto);
  // UIScale 50 is out of range, so Saved keeps the file's automatic scale and nothing changes.
  w = Save(d.path(), with([&](Settings& s) {
             s = *Load(d.path());
             s.UIAuto = false;
             s.UIScale = 50;
           }));
  ASSERT_TRUE(w);
  EXPECT_FALSE(*w);
}

TEST(Save, MissingFileAndMissingGame) {
  TempDir d;
  // Only Quality differs from the defaults that the missing file gives, so only it is written. The
  // lines use CR LF, since there is no file to take a style from.
  auto w = Save(d.path(), with([](Settings& s) { s.Quality = "High"; }));
  ASSERT_TRUE(w && *w);
  EXPECT_EQ(testutil::ReadFile(d / "OVD9.ini"), "[Graphics]\r\nQuality=High\r\n");
  EXPECT_EQ(names(d.path()), (std::vector<std::string>{"OVD9.ini"}));  // nothing to back up

  // The game folder does not exist, so Save fails and does not create it.
  w = Save(d / "nope", with([](Settings& s) { s.Quality = "High"; }));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), "the game is not installed yet");
  EXPECT_FALSE(fs::exists(d / "nope"));
}

TEST(Save, AFolderNamedLikeTheFile) {
  TempDir d;
  // A folder at the file's name is an error other than a missing file, so all three calls fail,
  // name the path and create nothing.
  fs::create_directory(d / "OVD9.ini");
  auto s = Load(d.path());
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find(d / "OVD9.ini"), std::string::npos) << s.error().message();
  auto w = Save(d.path(), with([](Settings& x) { x.VSync = true; }));
  ASSERT_FALSE(w);
  EXPECT_NE(w.error().message().find(d / "OVD9.ini"), std::string::npos) << w.error().message();
  auto r = SetReShade(d.path(), true);
  ASSERT_FALSE(r);
  EXPECT_EQ(names(d.path()), (std::vector<std::string>{"OVD9.ini"}));
}

TEST(Save, BackupFailureLeavesTheFileAlone) {
  TempDir d;
  testutil::WriteFile(d / "OVD9.ini", "[Graphics]\nVSync=0\n");
  // The backup's place is taken by a folder: it "exists", so no backup is
  // needed and the save goes on.
  fs::create_directory(d / "OVD9.ini.bak");
  auto w = Save(d.path(), with([](Settings& s) { s.VSync = true; }));
  ASSERT_TRUE(w && *w);
  EXPECT_TRUE(fs::is_directory(d / "OVD9.ini.bak"));
  // A backup that cannot be written fails the save and changes nothing.
  fs::remove(d / "OVD9.ini.bak");
  // Root ignores folder permissions, so the part that needs a read-only folder runs only for other
  // users.
  if (::geteuid() != 0) {
    // In a read-only folder the backup cannot be written, so Save fails with the backup's prefix
    // before touching the file.
    fs::permissions(d.path(), fs::perms(0555));
    w = Save(d.path(), with([](Settings& s) { s.VSync = false; }));
    fs::permissions(d.path(), fs::perms(0755));
    ASSERT_FALSE(w);
    EXPECT_TRUE(w.error().message().starts_with("back up OVD9.ini: ")) << w.error().message();
    EXPECT_EQ(testutil::ReadFile(d / "OVD9.ini"), "[Graphics]\nVSync=1\n");
  }
  EXPECT_EQ(names(d.path()), (std::vector<std::string>{"OVD9.ini"}));
}

TEST(WriteAtomic, AFailingRenameLeavesNothingBehind) {
  TempDir d;
  // The target is a folder with something in it: the rename over it fails.
  testutil::WriteFile(d / "OVD9.ini/keep", "x");
  auto st = writeAtomic(d / "OVD9.ini", "new");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("rename"), std::string::npos) << st.error().message();
  // The failed rename leaves no temporary file beside the target.
  EXPECT_EQ(names(d.path()), (std::vector<std::string>{"OVD9.ini"}));
  EXPECT_EQ(testutil::ReadFile(d / "OVD9.ini/keep"), "x");

  // A read-only folder (root writes anyway).
  TempDir ro;
  testutil::WriteFile(ro / "OVD9.ini", "old");
  if (::geteuid() != 0) {
    fs::permissions(ro.path(), fs::perms(0555));
    st = writeAtomic(ro / "OVD9.ini", "new");
    fs::permissions(ro.path(), fs::perms(0755));
    ASSERT_FALSE(st);
    EXPECT_EQ(testutil::ReadFile(ro / "OVD9.ini"), "old");
    EXPECT_EQ(names(ro.path()), (std::vector<std::string>{"OVD9.ini"}));
  }
  // With the permissions restored, the same write succeeds and again leaves only the target.
  ASSERT_TRUE(writeAtomic(ro / "OVD9.ini", "new"));
  EXPECT_EQ(testutil::ReadFile(ro / "OVD9.ini"), "new");
  EXPECT_EQ(names(ro.path()), (std::vector<std::string>{"OVD9.ini"}));
}

TEST(WriteAtomic, ConcurrentWritersNeverMixTheirBytes) {
  TempDir d;
  const std::string a(256 * 1024, 'a'), b(256 * 1024, 'b');
  std::vector<std::jthread> writers;
  // Four threads write 20 times each, alternating between two contents of 256 KiB; the file must
  // always hold one of them whole.
  for (int w = 0; w < 4; w++) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 20; i++) ASSERT_TRUE(writeAtomic(d / "OVD9.ini", w % 2 ? a : b));
    });
  }
  // Clearing the jthreads joins them, so every write is done before the file is read.
  writers.clear();
  std::string got = testutil::ReadFile(d / "OVD9.ini");
  EXPECT_TRUE(got == a || got == b);
  EXPECT_EQ(names(d.path()), (std::vector<std::string>{"OVD9.ini"}));
}

TEST(SetReShade, Switching) {
  TempDir d;
  // Enabling with no file creates it with that one section.
  auto w = SetReShade(d.path(), true);
  ASSERT_TRUE(w && *w);
  EXPECT_EQ(testutil::ReadFile(d / "OVD9.ini"), "[ReShade]\r\nEnabled=1\r\n");
  w = SetReShade(d.path(), true);
  ASSERT_TRUE(w);
  EXPECT_FALSE(*w);
  // The first call made no backup, as there was no file; this call backs up the file as that first
  // call wrote it.
  w = SetReShade(d.path(), false);
  ASSERT_TRUE(w && *w);
  EXPECT_EQ(testutil::ReadFile(d / "OVD9.ini"), "[ReShade]\r\nEnabled=0\r\n");
  EXPECT_EQ(testutil::ReadFile(d / "OVD9.ini.bak"), "[ReShade]\r\nEnabled=1\r\n");

  // Disabling a file without the key writes nothing.
  TempDir e;
  testutil::WriteFile(e / "OVD9.ini", "[ReShade]\nOther=1\n");
  w = SetReShade(e.path(), false);
  ASSERT_TRUE(w);
  EXPECT_FALSE(*w);
  // Enabling appends the key after Other=1, in the file's LF style.
  w = SetReShade(e.path(), true);
  ASSERT_TRUE(w && *w);
  EXPECT_EQ(testutil::ReadFile(e / "OVD9.ini"), "[ReShade]\nOther=1\nEnabled=1\n");
}

TEST(Save, BigAndOddFiles) {
  TempDir d;
  // A line of several MiB, NUL bytes and a byte-order mark survive a change.
  std::string huge = "\xEF\xBB\xBF[Graphics]\r\nBlob=" + std::string(5 << 20, 'x') + std::string(3, '\0') +
                     "\r\nQuality=Off\r\n";
  testutil::WriteFile(d / "OVD9.ini", huge);
  // From the zero record only Quality differs, so the single change is Off to High on the last
  // line.
  auto w = Save(d.path(), with([](Settings& s) { s.Quality = "High"; }));
  ASSERT_TRUE(w && *w);
  std::string want = huge;
  want.replace(want.rfind("Off"), 3, "High");
  EXPECT_EQ(testutil::ReadFile(d / "OVD9.ini"), want);
  // A file of 0 bytes is backed up as such.
  TempDir e;
  testutil::WriteFile(e / "OVD9.ini", "");
  // An empty but existing file is backed up as 0 bytes. Its new content uses CR LF, since it has
  // no break.
  w = Save(e.path(), with([](Settings& s) { s.ReShade = true; }));
  ASSERT_TRUE(w && *w);
  EXPECT_EQ(testutil::ReadFile(e / "OVD9.ini.bak"), "");
  EXPECT_EQ(testutil::ReadFile(e / "OVD9.ini"), "[ReShade]\r\nEnabled=1\r\n");
}

// What was saved reads back as saved, and saving what was read changes no
// byte, for random files.
TEST(Save, PropertyOverRandomFiles) {
  static const std::vector<std::string> pieces = {
      "[Graphics]",   "[graphics]", "[UIScale]", "[ReShade]", "[Other]", "[",   "]",    "Quality",
      "VSync",        "FpsCounter", "Scale",     "Enabled",   "=",       " = ", " ",    "\r",
      "\n",           "\r\n",       "\r\n",      "\n",        "\n",      ";",   "#",    std::string(1, '\0'),
      "\xEF\xBB\xBF", "auto",       "1.0",       "1.25",      "125%",    "5",   "High", "ultra",
      "compact",      "2",          "1",         "0",         "on",      "\xFF"};
  std::mt19937 rng(7);
  std::uniform_int_distribution<size_t> len(0, 50), pick(0, pieces.size() - 1);
  // q picks a quality, or a bogus name for 4. scale gives 75 to 425 in steps of 25, so both ends
  // fall outside 100 to 400.
  std::uniform_int_distribution<int> coin(0, 1), q(0, 4), fps(0, 3), scale(0, 14);
  TempDir d;
  for (int i = 0; i < 400; i++) {
    std::string in;
    for (size_t n = len(rng); n > 0; n--) in += pieces[pick(rng)];
    // Removing the backup makes each iteration's first change create one.
    fs::remove(d / "OVD9.ini.bak");
    testutil::WriteFile(d / "OVD9.ini", in);
    auto cur = Load(d.path());
    ASSERT_TRUE(cur);
    auto w = Save(d.path(), *cur);
    ASSERT_TRUE(w) << w.error().message();
    EXPECT_FALSE(*w) << ::testing::PrintToString(in);
    ASSERT_EQ(testutil::ReadFile(d / "OVD9.ini"), in);

    Settings wanted;
    // The two q draws are separate: the first chooses the bogus name with chance 1 in 5, the
    // second the table entry.
    wanted.Quality = q(rng) == 4 ? "bogus" : Qualities()[q(rng) % 4].Value;
    wanted.VSync = coin(rng);
    wanted.FpsCounter = fps(rng);
    wanted.UIAuto = coin(rng);
    wanted.UIScale = 75 + 25 * scale(rng);
    wanted.ReShade = coin(rng);
    w = Save(d.path(), wanted);
    ASSERT_TRUE(w) << w.error().message();
    // Whatever was written, reading it back must give Saved of the file's settings and the wanted
    // ones.
    EXPECT_EQ(*Load(d.path()), Saved(*cur, wanted)) << ::testing::PrintToString(in);
    if (*w) {
      EXPECT_EQ(testutil::ReadFile(d / "OVD9.ini.bak"), in);
    }
    // A write leaves the file and its backup; no write leaves only the file.
    EXPECT_EQ(names(d.path()).size(), *w ? 2u : 1u);
  }
}

}  // namespace
}  // namespace orvane::ovd9
