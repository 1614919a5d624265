// The direct reader against the tree reader: on every text the direct reader
// takes, both give the same records; every text it hands over (and every
// error) is the tree reader's. The canonical writer's text is always taken.
#include "manifest/reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <random>

namespace orvane::manifest {
namespace {

// Checks text: when the direct reader takes it, the tree reader must succeed
// with the same records; Parse must give what the tree reader gives (records
// or the error text). Returns whether the direct reader took it.
bool agree(const std::string& text) {
  std::optional<Manifest> direct = reader::Direct(text);
  Result<Manifest> tree = reader::Tree(text);
  if (direct) {
    EXPECT_TRUE(tree) << "direct took a text the tree reader rejects (" << tree.error().message() << "):\n" << text;
    if (tree) {
      EXPECT_EQ(*direct, *tree) << text;
    }
  }
  return direct.has_value();
}

TEST(Reader, LenientCases) {
  struct Case {
    const char* name;
    std::string text;
    bool direct;  // the direct reader takes it (else it hands it over)
  } cases[] = {
      {"empty object", "{}", true},
      {"null document", "null", true},
      {"null document with spaces", " \n\tnull\r\n ", true},
      {"nulls everywhere",
       R"({"version": null, "files": [null, {"path": null, "sha256": null, "size": null, "url": null, "deltas": null}],
          "archive": null, "wine": null, "optional": null})",
       true},
      {"null items in lists",
       R"({"files": [{"path": "a", "deltas": [null]}], "archive": {"parts": [null, {"url": "u"}]},
          "optional": [null]})",
       true},
      {"empty sections", R"({"archive": {}, "wine": {}, "files": [], "optional": []})", true},
      {"unknown keys with every kind of value",
       R"({"x": {"y": [1, -2.5e+3, true, false, null, "s\n\u00e9", {}, []]}, "version": 3,
          "files": [{"path": "a", "other": [[[]]], "z": -0}], "wine": {"q": 1}})",
       true},
      {"escapes in values",
       R"({"files": [{"path": "d\/a \"q\" \\ \b\f\n\r\t \u0041\u00e9\u20ac\ud834\udd1e \u0000"}]})", true},
      {"raw UTF-8 in values and keys", "{\"f\xc3\xa9\": 1, \"files\": [{\"path\": \"\xe2\x82\xac\xf0\x9d\x84\x9e\"}]}",
       true},
      {"integers at the edges", R"({"version": -9223372036854775808, "files": [{"size": 9223372036854775807}]})",
       true},
      {"minus zero", R"({"version": -0})", true},
      {"no spaces", R"({"version":1,"files":[{"path":"a","size":2}],"optional":[{"id":"p","files":[]}]})", true},
      {"keys in another order", R"({"files": [{"url": "u", "size": 1, "path": "a"}], "version": 2})", true},
      {"unknown key folding to nothing known", R"({"verzion": 1, "file": []})", true},
      {"key in another case", R"({"VERSION": 7})", false},
      {"exact and other case", R"({"Version": 1, "version": 2})", false},
      {"two other cases", R"({"VERSION": 1, "Version": 2})", false},
      {"repeated key", R"({"version": 1, "version": 2})", false},
      {"repeated list", R"({"files": [{"path": "a"}], "files": [{"path": "b"}]})", false},
      {"escaped key", R"({"versio\u006e": 4})", false},
      {"non-ASCII key folding to a field (Kelvin sign)", "{\"files\": [{\"si\xe2\x84\xaaze\": 1}]}", true},
      {"byte order mark", "\xef\xbb\xbf{\"version\": 1}", false},
      {"deep unknown value", R"({"x": )" + std::string(300, '[') + std::string(300, ']') + "}", false},
      // Errors: all the tree reader's.
      {"fraction", R"({"version": 1.5})", false},
      {"exponent", R"({"version": 1e2})", false},
      {"too large", R"({"version": 9223372036854775808})", false},
      {"too small", R"({"version": -9223372036854775809})", false},
      {"string for a number", R"({"version": "1"})", false},
      {"number for a string", R"({"files": [{"path": 1}]})", false},
      {"object for a list", R"({"files": {}})", false},
      {"item of the wrong kind", R"({"files": [3]})", false},
      {"array document", "[1]", false},
      {"string document", "\"x\"", false},
      {"empty text", "", false},
      {"truncated", R"({"version": 1)", false},
      {"trailing text", R"({"version": 1} x)", false},
      {"trailing comma", R"({"version": 1,})", false},
      {"leading zero", R"({"version": 01})", false},
      {"lone low surrogate", R"({"files": [{"path": "\udd1e"}]})", false},
      {"high surrogate alone", R"({"files": [{"path": "\ud834x"}]})", false},
      {"bad escape", R"({"files": [{"path": "\x"}]})", false},
      {"control byte in a string", "{\"files\": [{\"path\": \"a\tb\"}]}", false},
      {"overlong UTF-8", "{\"files\": [{\"path\": \"\xc0\xaf\"}]}", false},
      {"UTF-8 surrogate", "{\"files\": [{\"path\": \"\xed\xa0\x80\"}]}", false},
      {"above U+10FFFF", "{\"files\": [{\"path\": \"\xf4\x90\x80\x80\"}]}", false},
      {"cut UTF-8", "{\"x\": \"\xe2\x82\"}", false},
      {"bad literal", R"({"x": nul})", false},
      {"bad value in an unknown key", R"({"x": [1, 2,]})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(agree(c.text), c.direct);
    auto parsed = Parse(c.text);
    auto tree = reader::Tree(c.text);
    ASSERT_EQ(bool(parsed), bool(tree));
    if (!tree) {
      EXPECT_EQ(parsed.error().message(), tree.error().message());
    }
  }
  // The Kelvin sign folds to "k", not to any letter of "size": ignored.
  auto m = reader::Direct("{\"files\": [{\"si\xe2\x84\xaaze\": 1}]}");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Files.at(0).Size, 0);
  // A key that folds to a field only through Unicode rules goes to the tree reader.
  EXPECT_FALSE(reader::Direct("{\"files\": [{\"\xe2\x84\xaa\": 1, \"\xc5\xbfize\": 2}]}"));
}

// Random manifests of valid UTF-8 texts with every kind of character the
// writer escapes.
class Gen {
 public:
  explicit Gen(uint64_t seed) : rng_(seed) {}
  int n(int below) { return int(rng_() % unsigned(below)); }
  int64_t num() {
    switch (n(4)) {
      case 0: return 0;
      case 1: return n(100000);
      case 2: return -int64_t(n(1000));
      default: return int64_t(rng_() >> 1) * (n(2) ? 1 : -1);
    }
  }
  std::string text(int maxLen = 12) {
    static const char* const kPieces[] = {"a", "Z", "0", "/", ".", "-", " ", "\"", "\\", "\n", "\t", "\x01",
                                          "\x7f", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9d\x84\x9e", "u", "\\u"};
    std::string s;
    int len = n(maxLen + 1);
    for (int i = 0; i < len; ++i) s += kPieces[n(int(std::size(kPieces)))];
    return s;
  }
  Entry entry() {
    Entry e{text(), text(), num(), text(), {}};
    for (int i = n(3) == 0 ? n(3) : 0; i > 0; --i) e.Deltas.push_back(Delta{text(), text(), num()});
    return e;
  }
  Manifest manifest() {
    Manifest m;
    m.Version = num();
    if (n(2)) {
      manifest::Archive a{text(), text(), num(), {}};
      for (int i = n(3); i > 0; --i) a.Parts.push_back(ArchivePart{text(), text(), num()});
      m.Archive = a;
    }
    if (n(2)) m.Wine = manifest::Wine{text()};
    for (int i = n(20); i > 0; --i) m.Files.push_back(entry());
    for (int i = n(3); i > 0; --i) {
      manifest::Pack p{text(), text(), text(), text(), num(), {}};
      for (int k = n(4); k > 0; --k) p.Files.push_back(entry());
      m.Optional.push_back(p);
    }
    return m;
  }

 private:
  std::mt19937_64 rng_;
};

Manifest sorted(Manifest m) {
  std::stable_sort(m.Files.begin(), m.Files.end(), [](const Entry& a, const Entry& b) { return a.Path < b.Path; });
  return m;
}

TEST(Reader, CanonicalTextOfRandomManifests) {
  Gen g(20261216);
  for (int i = 0; i < 400; ++i) {
    Manifest m = g.manifest();
    auto text = m.Bytes();
    ASSERT_TRUE(text);
    auto direct = reader::Direct(*text);
    ASSERT_TRUE(direct) << *text;
    EXPECT_EQ(*direct, sorted(m)) << *text;
    EXPECT_TRUE(agree(*text));
  }
}

// A large file list is read through with readPast told of growing offsets
// within the text, and the records are those of a read without it; a text
// handed over to the tree reader is read whole again, with the same result.
TEST(Reader, ReadPastIsToldOfWhatIsReadThrough) {
  Manifest m;
  m.Version = 3;
  for (int i = 0; i < 60000; ++i) {
    m.Files.push_back(Entry{"data/f" + std::to_string(i) + ".bin", std::string(64, 'a' + i % 6), i,
                            "https://cdn.example/files/" + std::to_string(i), {}});
  }
  auto text = m.Bytes();
  ASSERT_TRUE(text);
  ASSERT_GT(text->size(), size_t(9) << 20);
  for (bool handOver : {false, true}) {
    SCOPED_TRACE(handOver ? "handed over" : "direct");
    // A repeated key at the very end makes the direct reader give up late.
    std::string t = handOver ? text->substr(0, text->size() - 1) + ", \"version\": 3}" : *text;
    std::vector<size_t> told;
    auto got = Parse(t, [&](size_t n) { told.push_back(n); });
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, *Parse(t));
    EXPECT_EQ(got->Files.size(), m.Files.size());
    ASSERT_GE(told.size(), 2u);
    EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
    EXPECT_LT(told.back(), t.size());
  }
}

// The same records written another way: other key cases, unknown keys, nulls
// for empty fields, no indent, every non-ASCII character escaped.
TEST(Reader, LenientTextOfRandomManifests) {
  Gen g(7);
  int taken = 0, total = 0;
  for (int i = 0; i < 400; ++i) {
    Manifest m = g.manifest();
    auto text = m.Bytes();
    ASSERT_TRUE(text);
    nlohmann::ordered_json doc = nlohmann::ordered_json::parse(*text);
    bool recase = g.n(3) == 0;
    // Walks every object: renames keys, adds unknown ones, turns empty values to null.
    std::function<void(nlohmann::ordered_json&)> vary = [&](nlohmann::ordered_json& v) {
      if (v.is_array()) {
        for (auto& x : v) vary(x);
        return;
      }
      if (!v.is_object()) return;
      nlohmann::ordered_json out = nlohmann::ordered_json::object();
      for (auto& [k, x] : v.items()) {
        vary(x);
        std::string key = k;
        if (recase && g.n(4) == 0) std::transform(key.begin(), key.end(), key.begin(), ::toupper);
        if ((x.is_string() && x.get<std::string>().empty()) || (x.is_number() && x.get<int64_t>() == 0)) {
          if (g.n(2)) x = nullptr;
        }
        if (g.n(5) == 0) out["unknown" + std::to_string(g.n(100))] = {{"k", {1.5, "x", nullptr, true}}};
        out[key] = x;
      }
      v = std::move(out);
    };
    vary(doc);
    std::string lenient = doc.dump(g.n(2) ? -1 : 1, '\t', /*ensure_ascii=*/g.n(2) == 0);
    bool took = agree(lenient);
    taken += took;
    total++;
    if (!recase) {
      EXPECT_TRUE(took) << lenient;
    }
  }
  EXPECT_GT(taken, total / 2);
}

// Damaged canonical texts: whatever the direct reader takes, the tree reader
// takes with the same records; everything else (all errors) is the tree
// reader's.
TEST(Reader, DamagedTexts) {
  Gen g(99);
  static const char kBytes[] = "{}[]\",:\\ 0-1.eEnul\x80\xff\x00tfa";
  for (int i = 0; i < 3000; ++i) {
    Manifest m = g.manifest();
    std::string text = *m.Bytes();
    for (int k = g.n(3) + 1; k > 0 && !text.empty(); --k) {
      size_t at = size_t(g.n(int(text.size())));
      char b = kBytes[g.n(int(sizeof kBytes - 1))];
      switch (g.n(3)) {
        case 0: text[at] = b; break;
        case 1: text.insert(text.begin() + long(at), b); break;
        default: text.erase(at, 1); break;
      }
    }
    agree(text);
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace orvane::manifest
