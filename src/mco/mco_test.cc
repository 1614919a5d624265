// The video options file: the three fields at their offsets, every other byte
// kept, the too-short and missing files, and fitting to the screen.
#include "mco/mco.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testutil/testutil.h"

namespace orvane::mco {
namespace {

namespace fs = std::filesystem;
using testutil::TempDir;
using namespace std::string_literals;

// n bytes that differ from their neighbours, so a moved byte shows.
std::string pattern(size_t n) {
  // Byte i is i * 7 + 3 modulo 256; because 7 is odd, 256 consecutive bytes all differ and
  // neighbours differ by 7, so an overwritten or shifted byte shows.
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>(i * 7 + 3);
  return s;
}

// Sorted names in dir; used to check that Save leaves no temporary file beside Option.mco.
std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Each test gets a fresh TempDir; path() is the options file under it.
class OptionFile : public ::testing::Test {
 protected:
  std::string path() const { return dir_ / "ressystem/Option.mco"; }
  void write(const std::string& b) { testutil::WriteFile(path(), b); }
  std::string read() const { return testutil::ReadFile(path()); }
  TempDir dir_;
};

TEST_F(OptionFile, LoadReadsTheThreeFields) {
  struct Case {
    const char* name;
    size_t size;
    std::vector<std::pair<size_t, unsigned char>> bytes;
    Video want;
    bool ok;
  };
  // Each field is little-endian: 00 0A is 0x0A00 = 2560, A0 05 is 0x05A0 = 1440, 80 07 is 1920, 38
  // 04 is 1080. The 47-byte case is one byte short of kMinSize.
  const Case cases[] = {
      {"48 bytes", 48, {{39, 0x00}, {40, 0x0A}, {43, 0xA0}, {44, 0x05}, {47, 1}}, {2560, 1440, true}, true},
      {"byte 47 holding 2 is full screen",
       64,
       {{39, 0x80}, {40, 0x07}, {43, 0x38}, {44, 0x04}, {47, 2}},
       {1920, 1080, true},
       true},
      {"windowed", 1000, {{39, 0x00}, {40, 0x04}, {43, 0x00}, {44, 0x03}, {47, 0}}, {1024, 768, false}, true},
      {"signed 16 bits",
       48,
       {{39, 0xFF}, {40, 0xFF}, {43, 0x00}, {44, 0x80}, {47, 0}},
       {-1, -32768, false},
       true},
      {"47 bytes", 47, {}, {}, false},
      {"0 bytes", 0, {}, {}, false},
  };
  for (const auto& c : cases) {
    std::string b = pattern(c.size);
    // The remaining bytes keep pattern values, so Load is shown to read only these offsets.
    for (auto [at, v] : c.bytes) b[at] = static_cast<char>(v);
    write(b);
    auto [v, ok] = Load(dir_.path());
    EXPECT_EQ(ok, c.ok) << c.name;
    EXPECT_EQ(v, c.want) << c.name;
  }
  // A missing file and a directory at the file's path both give a zero Video and false.
  fs::remove(path());
  EXPECT_EQ(Load(dir_.path()), (std::pair<Video, bool>{{}, false}));
  fs::create_directory(path());
  EXPECT_EQ(Load(dir_.path()), (std::pair<Video, bool>{{}, false}));
}

TEST_F(OptionFile, SaveChangesOnlyItsFiveBytes) {
  for (size_t size : {size_t(48), size_t(1000)}) {
    const std::string old = pattern(size);
    write(old);
    ASSERT_TRUE(Save(dir_.path(), {2560, 1440, true}));
    std::string got = read();
    ASSERT_EQ(got.size(), size);
    for (size_t i = 0; i < size; i++) {
      // These five bytes are the two 16-bit fields and the full-screen byte; every other byte must
      // match the old file.
      if (i == 39 || i == 40 || i == 43 || i == 44 || i == 47) continue;
      ASSERT_EQ(got[i], old[i]) << "byte " << i << " of " << size;
    }
    // The s suffix is needed because a plain literal would end at its leading NUL and compare as
    // empty; the next line has no NUL and needs none.
    EXPECT_EQ(got.substr(39, 2), "\x00\x0A"s);
    EXPECT_EQ(got.substr(43, 2), "\xA0\x05");
    EXPECT_EQ(got[47], 1);
    EXPECT_EQ(Load(dir_.path()).first, (Video{2560, 1440, true}));
    // Full screen off writes 0; sizes keep their low 16 bits.
    ASSERT_TRUE(Save(dir_.path(), {70000, -2, false}));
    // 70000 keeps its low 16 bits, 0x1170 = 4464.
    EXPECT_EQ(Load(dir_.path()).first, (Video{70000 - 65536, -2, false}));
    EXPECT_EQ(read().size(), size);
    // Only Option.mco remains, so no temporary file is left behind.
    EXPECT_EQ(names(dir_ / "ressystem"), (std::vector<std::string>{"Option.mco"}));
  }
  // The saved file ends with mode 0644.
  EXPECT_EQ(fs::status(path()).permissions() & fs::perms::all, fs::perms(0644));
}

// The three refusals: a missing file gives ErrNotInstalled, a 47-byte file gives the size error
// and stays unchanged, and a directory at the path gives an error naming that path.
TEST_F(OptionFile, SaveRefusesMissingShortAndUnreadableFiles) {
  auto st = Save(dir_.path(), {800, 600, false});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrNotInstalled));
  EXPECT_EQ(st.error().message(), "the game is not installed yet");

  write(pattern(47));
  st = Save(dir_.path(), {800, 600, false});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "mco: ressystem/Option.mco is too small (47 bytes)");
  EXPECT_EQ(read(), pattern(47));

  fs::remove(path());
  fs::create_directory(path());
  st = Save(dir_.path(), {800, 600, false});
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find(path()), std::string::npos) << st.error().message();
  // The failed save creates nothing new in the folder.
  EXPECT_EQ(names(dir_ / "ressystem"), (std::vector<std::string>{"Option.mco"}));
}

// A 100 MiB file keeps its length, and the bytes before offset 39 and from 48 on are unchanged.
TEST_F(OptionFile, AHundredMebibytesKeepTheirLength) {
  std::string big(100u << 20, '\x5A');
  write(big);
  ASSERT_TRUE(Save(dir_.path(), {1280, 720, false}));
  std::string got = read();
  ASSERT_EQ(got.size(), big.size());
  EXPECT_EQ(got.substr(48), big.substr(48));
  EXPECT_EQ(got.substr(0, 39), big.substr(0, 39));
  EXPECT_EQ(Load(dir_.path()).first, (Video{1280, 720, false}));
}

TEST(Fit, Screens) {
  struct Case {
    Video current;
    int64_t sw, sh;
    Video want;
    bool changed;
  };
  // 1366 x 768 gives 1360 x 768, the largest area that fits; 800 x 600 fits no entry, so 1024 x
  // 768 is used; 1920 x 1199 rules out 1920 x 1200, leaving 1920 x 1080.
  const Case cases[] = {
      {{2560, 1440, true}, 1920, 1080, {1920, 1080, true}, true},
      {{2560, 1440, true}, 1366, 768, {1360, 768, true}, true},
      {{2560, 1440, false}, 1280, 1024, {1280, 1024, false}, true},
      {{2560, 1440, true}, 800, 600, {1024, 768, true}, true},
      {{1600, 900, true}, 1920, 1080, {1600, 900, true}, false},  // fits, though not the largest
      {{2560, 1440, true}, 0, 0, {2560, 1440, true}, false},
      {{2560, 1440, true}, 1920, 0, {2560, 1440, true}, false},
      {{3840, 2160, false}, 3840, 2160, {3840, 2160, false}, false},
      {{1920, 1200, true}, 1920, 1199, {1920, 1080, true}, true},
      {{1024, 800, true}, 1024, 768, {1024, 768, true}, true},
      // Among entries of equal area the earlier wins: 1280 x 720 (921600)
      // comes before any other of that area; 1600 x 900 over 1440 x 900.
      {{5000, 5000, true}, 1700, 1000, {1600, 900, true}, true},
      // 1024 x 768 on a screen smaller than every entry, even when that is
      // no change of size.
      {{1024, 768, false}, 1000, 700, {1024, 768, false}, false},
  };
  for (const auto& c : cases) {
    auto [got, changed] = Fit(c.current, c.sw, c.sh);
    EXPECT_EQ(got, c.want) << c.current.Width << "x" << c.current.Height << " on " << c.sw << "x" << c.sh;
    EXPECT_EQ(changed, c.changed) << c.current.Width << "x" << c.current.Height << " on " << c.sw << "x"
                                  << c.sh;
  }
}

// A missing file gives success with Changed false and a zero Before, and no file is created.
TEST_F(OptionFile, FitFile) {
  // A missing file is left alone.
  auto r = FitFile(dir_.path(), 1366, 768, Fit);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->Changed);
  EXPECT_EQ(r->Before, Video{});
  EXPECT_FALSE(fs::exists(path()));

  // A 64-byte file holding 2560 x 1440, full screen.
  std::string b = pattern(64);
  b[39] = 0x00, b[40] = 0x0A, b[43] = static_cast<char>(0xA0), b[44] = 0x05, b[47] = 1;
  write(b);
  // Fits: nothing written.
  r = FitFile(dir_.path(), 3840, 2160, Fit);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->Changed);
  EXPECT_EQ(r->Before, (Video{2560, 1440, true}));
  EXPECT_EQ(read(), b);
  // The rule passed in decides.
  int calls = 0;
  // This wrapper checks that FitFile calls the rule once with the screen size passed through.
  r = FitFile(dir_.path(), 1366, 768, [&](const Video& v, int64_t w, int64_t h) {
    calls++;
    EXPECT_EQ(w, 1366);
    EXPECT_EQ(h, 768);
    return Fit(v, w, h);
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(r->Changed);
  EXPECT_EQ(r->Before, (Video{2560, 1440, true}));
  EXPECT_EQ(r->After, (Video{1360, 768, true}));
  EXPECT_EQ(Load(dir_.path()).first, (Video{1360, 768, true}));
  // The rewrite keeps the 64-byte length.
  EXPECT_EQ(read().size(), 64u);
}

}  // namespace
}  // namespace orvane::mco
