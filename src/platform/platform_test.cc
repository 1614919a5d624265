/*
 * Tests the Linux side of the platform seams. It covers the config and cache folders chosen from
 * the XDG variables and HOME, the executable path, the environment calls and Pid. It also covers
 * MappedFile over large, empty and non-regular files, FileLock against a forked process, and
 * InterruptHandler on SIGINT and SIGTERM. Environment settings go through testutil::ScopedEnv
 * objects nested in blocks, so each setting belongs to its block.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <future>

#include "platform/fileinfo.h"
#include "platform/terminal.h"
#include "testutil/testutil.h"

namespace orvane::platform {
namespace {

TEST(Platform, FoldersFollowXDG) {
  testutil::ScopedEnv home("HOME", "/home/p");
  {
    // With XDG_CONFIG_HOME unset, the config folder is HOME plus /.config. An XDG_CACHE_HOME that
    // is set is taken as it stands.
    testutil::ScopedEnv cfg("XDG_CONFIG_HOME", std::nullopt);
    testutil::ScopedEnv cache("XDG_CACHE_HOME", "/var/cache/p");
    EXPECT_EQ(*ConfigDir(), "/home/p/.config");
    EXPECT_EQ(*CacheDir(), "/var/cache/p");
  }
  {
    // A relative XDG_CONFIG_HOME makes ConfigDir fail rather than fall back to HOME.
    testutil::ScopedEnv cfg("XDG_CONFIG_HOME", "relative/dir");
    EXPECT_FALSE(ConfigDir());
  }
  // With neither HOME nor XDG_CONFIG_HOME set, ConfigDir is expected to fail.
  testutil::ScopedEnv nohome("HOME", std::nullopt);
  testutil::ScopedEnv cfg("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_FALSE(ConfigDir());
}

TEST(Platform, ExecutableAndEnvironment) {
  auto exe = ExecutablePath();
  ASSERT_TRUE(exe);
  // ExecutablePath must name this test binary itself.
  EXPECT_EQ(std::filesystem::path(*exe).filename(), "platform_test");
  Setenv("ORVANE_PLATFORM_TEST", "v");
  EXPECT_EQ(Getenv("ORVANE_PLATFORM_TEST"), "v");
  Unsetenv("ORVANE_PLATFORM_TEST");
  EXPECT_FALSE(LookupEnv("ORVANE_PLATFORM_TEST").has_value());
  // A variable set to the empty string still counts as present for LookupEnv, while Getenv gives
  // an empty string for both cases.
  Setenv("ORVANE_PLATFORM_TEST", "");
  EXPECT_TRUE(LookupEnv("ORVANE_PLATFORM_TEST").has_value());
  Unsetenv("ORVANE_PLATFORM_TEST");
  EXPECT_EQ(Pid(), static_cast<long>(getpid()));
}

// A mapped file reads as the file; pages given back read in again; an
// empty file maps to nothing; only regular files are mapped.
TEST(Platform, MappedFileReadsTheFileAndGivesPagesBack) {
  testutil::TempDir dir;
  std::string big;
  // Appends "0,1,2,..." until the text passes 3 MiB (3 << 20 bytes), so the mapping spans many
  // pages.
  for (int i = 0; big.size() < (3u << 20); ++i) big += std::to_string(i) + ",";
  const std::string path = dir / "big";
  testutil::WriteFile(path, big);
  auto m = MappedFile::Open(path);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->view(), big);
  // The offsets include zero, one inside the second 4096-byte page, the last byte and one beyond
  // the size. The view must read the same afterwards, because released pages read back from the
  // file.
  for (size_t at : {size_t(0), size_t(5000), size_t(1) << 20, big.size() - 1, big.size() + 100}) m->Release(at);
  EXPECT_EQ(m->view(), big);
  // The moved-from MappedFile must hold nothing, which leaves its destructor nothing to unmap.
  MappedFile moved = std::move(*m);
  EXPECT_TRUE(m->view().empty());
  EXPECT_EQ(moved.view(), big);

  testutil::WriteFile(dir / "empty", "");
  auto e = MappedFile::Open(dir / "empty");
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_TRUE(e->view().empty());
  e->Release(10);

  auto missing = MappedFile::Open(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrNotExist)) << missing.error().message();
  // A FIFO without a writer must be refused as not a regular file instead of blocking the open.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  auto fifo = MappedFile::Open(dir / "fifo");
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().message(), "open " + (dir / "fifo") + ": not a regular file");
  // A folder opens read-only, but Open refuses it because it is not a regular file.
  auto folder = MappedFile::Open(dir.path());
  EXPECT_FALSE(folder);
}

TEST(Platform, FileLockExcludesOtherProcesses) {
  testutil::TempDir d;
  std::string path = d / "x.lock";
  auto lock = FileLock::TryLock(path);
  ASSERT_TRUE(lock);
  // The child tries the same path and exits 0 only when it is told that another process holds the
  // lock. The parent reads that exit status.
  pid_t child = fork();
  if (child == 0) {
    auto again = FileLock::TryLock(path);
    _exit(!again && again.error().Is(ErrLocked) ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Destroying the lock releases it, so a new TryLock succeeds.
  lock->reset();
  EXPECT_TRUE(FileLock::TryLock(path));
}

TEST(Platform, InterruptHandlerTellsWhichSignal) {
  struct Case {
    int sig;
    Interrupt want;
  };
  for (auto c : {Case{SIGINT, Interrupt::kInterrupt}, Case{SIGTERM, Interrupt::kTerminate}}) {
    std::promise<Interrupt> got;
    InterruptHandler h([&got](Interrupt i) { got.set_value(i); });
    // The signal goes to this very process. The handler's callback fulfils the promise, and the 5
    // s wait bounds a handler that never runs.
    ASSERT_EQ(kill(getpid(), c.sig), 0);
    auto f = got.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready) << c.sig;
    EXPECT_EQ(f.get(), c.want) << c.sig;
  }
}

}  // namespace
}  // namespace orvane::platform
