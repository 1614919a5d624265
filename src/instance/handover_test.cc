/*
 * Tests for handing a second launcher start to the one already running. They cover where the
 * hand-over socket goes, the one-line JSON message and how loosely it is decoded, and the live
 * path from SecondStartListener::Claim through Listen to HandOver. Each test points
 * XDG_RUNTIME_DIR at a fresh temporary folder, so every test has its own socket and lock. Received
 * collects the starts passed to the listener's callback under a mutex, so the test thread can wait
 * until a given number has arrived.
 */
#include "instance/handover.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "instance/instance_internal.h"
#include "platform/localsocket.h"
#include "platform/platform.h"
#include "testutil/testutil.h"

namespace orvane::instance {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kID = "com.veskorvane.launcher";

// Second starts as a listener received them.
class Received {
 public:
  // Called from the listener callback; notify_all wakes any WaitFor that is waiting on the count.
  void Add(const SecondStart& s) {
    std::lock_guard l(mu_);
    starts_.push_back(s);
    cv_.notify_all();
  }
  // Waits until n have arrived; the list so far.
  std::vector<SecondStart> WaitFor(size_t n) {
    std::unique_lock l(mu_);
    // Gives up after 10 s instead of hanging. The caller then checks the size, so a missing start
    // shows up as a wrong count.
    cv_.wait_for(l, 10s, [&] { return starts_.size() >= n; });
    return starts_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<SecondStart> starts_;
};

TEST(HandOver, SocketInRuntimeElseCacheElseTmp) {
  testutil::TempDir d;
  {
    // When the runtime folder is set it wins, and the socket sits directly in it as "<id>.sock".
    testutil::ScopedEnv run("XDG_RUNTIME_DIR", d / "run");
    EXPECT_EQ(handOverSocket(kID), d / "run/com.veskorvane.launcher.sock");
  }
  // With the runtime folder unset, the cache folder is used next, and its subfolder is created
  // when missing.
  testutil::ScopedEnv run("XDG_RUNTIME_DIR", std::nullopt);
  {
    testutil::ScopedEnv cache("XDG_CACHE_HOME", d / "cache");
    EXPECT_EQ(handOverSocket(kID), d / "cache/VeskOrvane/com.veskorvane.launcher.sock");
    EXPECT_TRUE(fs::is_directory(d / "cache/VeskOrvane"));
  }
  testutil::ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
  // Unsetting HOME as well as XDG_CACHE_HOME leaves no cache folder, so the path falls back to
  // /tmp.
  testutil::ScopedEnv home("HOME", std::nullopt);
  EXPECT_EQ(handOverSocket("x"), "/tmp/x.sock");
}

TEST(HandOver, MessageIsOneJSONLine) {
  // Spaces in arguments are kept and quotes are escaped. The encoded line ends in a newline, and
  // an empty start still writes both keys.
  EXPECT_EQ(encodeSecondStart({{"/opt/vesk-launcher", "a b", "\"q\""}, "/home/p/dir"}),
            "{\"args\":[\"/opt/vesk-launcher\",\"a b\",\"\\\"q\\\"\"],\"cwd\":\"/home/p/dir\"}\n");
  EXPECT_EQ(encodeSecondStart({}), "{\"args\":[],\"cwd\":\"\"}\n");

  // Decoding never fails. Key order does not matter and non-string array items are dropped. A
  // field of the wrong type, a non-object, non-JSON text or an empty string all give empty fields.
  struct Case {
    const char* message;
    std::vector<std::string> args;
    std::string cwd;
  } cases[] = {
      {"{\"args\":[\"x\",\"y\"],\"cwd\":\"/w\"}\n", {"x", "y"}, "/w"},
      {"{\"cwd\":\"/w\",\"args\":[\"x\"]}", {"x"}, "/w"},
      {"{\"args\":[\"x\",1,null,\"z\"],\"cwd\":\"/w\"}", {"x", "z"}, "/w"},
      {"{\"args\":\"x\",\"cwd\":7}", {}, ""},
      {"{}", {}, ""},
      {"[\"x\"]", {}, ""},
      {"not json", {}, ""},
      {"", {}, ""},
  };
  for (auto& c : cases) {
    SecondStart s = decodeSecondStart(c.message);
    EXPECT_EQ(s.args, c.args) << c.message;
    EXPECT_EQ(s.cwd, c.cwd) << c.message;
  }
}

TEST(HandOver, SecondStartReachesTheRunningListener) {
  testutil::TempDir d;
  testutil::ScopedEnv run("XDG_RUNTIME_DIR", d.path());
  // The first claim takes the lock file and returns a listener. The socket only appears once
  // Listen has been called.
  auto first = SecondStartListener::Claim(kID);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_NE(*first, nullptr);
  EXPECT_TRUE(fs::exists(d / "com.veskorvane.launcher.sock.lock"));
  Received got;
  (*first)->Listen([&](const SecondStart& s) { got.Add(s); });
  EXPECT_TRUE(fs::is_socket(d / "com.veskorvane.launcher.sock"));

  // A second start finds the lock held and hands over, twice.
  auto second = SecondStartListener::Claim(kID);
  ASSERT_TRUE(second);
  // A claim that finds the lock held succeeds but gives a null listener, which tells the caller to
  // hand over instead.
  EXPECT_EQ(*second, nullptr);
  ASSERT_TRUE(HandOver(kID, {{"vesk-launcher", "--x"}, "/somewhere"}));
  ASSERT_TRUE(HandOver(kID, {{"vesk-launcher"}, ""}));
  // The two starts arrive in the order they were sent.
  auto starts = got.WaitFor(2);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0].args, (std::vector<std::string>{"vesk-launcher", "--x"}));
  EXPECT_EQ(starts[0].cwd, "/somewhere");
  EXPECT_EQ(starts[1].args, (std::vector<std::string>{"vesk-launcher"}));
  EXPECT_EQ(starts[1].cwd, "");

  // A message of another shape still counts as a second start.
  ASSERT_TRUE(platform::LocalSend(d / "com.veskorvane.launcher.sock", "garbage"));
  starts = got.WaitFor(3);
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_TRUE(starts[2].args.empty());

  // When the running launcher goes, its socket goes and the hand-over is
  // free for the next one.
  first->reset();
  EXPECT_FALSE(fs::exists(d / "com.veskorvane.launcher.sock"));
  auto next = SecondStartListener::Claim(kID);
  ASSERT_TRUE(next);
  EXPECT_NE(*next, nullptr);
}

TEST(HandOver, SenderWaitsForAListenerThatIsStillStarting) {
  testutil::TempDir d;
  testutil::ScopedEnv run("XDG_RUNTIME_DIR", d.path());
  auto first = SecondStartListener::Claim(kID);
  ASSERT_TRUE(first && *first);
  Received got;
  // Listen begins 300 ms after HandOver is called, so the sender has to retry until the socket
  // appears.
  std::thread late([&] {
    std::this_thread::sleep_for(300ms);
    (*first)->Listen([&](const SecondStart& s) { got.Add(s); });
  });
  Status st = HandOver(kID, {{"a"}, "/w"});
  late.join();
  ASSERT_TRUE(st) << st.error().message();
  auto starts = got.WaitFor(1);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].cwd, "/w");
}

TEST(HandOver, NobodyListeningIsAnErrorAfterTheAttempts) {
  testutil::TempDir d;
  testutil::ScopedEnv run("XDG_RUNTIME_DIR", d.path());
  const auto start = std::chrono::steady_clock::now();
  // Three attempts 50 ms apart with nobody listening. The test expects at least 3 × 50 ms = 150 ms
  // to pass before the failure.
  Status st = handOver(kID, {{"a"}, ""}, 3, 50ms);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "hand-over: the running launcher did not answer");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
}

TEST(HandOver, ListenerDestroyedWhileAStartIsHandedToItWaitsForIt) {
  testutil::TempDir d;
  testutil::ScopedEnv run("XDG_RUNTIME_DIR", d.path());
  auto first = SecondStartListener::Claim(kID);
  ASSERT_TRUE(first && *first);
  std::mutex mu;
  std::condition_variable cv;
  // entered tells the test the callback has started; finished is set only after the callback's 200
  // ms sleep.
  bool entered = false, finished = false;
  (*first)->Listen([&](const SecondStart&) {
    {
      std::lock_guard l(mu);
      entered = true;
    }
    cv.notify_all();
    std::this_thread::sleep_for(200ms);
    std::lock_guard l(mu);
    finished = true;
  });
  ASSERT_TRUE(HandOver(kID, {{"a"}, ""}));
  {
    std::unique_lock l(mu);
    ASSERT_TRUE(cv.wait_for(l, 10s, [&] { return entered; }));
  }
  // Destroying the listener while its callback sleeps must block until the callback returns, so
  // finished is already true below.
  first->reset();
  std::lock_guard l(mu);
  EXPECT_TRUE(finished);
}

TEST(HandOver, ListenFailureLeavesTheLockHeld) {
  testutil::TempDir d;
  // A socket path longer than a Unix socket address can hold.
  const std::string deep = d / std::string(100, 'd');
  fs::create_directories(deep);
  testutil::ScopedEnv run("XDG_RUNTIME_DIR", deep);
  // Claim still succeeds in the deep folder; only the socket's address is too long.
  auto first = SecondStartListener::Claim(kID);
  ASSERT_TRUE(first && *first);
  (*first)->Listen([](const SecondStart&) {});
  auto second = SecondStartListener::Claim(kID);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, nullptr);
  // With no socket to reach, a single 1 ms attempt fails.
  EXPECT_FALSE(handOver(kID, {{"a"}, ""}, 1, 1ms));
}

}  // namespace
}  // namespace orvane::instance
