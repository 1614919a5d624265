#include "delta/delta.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "testutil/testutil.h"

namespace orvane::delta {
namespace {

using testutil::TempDir;

std::string bz(std::string_view in) {
  std::string out(in.size() + in.size() / 100 + 1024, '\0');
  auto len = static_cast<unsigned>(out.size());
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(in.data()),
                                     static_cast<unsigned>(in.size()), 9, 0, 0),
            BZ_OK);
  out.resize(len);
  return out;
}

void offtout(int64_t v, std::string& out) {
  uint64_t mag = v < 0 ? static_cast<uint64_t>(-(v + 1)) + 1 : static_cast<uint64_t>(v);
  if (v < 0) mag |= uint64_t{1} << 63;
  for (int i = 0; i < 8; i++) out.push_back(static_cast<char>((mag >> (8 * i)) & 0xff));
}

struct Triple {
  int64_t x, y, z;
};

// A patch assembled by hand, for the malformed cases.
std::string makePatch(const std::vector<Triple>& ctrl, std::string_view diff, std::string_view extra,
                      int64_t new_size) {
  std::string c;
  for (auto t : ctrl) {
    offtout(t.x, c);
    offtout(t.y, c);
    offtout(t.z, c);
  }
  std::string cb = bz(c), db = bz(diff), eb = bz(extra);
  std::string p = "BSDIFF40";
  offtout(static_cast<int64_t>(cb.size()), p);
  offtout(static_cast<int64_t>(db.size()), p);
  offtout(new_size, p);
  return p + cb + db + eb;
}

std::string randomBytes(std::mt19937_64& rng, size_t n) {
  std::string s(n, 0);
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

TEST(Delta, AppliesPatchesMadeByDebianBsdiff) {
  TempDir dir;
  std::mt19937_64 rng(42);
  std::string base = randomBytes(rng, 300000);
  std::string edited = base;
  for (int i = 0; i < 200; i++) edited[rng() % edited.size()] = static_cast<char>(rng());
  edited.insert(1000, randomBytes(rng, 5000));
  edited.erase(200000, 7000);
  std::string text;
  for (int i = 0; i < 20000; i++) text += "line " + std::to_string(i * 7 % 1000) + "\n";

  struct Case {
    const char* name;
    std::string old, neu;
  } cases[] = {
      {"edits inserts deletes", base, edited},
      {"identical", base, base},
      {"one-byte old", "x", text},
      {"one-byte new", text, "y"},
      {"reordered text", text, text.substr(text.size() / 2) + text.substr(0, text.size() / 2)},
      {"unrelated", randomBytes(rng, 5000), randomBytes(rng, 7000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string patch = testutil::BsdiffPatch(dir, c.old, c.neu);
    auto got = Apply(c.old, patch);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_TRUE(*got == c.neu);
  }
}

TEST(Delta, RejectsMalformedPatches) {
  std::string old = "abcdefghij";
  std::string good = makePatch({{4, 2, 1}, {3, 1, 0}}, std::string(7, '\0'), "XY" "Z", 10);
  ASSERT_TRUE(Apply(old, good));
  EXPECT_EQ(*Apply(old, good), "abcdXYfghZ");

  std::string bad_magic = good;
  bad_magic[7] = '3';
  std::string neg_ctrl_len = good;
  neg_ctrl_len[15] = static_cast<char>(0x80);
  std::string huge_diff_len = good;
  huge_diff_len[22] = 0x7f;
  std::string neg_new = good;
  neg_new[31] = static_cast<char>(0x80);
  std::string trunc_block = good.substr(0, good.size() - 5);
  std::string garbage_ctrl = good;
  for (int i = 40; i < 50; i++) garbage_ctrl[i] ^= 0x5a;

  struct Case {
    const char* name;
    std::string patch;
  } cases[] = {
      {"empty", ""},
      {"short header", good.substr(0, 31)},
      {"bad magic", bad_magic},
      {"negative control length", neg_ctrl_len},
      {"block lengths beyond the patch", huge_diff_len},
      {"negative new size", neg_new},
      {"truncated extra block", trunc_block},
      {"damaged control block", garbage_ctrl},
      {"negative diff length", makePatch({{-1, 11, 0}}, "", std::string(11, 'e'), 10)},
      {"negative extra length", makePatch({{10, -1, 0}}, std::string(10, 0), "", 10)},
      {"diff past new size", makePatch({{11, 0, 0}}, std::string(11, 0), "", 10)},
      {"extra past new size", makePatch({{5, 6, 0}}, std::string(5, 0), std::string(6, 'e'), 10)},
      // Applied to the 3-byte old content "abc" below.
      {"diff past old size", makePatch({{5, 5, 0}}, std::string(5, 0), std::string(5, 'e'), 10)},
      {"overflowing lengths",
       makePatch({{INT64_MAX, INT64_MAX, 0}}, "", "", 10)},
      {"seek before old start", makePatch({{2, 0, -3}, {2, 6, 0}}, std::string(4, 0), std::string(6, 'e'), 10)},
      {"seek past old end", makePatch({{2, 0, 9}, {2, 6, 0}}, std::string(4, 0), std::string(6, 'e'), 10)},
      {"overflowing seek", makePatch({{2, 0, INT64_MAX}, {2, 6, 0}}, std::string(4, 0), std::string(6, 'e'), 10)},
      {"control ends early", makePatch({{4, 2, 0}}, std::string(4, 0), "ee", 10)},
      {"diff block too short", makePatch({{8, 2, 0}}, std::string(3, 0), "ee", 10)},
      {"extra block too short", makePatch({{4, 6, 0}}, std::string(4, 0), "e", 10)},
      {"new size beyond the limit", makePatch({}, "", "", kMaxNewSize + 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Apply(std::string_view(c.name) == std::string_view("diff past old size") ? "abc" : old, c.patch);
    EXPECT_FALSE(got) << "gave " << got->size() << " bytes";
  }
}

// Random damage to a valid patch gives an error or a result of the announced
// length, never a crash or a read outside the inputs (run under ASan).
TEST(Delta, RandomCorruptionNeverCrashes) {
  TempDir dir;
  std::mt19937_64 rng(7);
  std::string old = randomBytes(rng, 20000);
  std::string neu = old;
  for (int i = 0; i < 50; i++) neu[rng() % neu.size()] = static_cast<char>(rng());
  neu.insert(5000, randomBytes(rng, 2000));
  std::string patch = testutil::BsdiffPatch(dir, old, neu);
  ASSERT_TRUE(Apply(old, patch));
  for (int round = 0; round < 1000; round++) {
    std::string p = patch;
    int flips = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < flips; i++) {
      size_t at = rng() % p.size();
      p[at] = static_cast<char>(round % 3 == 0 ? p[at] ^ (1 << (rng() % 8)) : rng());
    }
    if (round % 5 == 0) p.resize(rng() % p.size());
    auto got = Apply(old, p);
    if (got) {
      EXPECT_LE(got->size(), static_cast<size_t>(kMaxNewSize));
    }
  }
}

}  // namespace
}  // namespace orvane::delta
