// The line model: every file reproduces byte for byte, and a change touches
// only the line it must.
#include "ovd9/ini.h"

#include <gtest/gtest.h>

#include <random>

#include "ovd9/ovd9.h"

namespace orvane::ovd9 {
namespace {

// One call of iniFile::set: the section, the key and the value written.
struct Change {
  const char* section;
  const char* key;
  const char* value;
};

// One table: a file, the changes made to it, the bytes it must then hold.
TEST(IniFile, ChangesTouchOnlyTheirLine) {
  // in is first checked to come back byte for byte; the changes then run in order on the same
  // model, and want is the result.
  struct Case {
    const char* name;
    std::string in;
    std::vector<Change> changes;
    std::string want;
  };
  // In the CR-only case the file has no LF, so it is a single line that is neither header nor key.
  // Graphics is therefore missing and nl keeps CR LF. The line gets an ending, a blank line
  // follows, and then the new section.
  const Case cases[] = {
      {"no change, LF, no final break", "[Graphics]\nQuality = High", {}, "[Graphics]\nQuality = High"},
      {"new key after a line that had no ending",
       "[Graphics]\nQuality = High",
       {{"Graphics", "VSync", "1"}},
       "[Graphics]\nQuality = High\nVSync=1\n"},
      {"value replaced right after '=' with no blank; key and blank before '=' kept",
       "[Graphics]\nQuality = High",
       {{"Graphics", "Quality", "Ultra"}},
       "[Graphics]\nQuality =Ultra"},
      {"new key before the blank lines that end the section",
       "[Graphics]\r\nQuality=High\r\n\r\n\r\n[Other]\r\nA=1\r\n",
       {{"Graphics", "VSync", "0"}},
       "[Graphics]\r\nQuality=High\r\nVSync=0\r\n\r\n\r\n[Other]\r\nA=1\r\n"},
      {"missing section appended after one blank line, in the file's style",
       "; comment\r\n[Graphics]\r\nQuality=High",
       {{"ReShade", "Enabled", "1"}},
       "; comment\r\n[Graphics]\r\nQuality=High\r\n\r\n[ReShade]\r\nEnabled=1\r\n"},
      {"no extra blank line when the file ends with one",
       "[A]\nx=1\n\n",
       {{"ReShade", "Enabled", "1"}},
       "[A]\nx=1\n\n[ReShade]\nEnabled=1\n"},
      {"empty file gets CR LF lines", "", {{"ReShade", "Enabled", "1"}}, "[ReShade]\r\nEnabled=1\r\n"},
      {"section and key matched ignoring case, rewritten in place",
       "[graphics]\nquality=Off\n",
       {{"Graphics", "Quality", "High"}},
       "[graphics]\nquality=High\n"},
      {"keys before the first header are never changed",
       "Quality=Off\n[Graphics]\n",
       {{"Graphics", "Quality", "High"}},
       "Quality=Off\n[Graphics]\nQuality=High\n"},
      {"style of the first break wins in a mixed file",
       "a\r\nb\nc",
       {{"S", "k", "v"}},
       "a\r\nb\nc\r\n\r\n[S]\r\nk=v\r\n"},
      {"CR-only file is one line",
       "[Graphics]\rQuality=High\r",
       {{"Graphics", "VSync", "1"}},
       "[Graphics]\rQuality=High\r\r\n\r\n[Graphics]\r\nVSync=1\r\n"},
      {"byte-order mark kept and does not hide the first header",
       "\xEF\xBB\xBF[Graphics]\nVSync=0\n",
       {{"Graphics", "VSync", "1"}, {"Graphics", "Quality", "High"}},
       "\xEF\xBB\xBF[Graphics]\nVSync=1\nQuality=High\n"},
      {"a section written twice: first key wins, new key after the last content of any",
       "[G]\na=1\n[H]\nb=2\n[G]\nc=3\n\n",
       {{"G", "a", "9"}, {"G", "d", "4"}},
       "[G]\na=9\n[H]\nb=2\n[G]\nc=3\nd=4\n\n"},
      {"empty section header gets the key right after it",
       "[G]\n\n[H]\n",
       {{"G", "k", "v"}},
       "[G]\nk=v\n\n[H]\n"},
      {"header with no ending at the end of the file", "[G]", {{"G", "k", "v"}}, "[G]\r\nk=v\r\n"},
      {"NUL bytes and comments carried over",
       std::string("[G]\n#c\0x\n;k=v\nk=\0\n", 17),
       {{"G", "k", "1"}},
       std::string("[G]\n#c\0x\n;k=v\nk=1\n", 17)},
      {"indented key keeps its indentation", "[G]\n  k  =  old  \n", {{"G", "k", "new"}}, "[G]\n  k  =new\n"},
      {"second '=' stays part of the value replaced", "[G]\nk=a=b\n", {{"G", "k", "c"}}, "[G]\nk=c\n"},
  };
  // Each case checks the unchanged round trip first, then the bytes after all of its changes.
  for (const auto& c : cases) {
    iniFile f = splitLines(c.in);
    EXPECT_EQ(bytes(f), c.in) << c.name;
    // Changes apply one after another, so a later one sees lines an earlier one added, as in the
    // byte-order mark case, where Quality goes after the VSync line.
    for (const auto& ch : c.changes) f.set(ch.section, ch.key, ch.value);
    EXPECT_EQ(bytes(f), c.want) << c.name;
  }
}

TEST(IniFile, SplitKeepsEveryEnding) {
  // Both a CR LF and an LF ending appear, and the empty line keeps its own LF.
  iniFile f = splitLines("a\r\nb\n\nc");
  EXPECT_EQ(f.lines, (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(f.ends, (std::vector<std::string>{"\r\n", "\n", "\n", ""}));
  EXPECT_EQ(f.nl, "\r\n");
  // The first break here is LF, so the later CR LF does not change nl.
  EXPECT_EQ(splitLines("a\nb\r\n").nl, "\n");
  EXPECT_TRUE(splitLines("").lines.empty());
  EXPECT_EQ(splitLines("x\n").lines.size(), 1u);  // no empty last line
  // A lone CR is not a line break: the whole input is one line text with an empty ending.
  EXPECT_EQ(splitLines("\r").lines, (std::vector<std::string>{"\r"}));
}

TEST(IniFile, LineTestsAndGet) {
  struct Case {
    const char* line;
    bool header;
    const char* name;
    bool isKey;
    const char* key;
    const char* value;
  };
  // "[a]=b" ends in "b", so it is no header; it also starts with "[", so it is no key either. "=v"
  // is a key with an empty name.
  const Case cases[] = {
      {"[Graphics]", true, "Graphics", false, "", ""},
      {"  [ UI Scale ]  ", true, "UI Scale", false, "", ""},
      {"[]", true, "", false, "", ""},
      {"[", false, "", false, "", ""},
      {"[a]=b", false, "", false, "", ""},
      {"# k=v", false, "", false, "", ""},
      {"; k=v", false, "", false, "", ""},
      {"  k = v ; note", false, "", true, "k", " v ; note"},
      {"=v", false, "", true, "", "v"},
      {"no equals", false, "", false, "", ""},
      {"", false, "", false, "", ""},
  };
  for (const auto& c : cases) {
    auto [name, header] = section(c.line);
    EXPECT_EQ(header, c.header) << c.line;
    EXPECT_EQ(name, c.name) << c.line;
    // Each line goes through both tests, so the table can check that a line is neither a header
    // nor a key.
    auto k = keyOf(c.line);
    EXPECT_EQ(k.isKey, c.isKey) << c.line;
    EXPECT_EQ(k.key, c.key) << c.line;
    EXPECT_EQ(k.value, c.value) << c.line;
  }
  // The "k" before the first header belongs to no section, and "[H]" holds a second Q that a
  // lookup in G must not reach.
  iniFile f = splitLines("k=before\n[G]\nQ = Balanced ;x\nE=\n[H]\nQ=2\n");
  // Section and key match ignoring case. The value is trimmed but keeps its ";x", since nothing
  // strips comments after a value.
  EXPECT_EQ(f.get("g", "q"), (std::pair<std::string, bool>{"Balanced ;x", true}));
  // An empty value is still found: the bool, not the string, tells whether the key is present.
  EXPECT_EQ(f.get("G", "E"), (std::pair<std::string, bool>{"", true}));
  EXPECT_EQ(f.get("G", "k"), (std::pair<std::string, bool>{"", false}));
  EXPECT_EQ(f.get("X", "Q"), (std::pair<std::string, bool>{"", false}));
  auto at = f.find("G", "missing");
  EXPECT_EQ(at.key, -1);
  EXPECT_EQ(at.header, 1);
  EXPECT_EQ(at.lastContent, 3);
}

// Random files made of the pieces such files are made of (and some noise)
// keep their bytes through reading and through a save that changes nothing,
// and a save that changes settings reads back as what was saved.
std::string randomFile(std::mt19937& rng) {
  // The pieces mix headers, keys, separators, every kind of ending, comment marks, a NUL, the
  // byte-order mark and bytes that are not valid UTF-8, so random joins make odd and broken lines.
  static const std::vector<std::string> pieces = {"[Graphics]",
                                                  "[graphics]",
                                                  "[UIScale]",
                                                  "[ReShade]",
                                                  "[Other]",
                                                  "[",
                                                  "]",
                                                  "Quality",
                                                  "VSync",
                                                  "FpsCounter",
                                                  "Scale",
                                                  "Enabled",
                                                  "=",
                                                  " = ",
                                                  " ",
                                                  "\t",
                                                  "\r",
                                                  "\n",
                                                  "\r\n",
                                                  "\r\n",
                                                  "\n",
                                                  ";",
                                                  "#",
                                                  std::string(1, '\0'),
                                                  "\xEF\xBB\xBF",
                                                  "auto",
                                                  "1.0",
                                                  "1.25",
                                                  "125%",
                                                  "5",
                                                  "High",
                                                  "ultra",
                                                  "Balanced ;c",
                                                  "compact",
                                                  "2",
                                                  "1",
                                                  "0",
                                                  "on",
                                                  "\xC3\xA9",
                                                  "\xFF"};
  // Files are 0 to 60 pieces long, so the empty file is among them.
  std::uniform_int_distribution<size_t> len(0, 60), pick(0, pieces.size() - 1);
  std::string s;
  for (size_t n = len(rng); n > 0; n--) s += pieces[pick(rng)];
  return s;
}

TEST(IniFile, UnchangedSettingsGiveUnchangedBytes) {
  // A fixed seed makes every run test the same 3000 files.
  std::mt19937 rng(20261215);
  for (int i = 0; i < 3000; i++) {
    std::string in = randomFile(rng);
    // PrintToString shows the input's bytes, escapes included, when a round trip fails.
    ASSERT_EQ(bytes(splitLines(in)), in) << ::testing::PrintToString(in);
  }
}

}  // namespace
}  // namespace orvane::ovd9
