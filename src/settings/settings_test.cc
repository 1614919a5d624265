#include "settings/settings.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testutil/testutil.h"

namespace orvane::settings {
namespace {

namespace fs = std::filesystem;

std::string record(const testutil::TempDir& d) { return d / "reslauncher/settings.ini"; }

int tempFiles(const std::string& dir) {
  int n = 0;
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with(".settings-")) ++n;
  return n;
}

TEST(Settings, LoadAndRewrite) {
  struct Case {
    const char* name;
    std::string text;
    std::string section;
    std::vector<std::string> order;
    std::string rewritten;
  };
  const Case cases[] = {
      {"windows line ends, comments, keys before the section",
       "LANG=en\r\n; a comment\r\n\r\n   ;indented comment\r\n[SETTINGS]\r\nCVERSION=811\r\nnot a key "
       "line\r\n",
       "SETTINGS",
       {"LANG", "CVERSION"},
       "[SETTINGS]\nLANG=en\nCVERSION=811\n"},
      {"last section counts, keys of all sections kept",
       "[First]\na=1\n[Second]\nb=2\n[Last]\nc=3",
       "Last",
       {"a", "b", "c"},
       "[Last]\na=1\nb=2\nc=3\n"},
      {"repeated key keeps first position and last value",
       "CVERSION=1\nX=y\nCVERSION=3\n",
       "SETTINGS",
       {"CVERSION", "X"},
       "[SETTINGS]\nCVERSION=3\nX=y\n"},
      {"blanks around key and value",
       "CVERSION   =   812 \n",
       "SETTINGS",
       {"CVERSION"},
       "[SETTINGS]\nCVERSION=812\n"},
      {"blanks inside the brackets", "[  Other \t]\nk=v\n", "Other", {"k"}, "[Other]\nk=v\n"},
      {"value keeps later equals signs",
       "URL = http://x/?a=b \n",
       "SETTINGS",
       {"URL"},
       "[SETTINGS]\nURL=http://x/?a=b\n"},
      {"empty value and empty key", "k=\n=v\n", "SETTINGS", {"k", ""}, "[SETTINGS]\nk=\n=v\n"},
      {"a lone bracket is no section", "[\nk=v\n", "SETTINGS", {"k"}, "[SETTINGS]\nk=v\n"},
      {"empty brackets name an empty section", "[]\nk=v\n", "", {"k"}, "[]\nk=v\n"},
      {"lines ended by carriage returns only stay one line",
       "a=1\rb=2\n",
       "SETTINGS",
       {"a"},
       "[SETTINGS]\na=1\rb=2\n"},
      {"empty file", "", "SETTINGS", {}, "[SETTINGS]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir d;
    testutil::WriteFile(record(d), c.text);
    auto f = Load(d.path());
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_EQ(f->section(), c.section);
    EXPECT_EQ(f->order(), c.order);
    ASSERT_TRUE(f->Save(d.path()));
    EXPECT_EQ(testutil::ReadFile(record(d)), c.rewritten);
    EXPECT_EQ(tempFiles(d / "reslauncher"), 0);
  }
}

TEST(Settings, ValuesAfterLoad) {
  testutil::TempDir d;
  testutil::WriteFile(record(d), "[SETTINGS]\nCVERSION  =  812 \nCVERSION=813\n");
  auto f = Load(d.path());
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Get("CVERSION"), "813");
  EXPECT_EQ(f->Get("cversion"), std::nullopt);
}

TEST(Settings, SetIntInFolderWithoutRecord) {
  testutil::TempDir d;
  const std::string game = d / "Vesk Orvane";
  auto f = Load(game);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->section(), "SETTINGS");
  EXPECT_TRUE(f->order().empty());
  f->SetInt("CVERSION", 812);
  ASSERT_TRUE(f->Save(game));
  EXPECT_EQ(testutil::ReadFile(game + "/reslauncher/settings.ini"), "[SETTINGS]\nCVERSION=812\n");
}

TEST(Settings, SetIntKeepsOtherKeysAndOrder) {
  testutil::TempDir d;
  testutil::WriteFile(record(d), "[Game]\nLANG=de\nCVERSION=811\nOTHER=x\n");
  auto f = Load(d.path());
  ASSERT_TRUE(f);
  f->SetInt("CVERSION", 0);
  f->SetInt("NEW", -12);
  ASSERT_TRUE(f->Save(d.path()));
  EXPECT_EQ(testutil::ReadFile(record(d)), "[Game]\nLANG=de\nCVERSION=0\nOTHER=x\nNEW=-12\n");
}

TEST(Settings, LineLimit) {
  testutil::TempDir d;
  // A line of exactly the limit is read.
  testutil::WriteFile(record(d), "A=1\nLONG=" + std::string(kMaxLine - 5, 'x') + "\r\nB=2\n");
  auto ok = Load(d.path());
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->order(), (std::vector<std::string>{"A", "LONG", "B"}));
  EXPECT_EQ(ok->Get("LONG")->size(), kMaxLine - 5);

  // One byte more is an error; the keys before it are kept.
  testutil::WriteFile(record(d), "A=1\nLONG=" + std::string(kMaxLine - 4, 'x') + "\nB=2\n");
  File partial;
  partial.SetInt("STALE", 1);
  auto bad = Load(d.path(), &partial);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find(record(d)), std::string::npos) << bad.error().message();
  EXPECT_EQ(partial.order(), (std::vector<std::string>{"A"}));
  EXPECT_EQ(partial.Get("A"), "1");

  // Also when the long line is the last one, without a line end.
  testutil::WriteFile(record(d), "A=1\n" + std::string(kMaxLine + 1, 'y'));
  EXPECT_FALSE(Load(d.path()));
}

TEST(Settings, OpenFailureIsAnError) {
  testutil::TempDir d;
  fs::create_directories(record(d));  // a folder where the file should be
  File partial;
  partial.SetInt("STALE", 1);
  auto f = Load(d.path(), &partial);
  ASSERT_FALSE(f);
  EXPECT_TRUE(partial.order().empty());
}

TEST(Settings, FailedSaveKeepsPreviousFile) {
  testutil::TempDir d;
  testutil::WriteFile(record(d), "[SETTINGS]\nCVERSION=811\n");
  auto f = Load(d.path());
  ASSERT_TRUE(f);
  f->SetInt("CVERSION", 812);
  // The game folder's "reslauncher" is a file: nothing can be written in it.
  testutil::TempDir other;
  testutil::WriteFile(other / "reslauncher", "not a folder");
  EXPECT_FALSE(f->Save(other.path()));
  EXPECT_EQ(testutil::ReadFile(other / "reslauncher"), "not a folder");
  // The rename over a folder fails: the old content stays, the temp goes.
  testutil::TempDir third;
  testutil::WriteFile(third / "reslauncher/settings.ini/keep", "x");
  EXPECT_FALSE(f->Save(third.path()));
  EXPECT_EQ(tempFiles(third / "reslauncher"), 0);
  EXPECT_EQ(testutil::ReadFile(record(d)), "[SETTINGS]\nCVERSION=811\n");
}

}  // namespace
}  // namespace orvane::settings
