#include "platform/platform.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <future>

#include "platform/terminal.h"
#include "testutil/testutil.h"

namespace orvane::platform {
namespace {

TEST(Platform, FoldersFollowXDG) {
  testutil::ScopedEnv home("HOME", "/home/p");
  {
    testutil::ScopedEnv cfg("XDG_CONFIG_HOME", std::nullopt);
    testutil::ScopedEnv cache("XDG_CACHE_HOME", "/var/cache/p");
    EXPECT_EQ(*ConfigDir(), "/home/p/.config");
    EXPECT_EQ(*CacheDir(), "/var/cache/p");
  }
  {
    testutil::ScopedEnv cfg("XDG_CONFIG_HOME", "relative/dir");
    EXPECT_FALSE(ConfigDir());
  }
  testutil::ScopedEnv nohome("HOME", std::nullopt);
  testutil::ScopedEnv cfg("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_FALSE(ConfigDir());
}

TEST(Platform, ExecutableAndEnvironment) {
  auto exe = ExecutablePath();
  ASSERT_TRUE(exe);
  EXPECT_EQ(std::filesystem::path(*exe).filename(), "platform_test");
  Setenv("ORVANE_PLATFORM_TEST", "v");
  EXPECT_EQ(Getenv("ORVANE_PLATFORM_TEST"), "v");
  Unsetenv("ORVANE_PLATFORM_TEST");
  EXPECT_FALSE(LookupEnv("ORVANE_PLATFORM_TEST").has_value());
  Setenv("ORVANE_PLATFORM_TEST", "");
  EXPECT_TRUE(LookupEnv("ORVANE_PLATFORM_TEST").has_value());
  Unsetenv("ORVANE_PLATFORM_TEST");
  EXPECT_EQ(Pid(), static_cast<long>(getpid()));
}

TEST(Platform, FileLockExcludesOtherProcesses) {
  testutil::TempDir d;
  std::string path = d / "x.lock";
  auto lock = FileLock::TryLock(path);
  ASSERT_TRUE(lock);
  pid_t child = fork();
  if (child == 0) {
    auto again = FileLock::TryLock(path);
    _exit(!again && again.error().Is(ErrLocked) ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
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
    ASSERT_EQ(kill(getpid(), c.sig), 0);
    auto f = got.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready) << c.sig;
    EXPECT_EQ(f.get(), c.want) << c.sig;
  }
}

}  // namespace
}  // namespace orvane::platform
