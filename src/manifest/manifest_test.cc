/*
 * Tests for manifest parsing, validation, canonical output, pack composition and seed checks, run
 * through the public calls and the seed tables. Parse is checked for lenient key matching, for
 * which nulls stand for absent sections, for its error text, and for dropping base entries and
 * optional packs that break the rules. Bytes is checked against exact canonical text, byte-order
 * sorting, string escaping and a round trip through Parse. The helpers paths and packIDs reduce
 * results to ordered string lists, so each comparison checks order as well as content. pack and
 * packFile build the JSON text for optional packs.
 */
#include "manifest/manifest.h"

#include <gtest/gtest.h>

#include "manifest/cache.h"
#include "testutil/testutil.h"

namespace orvane::manifest {
namespace {

// Keeps the input order, so a comparison also checks how entries were ordered or filtered.
std::vector<std::string> paths(const std::vector<Entry>& files) {
  std::vector<std::string> out;
  for (const Entry& e : files) out.push_back(e.Path);
  return out;
}

// Lists the IDs of the packs that survived sanitizing, in the order they appear in Optional.
std::vector<std::string> packIDs(const Manifest& m) {
  std::vector<std::string> out;
  for (const auto& p : m.Optional) out.push_back(p.ID);
  return out;
}

// The table rejects empty paths, leading slashes, backslashes, drive-style colons, empty segments,
// trailing slashes, and whole "." or ".." segments. Dots inside a segment are allowed, so
// "a/..b/c." passes. The NUL case is built with an explicit length of 3; a plain literal would end
// at the NUL and test "a" instead.
TEST(ValidPath, Table) {
  struct Case {
    std::string path;
    bool want;
  } cases[] = {
      {"a/b.txt", true},
      {"Client.exe", true},
      {"ressystem/Option.mco", true},
      {"a/..b/c.", true},  // dots inside names are fine
      {"", false},
      {"/a", false},
      {"a\\b", false},
      {"C:x", false},
      {"./a", false},
      {"a//b", false},
      {"a/", false},
      {"a/../b", false},
      {"../a", false},
      {"..", false},
      {".", false},
      {"a/.", false},
      {"a/./b", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValidPath(c.path), c.want) << "path " << c.path;
  }
}

// Keys differing only in case ("VERSION", "PATH", "Sha256", "DLLOVERRIDES") still fill their
// fields. Unknown keys at any depth ("extra", "other") are read and dropped without error.
TEST(Parse, LenientKeysAndUnknownKeys) {
  auto m = Parse(R"({
    "VERSION": 7, "extra": {"x": [1, 2]},
    "Files": [{"PATH": "a.bin", "Sha256": "AB", "size": 3, "url": "http://h/a", "other": true,
               "deltas": [{"FROM": "00", "url": "http://h/d", "Size": 9}]}],
    "wine": {"DLLOVERRIDES": "d3d9=n,b"},
    "archive": {"url": "http://h/x.tar.zst", "parts": [{"url": "http://h/p1", "size": 5}]}
  })");
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->Version, 7);
  ASSERT_EQ(m->Files.size(), 1u);
  // The Entry aggregate order is Path, SHA256, Size, URL, Deltas, and Delta is From, URL, Size.
  EXPECT_EQ(m->Files[0], (Entry{"a.bin", "AB", 3, "http://h/a", {Delta{"00", "http://h/d", 9}}}));
  ASSERT_TRUE(m->Wine);
  EXPECT_EQ(m->Wine->DLLOverrides, "d3d9=n,b");
  ASSERT_TRUE(m->Archive);
  // A part with no sha256 key decodes with an empty digest; the ArchivePart order is URL, SHA256,
  // Size.
  EXPECT_EQ(m->Archive->Parts, (std::vector<ArchivePart>{{"http://h/p1", "", 5}}));
}

// "Version" comes first here, yet the exactly named "version" sets the value to 2.
TEST(Parse, ExactKeyWinsOverOtherCase) {
  auto m = Parse(R"({"Version": 1, "version": 2})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Version, 2);
}

// An explicit null leaves a list empty and an object section absent, just as if the key were
// missing.
TEST(Parse, NullsAndMissingSections) {
  auto m = Parse(R"({"version": 1, "files": null, "archive": null, "wine": null, "optional": null})");
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->Files.empty());
  EXPECT_FALSE(m->Archive);
  EXPECT_FALSE(m->Wine);
  EXPECT_TRUE(m->Optional.empty());
}

// The messages take the form "json: cannot unmarshal <kind> into field <name> of type <type>".
// Truncated or empty text yields only a syntax error that starts with "json: ".
TEST(Parse, DecodingErrors) {
  struct Case {
    const char* doc;
    const char* want;  // part of the message
  } cases[] = {
      {R"({"version": "7"})", "cannot unmarshal string into field version of type int64"},
      {R"({"version": 1.5})", "cannot unmarshal number 1.5"},
      {R"({"files": {}})", "json: cannot unmarshal object into field files of type list of files"},
      {R"({"files": [{"deltas": 1}]})", "json: cannot unmarshal number 1 into field deltas of type list of deltas"},
      {R"({"files": [{"deltas": [{"from": 2}]}]})", "json: cannot unmarshal number 2 into field from of type string"},
      {R"({"archive": {"parts": "p"}})", "json: cannot unmarshal string into field parts of type list of archive parts"},
      {R"({"archive": {"parts": [true]}})", "json: cannot unmarshal bool into field parts of type object"},
      {R"({"optional": {}})", "json: cannot unmarshal object into field optional of type list of packs"},
      {R"({"optional": [{"id": "a", "files": "f"}]})", "json: cannot unmarshal string into field files of type list of files"},
      {R"({"wine": {"dllOverrides": []}})", "json: cannot unmarshal array into field dllOverrides of type string"},
      {R"({"files": [{"size": "big"}]})", "cannot unmarshal string into field size"},
      {R"({"files": [3]})", "cannot unmarshal number 3"},
      {R"({"archive": []})", "cannot unmarshal array into field archive"},
      {R"({"optional": [{"id": 5}]})", "cannot unmarshal number 5 into field id"},
      {R"([1])", "cannot unmarshal array"},
      {R"({"version": 1)", "json: "},
      {"", "json: "},
  };
  for (const auto& c : cases) {
    auto m = Parse(c.doc);
    // ASSERT_FALSE ends the whole test at the first document that parses, so later cases go
    // unchecked after such a failure.
    ASSERT_FALSE(m) << c.doc;
    EXPECT_NE(m.error().message().find(c.want), std::string::npos)
        << c.doc << " gave " << m.error().message();
  }
}

// A null list item decodes as a default entry with an empty path, so it is dropped along with the
// "..", backslash and empty paths.
TEST(Parse, DropsBaseEntriesWithInvalidPaths) {
  auto m = Parse(R"({"files": [
    {"path": "../x.dll", "sha256": "1"}, {"path": "ok/a.bin", "sha256": "2"},
    {"path": "a\\b.dll", "sha256": "3"}, {"path": "", "sha256": "4"}, null,
    {"path": "b.bin"}]})");
  ASSERT_TRUE(m);
  // Only the path is checked for base entries (b.bin without digest stays).
  EXPECT_EQ(paths(m->Files), (std::vector<std::string>{"ok/a.bin", "b.bin"}));
}

// A pack entry: valid unless the caller changes it.
std::string packFile(const std::string& path, const std::string& sha = "aa", const std::string& url = "u") {
  // Arguments are spliced into the JSON unescaped, so they must not contain quotes or backslashes.
  return R"({"path": ")" + path + R"(", "sha256": ")" + sha + R"(", "url": ")" + url + R"("})";
}
// The name defaults to empty, which sanitizing replaces with the ID (see EmptyNameBecomesID).
std::string pack(const std::string& id, const std::vector<std::string>& files, const std::string& name = "") {
  std::string s = R"({"id": ")" + id + R"(", "name": ")" + name + R"(", "files": [)";
  // Puts a comma before every file except the first.
  for (size_t i = 0; i < files.size(); ++i) s += (i ? "," : "") + files[i];
  return s + "]}";
}

// A pack is dropped whole if its ID is empty, longer than 64 characters, or contains upper case,
// blanks, dots or non-ASCII. It is also dropped if it has no files, or if any file lacks a digest
// or URL or has an invalid path. A file path that matches, ignoring case, a base path, an earlier
// kept pack's path or another path in the same pack also drops it. Parse still succeeds in every
// case.
TEST(SanitizePacks, Table) {
  // Holds a single base file, data/A.bin, which the "Data/a.BIN" case collides with after case
  // folding.
  const std::string base = R"("files": [{"path": "data/A.bin", "sha256": "x", "url": "u"}])";
  struct Case {
    const char* name;
    std::vector<std::string> packs;
    std::vector<std::string> want;
  } cases[] = {
      {"upper case id dropped, lower passes",
       {pack("HD-Textures", {packFile("hd/a")}), pack("hd_textures-2", {packFile("hd/b")})},
       {"hd_textures-2"}},
      {"empty id", {pack("", {packFile("p/a")})}, {}},
      {"64 characters pass, 65 fail",
       {pack(std::string(64, 'a'), {packFile("p/a")}), pack(std::string(65, 'b'), {packFile("p/b")})},
       {std::string(64, 'a')}},
      {"non-ASCII id", {pack("h\xc3\xa9", {packFile("p/a")})}, {}},
      {"blank and dot in id", {pack("a b", {packFile("p/a")}), pack("a.b", {packFile("p/b")})}, {}},
      {"no files", {pack("empty", {})}, {}},
      {"duplicate id: first valid stays",
       {pack("hd", {packFile("p/a")}), pack("hd", {packFile("p/b")})},
       {"hd"}},
      {"duplicate id: first invalid, second stays",
       {pack("hd", {packFile("../p/a")}), pack("hd", {packFile("p/b")})},
       {"hd"}},
      {"file collides with base path in another case", {pack("col", {packFile("Data/a.BIN")})}, {}},
      {"two packs share a file: later one dropped",
       {pack("one", {packFile("p/shared")}), pack("two", {packFile("P/Shared"), packFile("p/own")})},
       {"one"}},
      {"a rejected pack claims nothing",
       {pack("bad", {packFile("p/shared"), packFile("p/x", "")}), pack("good", {packFile("p/shared")})},
       {"good"}},
      {"repeated file inside one pack", {pack("rep", {packFile("p/a"), packFile("P/A")})}, {}},
      {"file without digest", {pack("nosha", {packFile("p/a", "")})}, {}},
      {"file without url", {pack("nourl", {packFile("p/a", "aa", "")})}, {}},
      {"file with bad path", {pack("badpath", {packFile("p//a")})}, {}},
  };
  for (const auto& c : cases) {
    std::string doc = "{" + base + R"(, "optional": [)";
    for (size_t i = 0; i < c.packs.size(); ++i) doc += (i ? "," : "") + c.packs[i];
    doc += "]}";
    auto m = Parse(doc);
    ASSERT_TRUE(m) << c.name << ": " << m.error().message();
    EXPECT_EQ(packIDs(*m), c.want) << c.name;
  }
}

// The first "hd" is rejected as a whole, so none of its files carry over to the second pack with
// the same ID.
TEST(SanitizePacks, SecondOfDuplicateIDKeepsItsOwnFiles) {
  auto m = Parse(R"({"optional": [)" + pack("hd", {packFile("../p/a")}) + "," +
                 pack("hd", {packFile("p/b")}) + "]}");
  ASSERT_TRUE(m);
  ASSERT_EQ(m->Optional.size(), 1u);
  EXPECT_EQ(paths(m->Optional[0].Files), (std::vector<std::string>{"p/b"}));
}

// "music" has an empty name and takes its ID, while "Voice pack" is kept as given.
TEST(SanitizePacks, EmptyNameBecomesID) {
  auto m = Parse(R"({"optional": [)" + pack("music", {packFile("m/a")}) + "," +
                 pack("voices", {packFile("v/a")}, "Voice pack") + "]}");
  ASSERT_TRUE(m);
  ASSERT_EQ(m->Optional.size(), 2u);
  EXPECT_EQ(m->Optional[0].Name, "music");
  EXPECT_EQ(m->Optional[1].Name, "Voice pack");
}

// Base files are not in path order, and the hd files list t2 before t1. Bytes output therefore
// shows base files sorted while pack files keep their given order. Sizes 0 and -1 are written out
// as they are.
Manifest sampleManifest() {
  Manifest m;
  m.Version = 42;
  // The Archive order is URL, SHA256, Size, Parts; here the URL and digest are empty and the parts
  // carry the data.
  m.Archive = Archive{"", "", 300, {{"http://h/p1", "aa11", 200}, {"http://h/p2", "", 100}}};
  m.Wine = Wine{"d3d9=n,b"};
  m.Files = {
      {"z/last.bin", "ff", 10, "http://h/z", {}},
      {"Client.exe", "c1", 0, "http://h/c", {{"a0", "http://h/c.a0", 7}}},
      {"a/b.txt", "b2", -1, "http://h/ab", {}},
  };
  // The Pack order is ID, Name, Description, Version, Size, Files. "music" has an empty
  // description, an empty version and size 0, none of which appear in the canonical text.
  m.Optional = {
      {"hd", "HD textures", "Sharper", "1.2", 5000, {{"hd/t2.png", "22", 2, "http://h/t2", {}},
                                                     {"hd/t1.png", "11", 1, "http://h/t1", {}}}},
      {"music", "music", "", "", 0, {{"m/a.ogg", "33", 3, "http://h/m", {}}}},
  };
  return m;
}

// Output uses two-space indentation and a fixed key order. Empty archive URL and digest, empty
// deltas, and empty pack description and version are omitted, as is a zero pack size. A part's
// empty sha256 and an entry's size 0 are still printed.
TEST(Bytes, CanonicalText) {
  const char* want = R"({
  "version": 42,
  "archive": {
    "size": 300,
    "parts": [
      {
        "url": "http://h/p1",
        "sha256": "aa11",
        "size": 200
      },
      {
        "url": "http://h/p2",
        "sha256": "",
        "size": 100
      }
    ]
  },
  "wine": {
    "dllOverrides": "d3d9=n,b"
  },
  "files": [
    {
      "path": "Client.exe",
      "sha256": "c1",
      "size": 0,
      "url": "http://h/c",
      "deltas": [
        {
          "from": "a0",
          "url": "http://h/c.a0",
          "size": 7
        }
      ]
    },
    {
      "path": "a/b.txt",
      "sha256": "b2",
      "size": -1,
      "url": "http://h/ab"
    },
    {
      "path": "z/last.bin",
      "sha256": "ff",
      "size": 10,
      "url": "http://h/z"
    }
  ],
  "optional": [
    {
      "id": "hd",
      "name": "HD textures",
      "description": "Sharper",
      "version": "1.2",
      "size": 5000,
      "files": [
        {
          "path": "hd/t2.png",
          "sha256": "22",
          "size": 2,
          "url": "http://h/t2"
        },
        {
          "path": "hd/t1.png",
          "sha256": "11",
          "size": 1,
          "url": "http://h/t1"
        }
      ]
    },
    {
      "id": "music",
      "name": "music",
      "files": [
        {
          "path": "m/a.ogg",
          "sha256": "33",
          "size": 3,
          "url": "http://h/m"
        }
      ]
    }
  ]
})";
  Manifest m = sampleManifest();
  const Manifest before = m;
  auto b = m.Bytes();
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(*b, want);
  // Sorting is done on a copy, so the caller's Files order and all other fields stay as they were.
  EXPECT_EQ(m, before) << "Bytes must not reorder the manifest itself";
}

// Absent archive, wine and optional sections are omitted, but an empty Files list is printed as
// null.
TEST(Bytes, EmptyManifestAndOmissions) {
  Manifest m;
  m.Version = 3;
  auto b = m.Bytes();
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, "{\n  \"version\": 3,\n  \"files\": null\n}");

  // An empty Wine prints as {}, and an archive with no parts omits "parts" but still prints
  // "size": 0.
  m.Wine = Wine{};
  m.Archive = Archive{"http://h/a.tar.zst", "dd", 0, {}};
  b = m.Bytes();
  ASSERT_TRUE(b);
  EXPECT_EQ(*b,
            "{\n  \"version\": 3,\n  \"archive\": {\n    \"url\": \"http://h/a.tar.zst\",\n"
            "    \"sha256\": \"dd\",\n    \"size\": 0\n  },\n  \"wine\": {},\n  \"files\": null\n}");
}

// Sorting compares raw bytes, not case-folded text. 'B' (0x42) sorts before 'a' (0x61), and the
// lead byte 0xC3 of é sorts after all ASCII.
TEST(Bytes, SortsByteOrderAndEscapes) {
  Manifest m;
  m.Files = {{"b", "1", 0, "u", {}}, {"B", "2", 0, "u", {}}, {"\xc3\xa9", "3", 0, "u", {}},
             {"a\"q", "4", 0, "u\t", {}}};
  auto b = m.Bytes();
  ASSERT_TRUE(b);
  auto back = Parse(*b);
  ASSERT_TRUE(back) << back.error().message();
  // Upper case before lower case, UTF-8 bytes (>= 0x80) last.
  EXPECT_EQ(paths(back->Files), (std::vector<std::string>{"B", "a\"q", "b", "\xc3\xa9"}));
  // The quote in the path and the tab in the URL are escaped on output and decoded back by Parse.
  EXPECT_EQ(back->Files[1].URL, "u\t");
}

// Parsing the canonical text gives the manifest back with its base files sorted by path, and packs
// untouched. Writing that result again gives identical bytes, so canonical output is a fixed
// point.
TEST(Bytes, RoundTripsThroughParse) {
  Manifest m = sampleManifest();
  auto b = m.Bytes();
  ASSERT_TRUE(b);
  auto back = Parse(*b);
  ASSERT_TRUE(back) << back.error().message();
  Manifest sorted = m;
  std::sort(sorted.Files.begin(), sorted.Files.end(),
            [](const Entry& x, const Entry& y) { return x.Path < y.Path; });
  EXPECT_EQ(*back, sorted);
  EXPECT_EQ(*back->Bytes(), *b);
}

// A null or always-false predicate adds nothing. A true result appends each chosen pack's files
// after the base files, in pack order and then file order. Optional is copied unchanged.
TEST(WithPacks, ComposesInPackOrder) {
  Manifest m = sampleManifest();
  auto base = paths(m.Files);

  EXPECT_EQ(paths(m.WithPacks(nullptr).Files), base);
  EXPECT_EQ(paths(m.WithPacks([](const std::string&) { return false; }).Files), base);

  Manifest all = m.WithPacks([](const std::string&) { return true; });
  std::vector<std::string> want = base;
  for (auto p : {"hd/t2.png", "hd/t1.png", "m/a.ogg"}) want.push_back(p);
  EXPECT_EQ(paths(all.Files), want);
  EXPECT_EQ(all.Optional, m.Optional);
  EXPECT_EQ(paths(m.Files), base) << "the receiver is unchanged";

  Manifest music = m.WithPacks([](const std::string& id) { return id == "music"; });
  want = base;
  want.push_back("m/a.ogg");
  EXPECT_EQ(paths(music.Files), want);
}

// Lookup matches the ID exactly, so "Music" and "" find nothing, and an empty manifest returns
// null for any ID.
TEST(PackLookup, ExactID) {
  Manifest m = sampleManifest();
  ASSERT_NE(m.Pack("music"), nullptr);
  EXPECT_EQ(m.Pack("music")->Files.size(), 1u);
  EXPECT_EQ(m.Pack("Music"), nullptr);
  EXPECT_EQ(m.Pack(""), nullptr);
  EXPECT_EQ(Manifest{}.Pack("hd"), nullptr);
}

// Seed paths are matched with exact case. The bad-digest table has one row, for OptionSound.mco,
// holding a single 64-character digest, the length of a hex SHA-256.
TEST(Seeds, Tables) {
  for (auto p : {"ressystem/Option.mco", "OVD9.ini", "ressystem/OptionSound.mco", "ressystem/KeyMapping.mco"}) {
    EXPECT_TRUE(isSeed(p)) << p;
  }
  EXPECT_FALSE(isSeed("ovd9.ini"));
  EXPECT_FALSE(isSeed("ressystem/option.mco"));
  ASSERT_EQ(badSeedDigests.size(), 1u);
  const auto& row = badSeedDigests.at("ressystem/OptionSound.mco");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0].size(), 64u);
}

// badSeed is true only when all three hold: the path has a bad-digest row, the file on disk hashes
// to a listed digest, and the manifest's digest differs from it regardless of hex case.
TEST(Seeds, BadSeed) {
  testutil::TempDir dir;
  // The placeholder digest is that of this text, so the file holds the known-bad content.
  const std::string bad = "orvane known-bad OptionSound.mco placeholder";
  const std::string file = dir / "OptionSound.mco";
  testutil::WriteFile(file, bad);
  // An upper-cased copy of the bad digest shows that the manifest comparison ignores hex case.
  const std::string badUpper = [] {
    std::string s(kBadOptionSoundDigest);
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }();

  struct Case {
    const char* name;
    std::string path;
    std::string sha;
    bool want;
  } cases[] = {
      {"known-bad content", "ressystem/OptionSound.mco", "00ff", true},
      {"manifest publishes that very content", "ressystem/OptionSound.mco", std::string(kBadOptionSoundDigest),
       false},
      {"... also in upper case", "ressystem/OptionSound.mco", badUpper, false},
      {"seed without a bad-digest row", "ressystem/Option.mco", "00ff", false},
      {"path compared exactly", "ressystem/optionsound.mco", "00ff", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(badSeed(file, Entry{c.path, c.sha, 0, "u", {}}), c.want) << c.name;
  }
  // New content no longer hashes to the listed digest, so the same entry is no longer bad.
  testutil::WriteFile(file, "good content");
  EXPECT_FALSE(badSeed(file, Entry{"ressystem/OptionSound.mco", "00ff", 0, "u", {}}));
  EXPECT_FALSE(badSeed(dir / "missing", Entry{"ressystem/OptionSound.mco", "00ff", 0, "u", {}}))
      << "a file that cannot be hashed is not bad";
}

}  // namespace
}  // namespace orvane::manifest
