/*
 * Tests the instance lock both inside this process and across processes. Inside, locks taken by
 * earlier Acquire calls stay held. Across processes, the probe program is run through popen with a
 * chosen environment and its output lines are read. Probe wraps one child run, and parse turns its
 * first line into an Outcome. Since a lock lasts until its process ends, the cross-process tests
 * time when each child takes the lock, waits for it or gives up.
 */
#include "instance/instance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "instance/instance_internal.h"
#include "platform/platform.h"
#include "testutil/testutil.h"

namespace orvane::instance {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

TEST(Instance, LockFileInRuntimeElseCacheFolder) {
  testutil::TempDir d;
  {
    testutil::ScopedEnv run("XDG_RUNTIME_DIR", d / "run");
    EXPECT_EQ(*lockPath(), d / "run/VeskOrvaneLauncher.lock");
  }
  testutil::ScopedEnv run("XDG_RUNTIME_DIR", std::nullopt);
  // With no runtime folder, the cache folder is used and created, missing parents included.
  testutil::ScopedEnv cache("XDG_CACHE_HOME", d / "cache/new");
  EXPECT_EQ(*lockPath(), d / "cache/new/VeskOrvaneLauncher.lock");
  EXPECT_TRUE(fs::is_directory(d / "cache/new"));
}

TEST(Instance, SecondAcquireSeesTheFirst) {
  testutil::TempDir d;
  testutil::ScopedEnv run("XDG_RUNTIME_DIR", d.path());
  testutil::ScopedEnv marker(kRestartVar, std::nullopt);
  // This lock stays held for the rest of the test process, so even the second Acquire in the same
  // process sees it.
  ASSERT_TRUE(Acquire());
  EXPECT_TRUE(fs::exists(d / "VeskOrvaneLauncher.lock"));
  auto again = Acquire();
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(ErrAnotherRunning));
  EXPECT_EQ(again.error().message(), "another launcher is running");
}

TEST(Instance, LockThatCannotBeMadeIsAnotherError) {
  testutil::TempDir d;
  testutil::WriteFile(d / "file", "x");
  // The runtime folder would lie under a regular file, so it cannot be made, and Acquire fails
  // with an error other than ErrAnotherRunning.
  testutil::ScopedEnv run("XDG_RUNTIME_DIR", d / "file/run");
  {
    testutil::ScopedEnv marker(kRestartVar, std::nullopt);
    auto st = Acquire();
    ASSERT_FALSE(st);
    EXPECT_FALSE(st.error().Is(ErrAnotherRunning)) << st.error().message();
  }
  // After a restart such an error is given at once, not retried, and the marker
  // is gone.
  testutil::ScopedEnv marker(kRestartVar, "4242");
  const auto start = std::chrono::steady_clock::now();
  // The 60 s wait is never used, because a non-lock error returns at once; the 30 s bound below
  // checks that.
  auto st = acquire(milliseconds(60000));
  ASSERT_FALSE(st);
  EXPECT_FALSE(st.error().Is(ErrAnotherRunning));
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(30000));
  EXPECT_FALSE(platform::LookupEnv(kRestartVar));
}

TEST(Instance, MarkRestartSetsThisProcessID) {
  testutil::ScopedEnv marker(kRestartVar, std::nullopt);
  MarkRestart();
  EXPECT_EQ(platform::Getenv(kRestartVar), std::to_string(platform::Pid()));
}

// One run of the probe program in its own process.
class Probe {
 public:
  // env: assignments for the child's environment ("A=1 B=2").
  Probe(const std::string& env, const std::string& args) {
    // env -u drops any restart marker inherited from the test run before the given assignments are
    // added. exec makes the probe replace the shell, so pclose waits on the probe itself.
    const std::string cmd =
        "exec env -u " + std::string(kRestartVar) + " " + env + " '" + ORVANE_INSTANCE_PROBE + "' " + args;
    f_ = popen(cmd.c_str(), "r");
  }
  ~Probe() {
    // Read to the end so the child never writes into a closed pipe.
    while (f_ && !Line().empty()) {
    }
    Wait();
  }
  // The next line of output, without its line end.
  std::string Line() {
    if (!f_) return "";
    char buf[512];
    // Empty at the end of the output or on a read error, which also ends the destructor's draining
    // loop.
    if (!std::fgets(buf, sizeof buf, f_)) return "";
    std::string s(buf);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  int Wait() {
    if (!f_) return -1;
    // Gives the child's wait status; the tests expect 0 for a run that exits normally with status
    // 0.
    int rc = pclose(f_);
    f_ = nullptr;
    return rc;
  }

 private:
  std::FILE* f_ = nullptr;
};

struct Outcome {
  std::string kind;  // primary, secondary, error
  long ms = -1;      // time taken by Acquire
  std::string marker;
};

Outcome parse(const std::string& line) {
  Outcome o;
  std::istringstream in(line);
  in >> o.kind >> o.ms >> o.marker;
  return o;
}

class InstanceProcesses : public ::testing::Test {
 protected:
  std::string env(const std::string& extra = "") const {
    // All probes in a test share this one runtime folder, so they compete for the same lock file.
    return "XDG_RUNTIME_DIR='" + dir_.path() + "' " + extra;
  }
  testutil::TempDir dir_;
};

TEST_F(InstanceProcesses, SecondLauncherIsSecondary) {
  // The first probe holds the lock for 1.5 s. Reading its first line waits until it has taken the
  // lock.
  Probe first(env(), "1500");
  Outcome a = parse(first.Line());
  ASSERT_EQ(a.kind, "primary");
  Probe second(env(), "0");
  const std::string line = second.Line();
  Outcome b = parse(line);
  EXPECT_EQ(b.kind, "secondary") << line;
  EXPECT_NE(line.find("another launcher is running"), std::string::npos) << line;
  // A secondary still runs to the end and exits with 0; it only reports the error.
  EXPECT_EQ(second.Line(), "done");
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_EQ(first.Line(), "done");
  EXPECT_EQ(first.Wait(), 0);
  // The lock goes with the process that held it.
  Probe third(env(), "0");
  // Once the first probe has exited, its lock is gone and a new probe becomes primary.
  EXPECT_EQ(parse(third.Line()).kind, "primary");
}

TEST_F(InstanceProcesses, RestartWaitsForPredecessor) {
  Probe first(env(), "1000");
  ASSERT_EQ(parse(first.Line()).kind, "primary");
  // The marker makes this probe retry until the first one ends after its 1 s hold. It becomes
  // primary only after at least one 200 ms pause, and the marker has been removed by then.
  Probe second(env("ORVANE_LAUNCHER_RESTART=12345"), "0");
  const std::string line = second.Line();
  Outcome b = parse(line);
  EXPECT_EQ(b.kind, "primary") << line;
  EXPECT_GE(b.ms, 200) << "took the lock without waiting for the predecessor: " << line;
  EXPECT_EQ(b.marker, "marker=unset") << line;
  EXPECT_EQ(first.Line(), "done");  // the predecessor ended first
}

TEST_F(InstanceProcesses, RestartGivesUpAfterTheLimit) {
  Probe first(env(), "2500");
  ASSERT_EQ(parse(first.Line()).kind, "primary");
  // With WAIT_MS 400 against a 2.5 s holder, the retries stop after about 400 ms and the result is
  // secondary.
  Probe second(env("ORVANE_LAUNCHER_RESTART=1"), "0 400");
  const std::string line = second.Line();
  Outcome b = parse(line);
  EXPECT_EQ(b.kind, "secondary") << line;
  EXPECT_GE(b.ms, 400) << line;
  EXPECT_EQ(b.marker, "marker=unset") << line;
}

}  // namespace
}  // namespace orvane::instance
