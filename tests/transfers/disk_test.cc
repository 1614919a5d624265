// The disk-space check of an update run on a small file system (a tmpfs of
// a few megabytes, mounted when the tests run as root): too little room is
// refused before any file changes, and a disk that fills up during the run
// stops it with the same message, every file old or new, and the next run
// completes once space is freed.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>

#include "app/diskcheck.h"
#include "app/engine.h"
#include "core/sha256.h"
#include "tests/common/devserver.h"
#include "tests/common/harness.h"

namespace orvane::transfers_test {
namespace {

namespace fs = std::filesystem;
using testutil::TempDir;

TEST(DiskSize, Texts) {
  struct Case {
    int64_t bytes;
    const char* want;
  } cases[] = {{1200000000, "1.2 GB"}, {400000000, "0.4 GB"}, {100000000, "0.1 GB"}, {12500000, "12.5 MB"},
               {100000, "0.1 MB"},     {3200, "3.2 kB"},       {0, "0.0 kB"},         {-5, "0.0 kB"}};
  for (const auto& c : cases) EXPECT_EQ(app::diskSize(c.bytes), c.want) << c.bytes;
  EXPECT_EQ(app::ErrDiskSpace(1200000000, 400000000, "/home").Message(),
            "Not enough disk space: the update needs 1.2 GB more on /home, 0.4 GB is free.");
}

class SmallDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(srv_.ok());
    // 8 MB of game.
    files_["Client.exe"] = servicetest::Bytes(1000, 1);
    for (int i = 0; i < 8; i++) files_["data/f" + std::to_string(i)] = servicetest::Bytes(1000000, 10 + i);
    ASSERT_TRUE(srv_.Publish(files_, 1));
  }
  // The game folder on a tmpfs of that size ("6m"); false (the case is
  // skipped) where mounting is refused.
  bool mountSmall(const char* size) {
    std::string opts = std::string("size=") + size;
    if (::mount("tmpfs", mnt_.path().c_str(), "tmpfs", 0, opts.c_str()) != 0) return false;
    mounted_ = true;
    game_ = mnt_ / "game";
    fs::create_directories(game_);
    return true;
  }
  void TearDown() override {
    if (mounted_) ::umount2(mnt_.path().c_str(), MNT_DETACH);
  }
  std::unique_ptr<app::App> engine() {
    config::Config cfg;
    cfg.ManifestURL = srv_.manifestURL();
    cfg.GameDir = game_;
    auto a = app::App::New(cfg);
    a->Manifests.CacheDir = cache_.path();
    a->PackEnabled = [](const std::string&) { return false; };
    a->PublishRetryWait = std::chrono::milliseconds(100);
    return a;
  }
  // Every game file is either missing (old) or its published content (new).
  void expectOldOrNew() {
    for (auto& [rel, content] : files_) {
      fs::path p = fs::path(game_) / rel;
      if (fs::exists(p)) {
        EXPECT_EQ(testutil::ReadFile(p.string()), content) << rel;
      }
    }
  }

  servicetest::Store srv_;
  servicetest::Files files_;
  TempDir mnt_, cache_;
  std::string game_;
  bool mounted_ = false;
};

const std::regex kMessage(
    R"(Not enough disk space: the update needs \d+\.\d [kMG]B more on /\S+, \d+\.\d [kMG]B is free\.)");

#define MOUNT_OR_SKIP(size)                                                     \
  do {                                                                          \
    if (!mountSmall(size)) {                                                    \
      GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno) \
                   << "): the disk-space cases on a small file system need root"; \
    }                                                                           \
  } while (0)

TEST_F(SmallDisk, TooLittleRoomIsRefusedBeforeAnyFileChanges) {
  MOUNT_OR_SKIP("6m");
  auto r = engine()->Update(Context(), nullptr);
  ASSERT_FALSE(r);
  std::string text = r.error().message();
  EXPECT_TRUE(std::regex_match(text, kMessage)) << text;
  EXPECT_NE(text.find("on " + mnt_.path() + ","), std::string::npos) << text;
  ASSERT_NE(r.error().As<app::ErrDiskSpace>(), nullptr);
  EXPECT_GE(r.error().As<app::ErrDiskSpace>()->Need, 8000000);
  // Nothing was asked for, nothing written.
  EXPECT_TRUE(srv_.Log("/store/files/").empty());
  EXPECT_TRUE(fs::is_empty(game_));
}

TEST_F(SmallDisk, DiskFillingUpDuringTheRunGivesTheSameMessageAndTheNextRunCompletes) {
  MOUNT_OR_SKIP("12m");
  // Half the game first; the check passes for the rest (5 MB of 8 MB free).
  servicetest::Files half;
  for (auto& [rel, content] : files_) {
    if (rel < "data/f4") half[rel] = content;
  }
  for (auto& [rel, content] : half) testutil::WriteFile((fs::path(game_) / rel).string(), content);
  auto e = engine();
  // Then something else takes the room right after the check.
  std::string filler = mnt_ / "filler";
  e->OnInstallPlan = [&](const std::vector<manifest::Entry>&) {
    testutil::WriteFile(filler, std::string(static_cast<size_t>(7500000), 'f'));
  };
  auto r = e->Update(Context(), nullptr);
  ASSERT_FALSE(r);
  EXPECT_TRUE(std::regex_match(r.error().message(), kMessage)) << r.error().message();
  expectOldOrNew();

  fs::remove(filler);
  e->OnInstallPlan = nullptr;
  auto again = e->Update(Context(), nullptr);
  ASSERT_TRUE(again) << again.error().message();
  for (auto& [rel, content] : files_) EXPECT_EQ(testutil::ReadFile((fs::path(game_) / rel).string()), content) << rel;
}

}  // namespace
}  // namespace orvane::transfers_test
