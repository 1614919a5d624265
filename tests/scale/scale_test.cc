// 20,000 files in a store, served by nginx and installed,
// updated without change and verified by the vesk command: every file must
// arrive intact, a no-change update must change nothing, and verify must
// repair a damaged file. The same game as bench/scale at a size for tests.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>

#include "core/file.h"
#include "game.h"
#include "net/testservers.h"
#include "tests/common/spawn.h"
#include "testutil/testutil.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using servicetest::Program;


constexpr int64_t kFiles = 20000;
constexpr uint64_t kSeed = 7;

// Every file of the game folder as the generator made it; the first wrong one.
std::string firstWrong(const std::string& gameDir) {
  std::string want;
  for (int64_t i = 0; i < kFiles; ++i) {
    std::string rel = scalebench::GamePath(i);
    scalebench::GameFileContent(i, kSeed, want);
    auto got = ReadFile((fs::path(gameDir) / rel).string());
    if (!got || *got != want) return rel;
  }
  return "";
}

// Files below game/data against the generated ones there (the launcher keeps
// records of its own at the top of the folder).
int64_t countData(const std::string& gameDir) {
  int64_t n = 0;
  for (auto& e : fs::recursive_directory_iterator(fs::path(gameDir) / "data")) n += e.is_regular_file();
  return n;
}
int64_t wantData() {
  int64_t n = 0;
  for (int64_t i = 0; i < kFiles; ++i) n += scalebench::GamePath(i).starts_with("data/");
  return n;
}

TEST(Scale, InstallNoChangeUpdateVerify) {
  testutil::TempDir tmp;
  fs::path src = tmp / "src", store = tmp / "store", game = tmp / "game", home = tmp / "home";
  auto made = scalebench::MakeGame(src.string(), kFiles, kSeed);
  ASSERT_TRUE(made) << made.error().message();
  fs::create_directories(store);
  net::testing::Nginx nginx({.root = store.string(), .extra = "gzip on; gzip_types application/json;"});
  ASSERT_TRUE(nginx.ok());
  // The store in the publisher's layout, written directly (vesk-publish takes
  // minutes for this many files).
  auto published = scalebench::WriteStore(src.string(), kFiles, store.string(), nginx.base(), 1);
  ASSERT_TRUE(published) << published.error().message();

  std::vector<std::string> env = {"HOME=" + home.string(), "XDG_CACHE_HOME=" + (home / "cache").string(),
                                  "XDG_CONFIG_HOME=" + (home / "config").string(),
                                  "XDG_DATA_HOME=" + (home / "data").string(), "ORVANE_MANIFEST_URL=",
                                  "ORVANE_GAME_DIR="};
  auto vesk = [&](const std::string& cmd) {
    return servicetest::Run({Program("vesk"), cmd, "--game-dir", game.string(), "--manifest", nginx.base() + "/manifest.json"}, "",
               env);
  };
  auto r = vesk("update");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(firstWrong(game.string()), "");
  EXPECT_EQ(countData(game.string()), wantData());

  // No change: nothing is written, the report says so.
  struct stat before {};
  ASSERT_EQ(stat((game / scalebench::GamePath(kFiles - 1)).c_str(), &before), 0);
  r = vesk("update");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Up to date."), std::string::npos) << r.err;
  struct stat after {};
  ASSERT_EQ(stat((game / scalebench::GamePath(kFiles - 1)).c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

  // Verify reads every file: a damaged one of the same size and time is found
  // and replaced.
  fs::path victim = game / scalebench::GamePath(kFiles / 2);
  struct stat vs {};
  ASSERT_EQ(stat(victim.c_str(), &vs), 0);
  auto old = ReadFile(victim.string());
  ASSERT_TRUE(old);
  std::string bad = *old;
  bad[bad.size() / 2] ^= 0x55;
  {
    std::ofstream f(victim, std::ios::binary | std::ios::trunc);
    f << bad;
  }
  const timespec times[2] = {vs.st_atim, vs.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, victim.c_str(), times, 0), 0);
  r = vesk("verify");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(firstWrong(game.string()), "");
  EXPECT_EQ(countData(game.string()), wantData());
}

}  // namespace
}  // namespace orvane
