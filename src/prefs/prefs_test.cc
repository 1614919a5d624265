/*
 * Tests the preferences module against a real launcher.json in a fresh settings folder per test.
 * The checks cover the exact bytes a change writes, lenient reading that falls back to defaults,
 * environment normalisation and dev detection, account ordering and case folding, the download
 * limit and the carry-over flag. Public calls go through Path() and the process-wide lock. The
 * internal seams (encode, decode, isDev, save, update with SaveOps) let a test inject read errors,
 * temp-file and rename failures and record sleeps instead of waiting. Each fixture restores the
 * environment variables it changed when it is destroyed.
 */
#include "prefs/prefs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "config/config.h"
#include "prefs/prefs_internal.h"
#include "testutil/testutil.h"

namespace orvane::prefs {
namespace {

namespace fs = std::filesystem;

// Every test gets its own settings folder through XDG_CONFIG_HOME.
class PrefsTest : public ::testing::Test {
 protected:
  // Members initialise in declaration order, so dir_ exists before cfg_ points XDG_CONFIG_HOME at
  // it; ORVANE_DEV is cleared so the caller's shell cannot turn on a development install.
  PrefsTest() : cfg_("XDG_CONFIG_HOME", dir_.path()), dev_("ORVANE_DEV", std::nullopt) {}

  // Must match the layout Path() builds under the settings folder;
  // PathUnderSettingsFolderElseBesideLauncher checks that they agree.
  std::string path() const { return dir_ / "VeskOrvane/launcher.json"; }
  std::string folder() const { return dir_ / "VeskOrvane"; }
  void store(std::string_view text) { testutil::WriteFile(path(), text); }
  std::string stored() const { return testutil::ReadFile(path()); }
  // Counts leftovers named "launcher.json.<something>"; the real file has no trailing dot, so it
  // never counts. Every save test expects 0, on success and on failure alike.
  int tempFiles() const {
    int n = 0;
    // The folder appears only with the first successful write, so a missing folder means no
    // leftovers.
    if (!fs::exists(folder())) return 0;
    for (auto& e : fs::directory_iterator(folder())) {
      if (e.path().filename().string().starts_with("launcher.json.")) ++n;
    }
    return n;
  }

  testutil::TempDir dir_;
  testutil::ScopedEnv cfg_;
  testutil::ScopedEnv dev_;
};

TEST_F(PrefsTest, PathUnderSettingsFolderElseBesideLauncher) {
  EXPECT_EQ(Path(), path());
  // With neither XDG_CONFIG_HOME nor HOME set there is no settings folder, so the file moves
  // beside the launcher.
  testutil::ScopedEnv noCfg("XDG_CONFIG_HOME", std::nullopt);
  testutil::ScopedEnv noHome("HOME", std::nullopt);
  EXPECT_EQ(Path(), (fs::path(config::ExeDir()) / "launcher.json").string());
}

TEST_F(PrefsTest, FirstChangeWritesExactLayout) {
  // With no file, Load gives the defaults and creates nothing.
  EXPECT_EQ(Load(), Prefs{});
  EXPECT_EQ(Load().Environment, config::kProduction);
  EXPECT_FALSE(fs::exists(path()));

  // The flag is stored inverted: turning multiple clients off writes singleClient true. This first
  // file also gets migrated true, because a brand-new file has no older credentials to carry over.
  ASSERT_TRUE(SetMultiClient(false));
  EXPECT_EQ(stored(),
            "{\n"
            "  \"environment\": \"production\",\n"
            "  \"migrated\": true,\n"
            "  \"singleClient\": true\n"
            "}\n");
  struct stat st;
  ASSERT_EQ(stat(path().c_str(), &st), 0);
  // The new file's permission bits are expected to be 0644.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(tempFiles(), 0);

  // False values are left out of the file, so switching back removes singleClient while migrated
  // stays.
  ASSERT_TRUE(SetMultiClient(true));
  EXPECT_EQ(stored(), "{\n  \"environment\": \"production\",\n  \"migrated\": true\n}\n");
}

// Top-level keys come in a fixed order (environment, remembered, migrated, singleClient, accounts,
// optional, then downloadLimit). Map keys follow std::map byte order, so "Alpha" sorts before
// "beta" and the multi-byte key sorts last.
TEST_F(PrefsTest, FullRecordLayout) {
  Prefs p;
  p.Environment = "staging";
  p.Remembered = {{"staging", true}, {"dev", true}};
  p.Migrated = true;
  p.SingleClient = true;
  // An empty account list is still written by encode as []; ForgetAccount, by contrast, drops an
  // environment whose list becomes empty.
  p.Accounts = {{"staging", {"Zed", "a\"b\\c"}}, {"production", {"Alice", "bob"}}, {"dev", {}}};
  p.Optional = {{"zeta", true}, {"Alpha", true}, {"beta", true}, {"\xc3\xa9t\xc3\xa9", true}};
  const std::string want =
      "{\n"
      "  \"environment\": \"staging\",\n"
      "  \"remembered\": {\n"
      "    \"dev\": true,\n"
      "    \"staging\": true\n"
      "  },\n"
      "  \"migrated\": true,\n"
      "  \"singleClient\": true,\n"
      "  \"accounts\": {\n"
      "    \"dev\": [],\n"
      "    \"production\": [\n"
      "      \"Alice\",\n"
      "      \"bob\"\n"
      "    ],\n"
      "    \"staging\": [\n"
      "      \"Zed\",\n"
      "      \"a\\\"b\\\\c\"\n"
      "    ]\n"
      "  },\n"
      "  \"optional\": {\n"
      "    \"Alpha\": true,\n"
      "    \"beta\": true,\n"
      "    \"zeta\": true,\n"
      "    \"\xc3\xa9t\xc3\xa9\": true\n"
      "  }\n"
      "}\n";
  EXPECT_EQ(encode(p), want);
  // The layout decodes back to the same record, so encode and decode are inverse on valid input.
  EXPECT_EQ(decode(want), p);

  // An invalid environment is written as production; an invalid byte does not
  // stop the write.
  Prefs q;
  // Environment values are case-sensitive ("Staging" is not staging), unlike key names, which
  // decode matches in any case.
  q.Environment = "Staging";
  q.Accounts = {{"production", {"x\xff"}}};
  EXPECT_EQ(encode(q),
            "{\n  \"environment\": \"production\",\n  \"accounts\": {\n    \"production\": [\n"
            "      \"x\xef\xbf\xbd\"\n    ]\n  }\n}\n");
}

// Decoding is all or nothing: one value of the wrong kind, or an environment that is not exactly a
// known lower-case name, makes the whole record the defaults. For example, migrated true is lost
// next to "environment": 5. Unknown keys are skipped. "dev" is accepted here whatever the install;
// only EffectiveEnvironment checks for a development install.
TEST_F(PrefsTest, LenientReading) {
  Prefs full;
  full.Environment = "staging";
  full.Remembered = {{"staging", true}};
  full.Migrated = true;
  full.SingleClient = true;
  full.Accounts = {{"staging", {"a", "b"}}};
  full.Optional = {{"hd", true}};
  Prefs staging;
  staging.Environment = "staging";
  Prefs keysAnyCase;
  keysAnyCase.Environment = "dev";
  keysAnyCase.SingleClient = true;

  struct Case {
    const char* name;
    std::string text;
    Prefs want;
  };
  const Case cases[] = {
      {"empty file", "", Prefs{}},
      {"garbage", "not json {", Prefs{}},
      {"truncated", "{\"environment\": \"staging\", \"migr", Prefs{}},
      {"array", "[{\"environment\": \"staging\"}]", Prefs{}},
      {"string", "\"staging\"", Prefs{}},
      {"null", "null", Prefs{}},
      {"environment of wrong kind", "{\"environment\": 5, \"migrated\": true}", Prefs{}},
      {"flag of wrong kind", "{\"environment\": \"staging\", \"migrated\": \"yes\"}", Prefs{}},
      {"list of wrong kind", "{\"environment\": \"staging\", \"accounts\": {\"staging\": \"bob\"}}", Prefs{}},
      {"map of wrong kind", "{\"environment\": \"staging\", \"optional\": [\"hd\"]}", Prefs{}},
      {"map value of wrong kind", "{\"environment\": \"staging\", \"remembered\": {\"staging\": 1}}",
       Prefs{}},
      {"capitalised environment", "{\"environment\": \"Staging\"}", Prefs{}},
      {"unknown environment", "{\"environment\": \"test\"}", Prefs{}},
      {"missing environment", "{\"migrated\": false}", Prefs{}},
      {"unknown keys ignored", "{\"environment\": \"staging\", \"theme\": {\"x\": [1, 2]}, \"v\": 3}",
       staging},
      {"keys in another case", "{\"Environment\": \"dev\", \"SINGLECLIENT\": true}", keysAnyCase},
      {"everything",
       "{\"environment\":\"staging\",\"remembered\":{\"staging\":true},\"migrated\":true,\"singleClient\":"
       "true,"
       "\"accounts\":{\"staging\":[\"a\",\"b\"]},\"optional\":{\"hd\":true}}",
       full},
  };
  // Each case overwrites the same file; with no cache, every Load sees the new text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store(c.text);
    EXPECT_EQ(Load(), c.want);
  }
}

TEST_F(PrefsTest, CorruptFileIsReplacedByDefaultsPlusChange) {
  // The file exists but is not an object, so the change starts from defaults and adds only the
  // pack; migrated stays false because this is not a first file.
  store("[1, 2, 3]");
  ASSERT_TRUE(SetPackEnabled("hd", true));
  // The file existed, so this is not a first file: no carry-over mark.
  EXPECT_EQ(stored(), "{\n  \"environment\": \"production\",\n  \"optional\": {\n    \"hd\": true\n  }\n}\n");
}

TEST_F(PrefsTest, EnvironmentIsNormalisedAndDevNeedsDevInstall) {
  // An unknown environment is stored as production rather than refused.
  ASSERT_TRUE(SetEnvironment("bogus"));
  EXPECT_EQ(Load().Environment, config::kProduction);
  ASSERT_TRUE(SetEnvironment("staging"));
  EXPECT_EQ(EffectiveEnvironment(), config::kStaging);
  // "dev" is stored as given, but EffectiveEnvironment answers dev only on a development install.
  ASSERT_TRUE(SetEnvironment("dev"));
  EXPECT_EQ(Load().Environment, config::kDev);
  {
    testutil::ScopedEnv dev("ORVANE_DEV", "1");
    EXPECT_EQ(EffectiveEnvironment(), config::kDev);
  }
  // A marker beside the test program would make every case below a dev install, so the rest cannot
  // be checked.
  if (fs::exists(fs::path(config::ExeDir()) / ".orvane-dev"))
    GTEST_SKIP() << "marker beside the test program";
  EXPECT_EQ(EffectiveEnvironment(), config::kProduction);
  // "yes" is not a true boolean text, so the stored dev still falls back to production.
  testutil::ScopedEnv yes("ORVANE_DEV", "yes");
  EXPECT_EQ(EffectiveEnvironment(), config::kProduction);
}

TEST_F(PrefsTest, DevInstallFromVariableOrMarker) {
  testutil::TempDir exe;
  struct Case {
    const char* value;
    bool want;
  };
  // Only 1, t, T, TRUE, true and True count; mixed case such as "tRUE", a leading blank, "yes" and
  // empty are false.
  const Case cases[] = {{"1", true},      {"t", true},     {"T", true},    {"TRUE", true},
                        {"true", true},   {"True", true},  {"yes", false}, {"0", false},
                        {"false", false}, {"tRUE", false}, {" 1", false},  {"", false}};
  for (const Case& c : cases) {
    testutil::ScopedEnv dev("ORVANE_DEV", c.value);
    EXPECT_EQ(isDev(exe.path()), c.want) << c.value;
  }
  // With the variable false, only the marker can decide; it counts both as a file and as a folder.
  testutil::ScopedEnv yes("ORVANE_DEV", "yes");
  testutil::WriteFile(exe / ".orvane-dev", "");
  EXPECT_TRUE(isDev(exe.path()));
  fs::remove(exe / ".orvane-dev");
  fs::create_directory(exe / ".orvane-dev");
  EXPECT_TRUE(isDev(exe.path()));
}

TEST_F(PrefsTest, RememberAccountPutsNameFirst) {
  store(
      "{\"environment\": \"production\", \"migrated\": true, \"accounts\": {\"production\": [\"bob\", "
      "\"alice\"],"
      " \"staging\": [\"alice\"]}}");
  // The trimmed "Alice" replaces the stored "alice" and moves to the front, so the newest spelling
  // wins; staging's list is separate and untouched.
  ASSERT_TRUE(RememberAccount("production", "  Alice \t"));
  EXPECT_EQ(Accounts("production"), (std::vector<std::string>{"Alice", "bob"}));
  EXPECT_EQ(Accounts("staging"), (std::vector<std::string>{"alice"}));
  // Re-remembering an existing account only reorders it: ["bob", "Alice"].
  ASSERT_TRUE(RememberAccount("production", "bob"));
  EXPECT_EQ(Accounts("production"), (std::vector<std::string>{"bob", "Alice"}));
  // An invalid environment means production.
  ASSERT_TRUE(RememberAccount("Production", "carol"));
  EXPECT_EQ(Accounts("production"), (std::vector<std::string>{"carol", "bob", "Alice"}));
  EXPECT_EQ(Accounts("nonsense"), Accounts("production"));
  EXPECT_TRUE(Accounts("dev").empty());
}

TEST_F(PrefsTest, SameAccountFoldsUnicodeCase) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Each pair is compared after trimming and Unicode case folding; "" and "  " are the same
  // because both trim to empty.
  const Case cases[] = {
      {"Alice", " alice ", true},
      {"\xc3\x89LODIE", "\xc3\xa9lodie", true},                                        // ÉLODIE / élodie
      {"\xd0\x9f\xd0\xb5\xd1\x82\xd1\x8f", "\xd0\xbf\xd0\x95\xd0\xa2\xd0\xaf", true},  // Петя / пЕТЯ
      {"\xc5\xbf"
       "am",
       "SAM", true},  // long s
      {"\xe2\x84\xaa"
       "ai",
       "kai", true},  // Kelvin sign
      {"alice", "alicia", false},
      {"al ice", "alice", false},
      {"", "  ", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sameAccount(c.a, c.b), c.same) << c.a << " / " << c.b;
  }

  store("{\"environment\": \"production\", \"accounts\": {\"production\": [\"\xc3\x89LODIE\", \"bob\"]}}");
  // The folded match drops the stored upper-case spelling and puts the new one first, keeping
  // "bob" after it.
  ASSERT_TRUE(RememberAccount("production", "\xc3\xa9lodie"));
  EXPECT_EQ(Accounts("production"), (std::vector<std::string>{"\xc3\xa9lodie", "bob"}));
}

TEST_F(PrefsTest, BlankNameWritesNothing) {
  // A blank name returns success before anything is written, so not even a first file is created.
  ASSERT_TRUE(RememberAccount("production", " \t "));
  EXPECT_FALSE(fs::exists(path()));
  const std::string before = "{\"environment\":\"staging\",\"accounts\":{\"staging\":[\"x\"]}}";
  store(before);
  // An existing file stays byte-identical rather than being rewritten in the canonical layout that
  // any real change would produce.
  ASSERT_TRUE(RememberAccount("staging", ""));
  EXPECT_EQ(stored(), before);
}

TEST_F(PrefsTest, ForgetAccount) {
  store(
      "{\"environment\": \"production\", \"migrated\": true, \"accounts\": {\"production\": [\"Alice\"],"
      " \"staging\": [\"bob\", \"Carol\", \"carol \"]}}");
  // The match ignores case and surrounding blanks; production's list becomes empty, so its key
  // disappears and the compact input is rewritten in canonical layout.
  ASSERT_TRUE(ForgetAccount("production", " ALICE"));
  EXPECT_EQ(stored(),
            "{\n  \"environment\": \"production\",\n  \"migrated\": true,\n  \"accounts\": {\n"
            "    \"staging\": [\n      \"bob\",\n      \"Carol\",\n      \"carol \"\n    ]\n  }\n}\n");
  // Both "Carol" and "carol " fold to the same account and are removed together.
  ASSERT_TRUE(ForgetAccount("staging", "carol"));
  EXPECT_EQ(Accounts("staging"), (std::vector<std::string>{"bob"}));
  // Forgetting an unknown name succeeds and changes nothing.
  ASSERT_TRUE(ForgetAccount("staging", "nobody"));
  EXPECT_EQ(Accounts("staging"), (std::vector<std::string>{"bob"}));
  ASSERT_TRUE(ForgetAccount("staging", "Bob"));
  // Removing the last account drops the whole accounts key.
  EXPECT_EQ(stored(), "{\n  \"environment\": \"production\",\n  \"migrated\": true\n}\n");
}

TEST_F(PrefsTest, OptionalPacks) {
  ASSERT_TRUE(SetPackEnabled("hd-textures", true));
  ASSERT_TRUE(SetPackEnabled("music", true));
  EXPECT_TRUE(PackEnabled("hd-textures"));
  EXPECT_TRUE(PackEnabled("music"));
  EXPECT_FALSE(PackEnabled("voices"));
  // Switching off erases the entry rather than storing false, so only switched-on packs remain in
  // Optional.
  ASSERT_TRUE(SetPackEnabled("hd-textures", false));
  EXPECT_FALSE(PackEnabled("hd-textures"));
  EXPECT_EQ(Load().Optional, (std::map<std::string, bool>{{"music", true}}));
  // Switching off a pack that was never on succeeds.
  ASSERT_TRUE(SetPackEnabled("voices", false));  // was never on
  ASSERT_TRUE(SetPackEnabled("music", false));
  EXPECT_EQ(stored(), "{\n  \"environment\": \"production\",\n  \"migrated\": true\n}\n");
  // A pack stored as switched off reads as off.
  store("{\"optional\": {\"music\": false}}");
  EXPECT_FALSE(PackEnabled("music"));
}

TEST_F(PrefsTest, DownloadLimitIsAnOptionalKeyKeptByOtherChanges) {
  EXPECT_EQ(DownloadLimit(), 0);
  ASSERT_TRUE(SetDownloadLimit(5000000));
  EXPECT_EQ(DownloadLimit(), 5000000);
  // The key comes after the others; SetDownloadLimit also marks this first file as migrated.
  EXPECT_EQ(stored(), "{\n  \"environment\": \"production\",\n  \"migrated\": true,\n  \"downloadLimit\": 5000000\n}\n");
  // Other settings written afterwards keep it.
  ASSERT_TRUE(SetPackEnabled("music", true));
  ASSERT_TRUE(SetEnvironment(config::kStaging));
  EXPECT_EQ(DownloadLimit(), 5000000);
  // A negative limit is refused and nothing changes.
  auto st = SetDownloadLimit(-1);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "invalid download limit -1: it cannot be negative");
  EXPECT_EQ(DownloadLimit(), 5000000);
  // 0 removes the key: the file is what a launcher without the key writes.
  ASSERT_TRUE(SetDownloadLimit(0));
  EXPECT_EQ(stored().find("downloadLimit"), std::string::npos);
  // A value this launcher cannot use costs no other choice.
  for (const char* bad : {"\"5M\"", "-3", "1.5", "null", "[1]"}) {
    store(std::string("{\"environment\": \"staging\", \"optional\": {\"hd\": true}, \"downloadLimit\": ") + bad + "}");
    EXPECT_EQ(DownloadLimit(), 0) << bad;
    EXPECT_TRUE(PackEnabled("hd")) << bad;
    EXPECT_EQ(Load().Environment, config::kStaging) << bad;
  }
}

TEST_F(PrefsTest, SavedCredentialsAndCarryOver) {
  // No file: nothing saved, nothing to carry over.
  EXPECT_FALSE(HasSavedCreds("production"));
  // A file of an older launcher (no "migrated"): old credentials may exist.
  store("{\"environment\": \"staging\"}");
  // A file without migrated may come from an older launcher, so every environment may hold old
  // credentials.
  EXPECT_TRUE(HasSavedCreds("production"));
  EXPECT_TRUE(HasSavedCreds("dev"));
  // A change keeps the file's own carry-over state (only a first file is marked).
  ASSERT_TRUE(SetEnvironment("production"));
  EXPECT_EQ(stored(), "{\n  \"environment\": \"production\"\n}\n");

  // MarkMigrated sets migrated and records found for that environment only; with false, nothing
  // counts as saved anywhere.
  ASSERT_TRUE(MarkMigrated("staging", false));
  EXPECT_FALSE(HasSavedCreds("production"));
  EXPECT_FALSE(HasSavedCreds("staging"));
  // found true sets remembered for dev alone, so production stays false.
  ASSERT_TRUE(MarkMigrated("dev", true));
  EXPECT_TRUE(HasSavedCreds("dev"));
  EXPECT_FALSE(HasSavedCreds("production"));

  // An invalid environment name means production, so the saved flag lands under production.
  ASSERT_TRUE(SetSavedCreds("Staging", true));  // means production
  EXPECT_TRUE(HasSavedCreds("production"));
  EXPECT_EQ(Load().Remembered, (std::map<std::string, bool>{{"dev", true}, {"production", true}}));
  ASSERT_TRUE(SetSavedCreds("production", false));
  ASSERT_TRUE(SetSavedCreds("dev", false));
  EXPECT_FALSE(HasSavedCreds("dev"));
  // Flags set false are erased, so the file returns to environment and migrated only.
  EXPECT_EQ(stored(), "{\n  \"environment\": \"production\",\n  \"migrated\": true\n}\n");
}

TEST_F(PrefsTest, SetSavedCredsMarksMigrated) {
  store("{\"environment\": \"production\"}");
  // SetSavedCreds also sets migrated, so the older format no longer counts as possibly holding
  // credentials.
  ASSERT_TRUE(SetSavedCreds("staging", false));
  EXPECT_TRUE(Load().Migrated);
  EXPECT_FALSE(HasSavedCreds("production"));
}

TEST_F(PrefsTest, ConcurrentChangesKeepEachOther) {
  std::vector<std::jthread> workers;
  // 6 threads × 8 iterations give 48 distinct accounts and 48 packs. A lost read-change-write
  // would show as a smaller count; the process-wide lock is what keeps them all.
  for (int t = 0; t < 6; ++t) {
    workers.emplace_back([t] {
      for (int i = 0; i < 8; ++i) {
        const std::string n = std::to_string(t) + "-" + std::to_string(i);
        // ASSERT_TRUE in a lambda returns only from the lambda; the failure is still recorded.
        ASSERT_TRUE(RememberAccount("staging", "acct" + n));
        ASSERT_TRUE(SetPackEnabled("pack" + n, true));
      }
    });
  }
  // Destroying each jthread joins it, so every change is done before counting.
  workers.clear();
  EXPECT_EQ(Accounts("staging").size(), 48u);
  EXPECT_EQ(Load().Optional.size(), 48u);
  EXPECT_EQ(tempFiles(), 0);
}

TEST_F(PrefsTest, UnwritableFolderGivesAnError) {
  // The settings folder lies below a regular file: no user, root included, can
  // create it.
  testutil::WriteFile(dir_ / "blocked", "x");
  // The settings folder would lie below a regular file, so creating it fails for any user.
  testutil::ScopedEnv cfg("XDG_CONFIG_HOME", dir_ / "blocked");
  auto st = SetMultiClient(false);
  ASSERT_FALSE(st);
  // The error names the step and the entry in the way.
  EXPECT_TRUE(st.error().message().starts_with("mkdir " + (dir_ / "blocked"))) << st.error().message();
  // The questions still answer with defaults, and RememberAccount fails the same way.
  EXPECT_EQ(Load(), Prefs{});
  EXPECT_FALSE(HasSavedCreds("production"));
  EXPECT_FALSE(RememberAccount("production", "bob"));
}

TEST_F(PrefsTest, RenameRetriesThenSucceeds) {
  std::vector<int> waits;
  int calls = 0;
  SaveOps ops;
  ops.sleep = [&](std::chrono::milliseconds d) { waits.push_back(static_cast<int>(d.count())); };
  // The first two renames fail, and the third does the real commit.
  ops.rename = [&](TempFile& t, const std::string& target) -> Status {
    if (++calls <= 2) return Fail("rename: sharing violation");
    return t.Commit(target);
  };
  Prefs p;
  p.SingleClient = true;
  ASSERT_TRUE(save(path(), p, ops));
  EXPECT_EQ(calls, 3);
  // The wait grows by 20 ms per failed attempt; the recorded sleeps replace real waiting.
  EXPECT_EQ(waits, (std::vector<int>{20, 40}));
  EXPECT_EQ(stored(),
            "{\n  \"environment\": \"production\",\n  \"migrated\": true,\n  \"singleClient\": true\n}\n");
  EXPECT_EQ(tempFiles(), 0);
}

TEST_F(PrefsTest, RenameFailingFiveTimesLeavesTheOldFile) {
  const std::string before =
      "{\"environment\": \"staging\", \"migrated\": true, \"accounts\": {\"staging\": [\"a-long-name\"]}}";
  store(before);
  std::vector<int> waits;
  std::vector<std::string> temps;
  SaveOps ops;
  ops.sleep = [&](std::chrono::milliseconds d) { waits.push_back(static_cast<int>(d.count())); };
  ops.rename = [&](TempFile& t, const std::string&) -> Status {
    temps.push_back(t.path());
    // The temporary file is complete before any rename is tried.
    EXPECT_EQ(testutil::ReadFile(t.path()), "{\n  \"environment\": \"dev\",\n  \"migrated\": true\n}\n");
    return Fail("rename: access denied");
  };
  Prefs p;
  p.Environment = "dev";
  p.Migrated = true;
  auto st = save(path(), p, ops);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "rename: access denied");
  // Five attempts with four waits between them; the returned error is the last rename's.
  EXPECT_EQ(waits, (std::vector<int>{20, 40, 60, 80}));
  ASSERT_EQ(temps.size(), 5u);
  EXPECT_TRUE(fs::path(temps[0]).filename().string().starts_with("launcher.json."));
  EXPECT_TRUE(temps[0].ends_with(".tmp"));
  // The temporary file lies beside the target, so the rename stays on one file system.
  EXPECT_EQ(fs::path(temps[0]).parent_path(), fs::path(folder()));
  // Never written over directly: the old file is whole.
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(tempFiles(), 0);
}

TEST_F(PrefsTest, NoTempFileWritesNothing) {
  const std::string before = "{\"environment\": \"staging\", \"singleClient\": true}";
  SaveOps ops;
  // Without a temporary file there is no rename to retry, so sleep must never run.
  ops.sleep = [](std::chrono::milliseconds) { FAIL() << "no rename to retry"; };
  ops.createTemp = [](const std::string&, std::string_view) -> Result<TempFile> { return Fail("no space"); };
  // Neither a first file nor a replacement is written straight.
  auto st = save(path(), Prefs{}, ops);
  ASSERT_FALSE(st);
  // The createTemp error is returned as it stands, with no fallback to writing the target
  // directly.
  EXPECT_EQ(st.error().message(), "no space");
  EXPECT_FALSE(fs::exists(path()));
  store(before);
  ASSERT_FALSE(save(path(), Prefs{}, ops));
  EXPECT_EQ(stored(), before);
}

TEST_F(PrefsTest, RenameOverAFolderFails) {
  // launcher.json is a folder with content: no rename can replace it.
  testutil::WriteFile(path() + "/inside", "x");
  SaveOps ops;
  int sleeps = 0;
  ops.sleep = [&](std::chrono::milliseconds) { ++sleeps; };
  auto st = save(path(), Prefs{}, ops);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find(path()), std::string::npos) << st.error().message();
  // Five attempts give four sleeps; the final error names the target path.
  EXPECT_EQ(sleeps, 4);
  EXPECT_EQ(tempFiles(), 0);
  EXPECT_EQ(testutil::ReadFile(path() + "/inside"), "x");
}

// Every change, run against a file it cannot read.
const std::vector<std::pair<const char*, std::function<Status()>>>& everyChange() {
  // Each entry pairs a change with its name for failure messages; the list is built once per
  // process.
  static const std::vector<std::pair<const char*, std::function<Status()>>> changes = {
      {"SetEnvironment", [] { return SetEnvironment("staging"); }},
      {"SetMultiClient", [] { return SetMultiClient(false); }},
      {"SetPackEnabled", [] { return SetPackEnabled("hd", true); }},
      {"RememberAccount", [] { return RememberAccount("production", "carol"); }},
      {"ForgetAccount", [] { return ForgetAccount("staging", "a"); }},
      {"SetSavedCreds", [] { return SetSavedCreds("staging", false); }},
      {"MarkMigrated", [] { return MarkMigrated("dev", true); }},
  };
  return changes;
}

TEST_F(PrefsTest, UnreadableFileFailsEveryChangeAndStays) {
  // Entries at launcher.json that exist and really fail to read here (as
  // root too): a folder (EISDIR), a link loop (ELOOP), a link to a file that
  // gives an I/O error at offset 0 (EIO).
  struct Case {
    const char* name;
    std::string link;  // the link's target; empty: a folder
    const char* errorHas;
  };
  const Case cases[] = {
      {"folder", "", "is a directory"},
      {"link loop", "launcher.json", "too many levels of symbolic links"},
      {"I/O error", "/proc/self/mem", "input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case rebuilds the folder so an earlier case's entry cannot remain.
    fs::remove_all(folder());
    fs::create_directories(folder());
    if (c.link.empty()) {
      testutil::WriteFile(path() + "/inside", "x");
    } else {
      // In the loop case the link points at itself; in the I/O case reading it fails at offset 0.
      fs::create_symlink(c.link, path());
    }
    // Questions answer with the defaults.
    EXPECT_EQ(Load(), Prefs{});
    // Each change must fail with an error naming the path and the system's reason, and must not
    // write a temporary file.
    for (const auto& [name, change] : everyChange()) {
      auto st = change();
      ASSERT_FALSE(st) << name;
      const std::string msg = st.error().message();
      EXPECT_NE(msg.find(path()), std::string::npos) << name << ": " << msg;
      EXPECT_NE(msg.find(c.errorHas), std::string::npos) << name << ": " << msg;
    }
    EXPECT_EQ(tempFiles(), 0);
    // The folder's content or the link itself is still exactly as created.
    if (c.link.empty()) {
      EXPECT_EQ(testutil::ReadFile(path() + "/inside"), "x");
    } else {
      EXPECT_EQ(fs::read_symlink(path()), fs::path(c.link));
    }
  }
}

TEST_F(PrefsTest, ReadErrorLeavesThePlayersFileByteIdentical) {
  const std::string before =
      "{\n  \"environment\": \"staging\",\n  \"remembered\": {\"staging\": true},\n  \"migrated\": true,\n"
      "  \"accounts\": {\"staging\": [\"Alice\", \"bob\"]},\n  \"optional\": {\"hd\": true}\n}\n";
  store(before);
  SaveOps ops;
  // EIO is a real read failure, not a missing file, so update must stop before createTemp.
  ops.read = [](const std::string& p) -> Result<std::string> { return Fail(PathError("read", p, EIO)); };
  ops.createTemp = [](const std::string&, std::string_view) -> Result<TempFile> {
    ADD_FAILURE() << "nothing may be written";
    return Fail("no");
  };
  const auto single = [](Prefs& p) { p.SingleClient = true; };
  auto st = update(path(), single, ops);
  ASSERT_FALSE(st);
  // The message is the PathError text unchanged: step, path, then the system's reason.
  EXPECT_EQ(st.error().message(), "read " + path() + ": input/output error");
  EXPECT_EQ(stored(), before);
  // A missing file is no read error: the change makes the first file.
  fs::remove(path());
  // Restoring the defaults brings back the real createTemp, which would otherwise fail this case
  // too.
  ops = SaveOps{};
  // ENOENT counts as no file, so the change creates a first file marked migrated.
  ops.read = [](const std::string& p) -> Result<std::string> { return Fail(PathError("open", p, ENOENT)); };
  ASSERT_TRUE(update(path(), single, ops));
  EXPECT_EQ(stored(),
            "{\n  \"environment\": \"production\",\n  \"migrated\": true,\n  \"singleClient\": true\n}\n");
}

}  // namespace
}  // namespace orvane::prefs
