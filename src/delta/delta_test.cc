#include "delta/delta.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "testutil/testutil.h"

// The largest single allocation made through operator new since it was last
// set to 0.
std::atomic<size_t> largestAllocation{0};

// g++ cannot see that the replaced new and delete below pair malloc with
// free, and warns at -O2.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n) {
  size_t seen = largestAllocation.load();
  while (n > seen && !largestAllocation.compare_exchange_weak(seen, n)) {
  }
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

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
    auto got = Apply(c.old, patch, static_cast<int64_t>(c.neu.size()));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_TRUE(*got == c.neu);
  }
}

TEST(Delta, RejectsMalformedPatches) {
  std::string old = "abcdefghij";
  std::string good = makePatch({{4, 2, 1}, {3, 1, 0}}, std::string(7, '\0'), "XY" "Z", 10);
  ASSERT_TRUE(Apply(old, good, 10));
  EXPECT_EQ(*Apply(old, good, 10), "abcdXYfghZ");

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
      {"new size other than expected", makePatch({{4, 2, 1}, {3, 1, 0}}, std::string(7, '\0'), "XY" "Z", 9)},
      {"new size beyond the limit", makePatch({}, "", "", kMaxNewSize + 1)},
      {"triple left over after the end", makePatch({{4, 2, 1}, {3, 1, 0}, {0, 0, 0}}, std::string(7, '\0'), "XYZ", 10)},
      {"diff block longer than its use", makePatch({{4, 2, 1}, {3, 1, 0}}, std::string(8, '\0'), "XYZ", 10)},
      {"extra block longer than its use", makePatch({{4, 2, 1}, {3, 1, 0}}, std::string(7, '\0'), "XYZW", 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Apply(std::string_view(c.name) == std::string_view("diff past old size") ? "abc" : old, c.patch, 10);
    EXPECT_FALSE(got) << "gave " << got->size() << " bytes";
  }
  // The expected size itself: none (0 or less) or above the limit takes no patch.
  for (int64_t want : {int64_t{0}, int64_t{-1}, INT64_MIN, kMaxNewSize + 1}) {
    SCOPED_TRACE(want);
    EXPECT_FALSE(Apply(old, good, want));
  }
}

// Patches made to cost far more than they are worth fail fast, with the error
// that names their fault, and without a large allocation (the largest single
// allocation of the applier is watched through the replaced operator new).
TEST(Delta, CraftedPatchesFailFastWithoutLargeAllocations) {
  const std::string old(1000, 'o');
  const int64_t want = 1000;
  std::string zeroTriples(size_t{24} << 20, '\0');  // 2^20 triples (0, 0, 0)
  std::string manyTriples = [&] {
    std::string cb = bz(zeroTriples);
    std::string p = "BSDIFF40";
    std::string db = bz(""), eb = bz("");
    offtout(static_cast<int64_t>(cb.size()), p);
    offtout(static_cast<int64_t>(db.size()), p);
    offtout(want, p);
    return p + cb + db + eb;
  }();
  struct Case {
    const char* name;
    std::string patch;
    const char* error;
  } cases[] = {
      // The header declares 4 GiB (the largest accepted) and the body holds almost nothing.
      {"4 GiB declared, tiny body", makePatch({{4, 0, 0}}, std::string(4, 0), "", kMaxNewSize),
       "bsdiff: patch makes 4294967296 bytes, want 1000"},
      {"huge control lengths", makePatch({{INT64_MAX / 2, INT64_MAX / 2, 0}}, "", "", want),
       "bsdiff: corrupt control block (length out of range)"},
      {"huge extra length", makePatch({{0, int64_t{1} << 40, 0}}, "", "", want),
       "bsdiff: corrupt control block (length out of range)"},
      // 24 MiB of triples that make nothing, packed into a few dozen bytes:
      // decoding stops after one triple per new byte, plus one.
      {"bzip2 bomb in the control block", manyTriples, "bsdiff: corrupt control block (too many entries)"},
      // 64 MiB of difference or extra bytes for a 1000-byte result: decoding
      // stops one byte after the bytes the triples take.
      {"bzip2 bomb in the diff block", makePatch({{1000, 0, 0}}, std::string(size_t{64} << 20, '\0'), "", want),
       "bsdiff: diff block longer than its use"},
      {"bzip2 bomb in the extra block", makePatch({{0, 1000, 0}}, "", std::string(size_t{64} << 20, 'e'), want),
       "bsdiff: extra block longer than its use"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_LT(c.patch.size(), size_t{64} << 10) << "the crafted patch should be small";
    largestAllocation = 0;
    auto start = std::chrono::steady_clock::now();
    auto got = Apply(old, c.patch, want);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.error);
    EXPECT_LT(largestAllocation.load(), size_t{1} << 20);
    EXPECT_LT(took, std::chrono::seconds(10));
  }
}

// The triples are read one at a time: a valid patch of 2^18 one-byte
// segments allocates its result and not a record per triple.
TEST(Delta, TriplesAreStreamed) {
  const int64_t n = 1 << 18;
  std::string old(n, 'a');
  std::string patch = makePatch(std::vector<Triple>(n, Triple{1, 0, 0}), std::string(n, '\1'), "", n);
  largestAllocation = 0;
  auto got = Apply(old, patch, n);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, std::string(n, 'b'));
  EXPECT_LE(largestAllocation.load(), static_cast<size_t>(n) + 64);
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
  ASSERT_TRUE(Apply(old, patch, static_cast<int64_t>(neu.size())));
  for (int round = 0; round < 1000; round++) {
    std::string p = patch;
    int flips = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < flips; i++) {
      size_t at = rng() % p.size();
      p[at] = static_cast<char>(round % 3 == 0 ? p[at] ^ (1 << (rng() % 8)) : rng());
    }
    if (round % 5 == 0) p.resize(rng() % p.size());
    auto got = Apply(old, p, static_cast<int64_t>(neu.size()));
    if (got) {
      EXPECT_EQ(got->size(), neu.size());
    }
  }
}

}  // namespace
}  // namespace orvane::delta
