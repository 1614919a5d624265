/*
 * Tests the debug log through its public calls. An Init with the log off must create no file. Two
 * sessions must append to one file in exact line format and leave it at 0644. Lines written from
 * four threads must each come out whole. Each test first calls ResetForTest so that Init really
 * opens the file in its own temporary folder.
 */
#include "core/debuglog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <thread>

#include "testutil/testutil.h"

namespace orvane {
namespace {

TEST(DebugLog, OffWritesNothing) {
  testutil::TempDir d;
  debuglog::ResetForTest();
  // Init returns before touching the folder when disabled, so no file may appear even after dbg is
  // called.
  debuglog::Init(false, d.path(), 42);
  dbg("x %d", 1);
  EXPECT_FALSE(std::filesystem::exists(d / "launcher-debug.log"));
}

TEST(DebugLog, SessionsAppendWithExactLineFormat) {
  testutil::TempDir d;
  for (int session = 0; session < 2; ++session) {
    // Closing between sessions makes the next Init reopen the same file in append mode, so both
    // sessions end up in one file.
    debuglog::ResetForTest();
    debuglog::Init(true, d.path(), 4242 + session);
    dbg("config: env=%q", "dev");
  }
  debuglog::ResetForTest();
  std::string text = testutil::ReadFile(d / "launcher-debug.log");
  // Captures the message after the stamp; a line that fails the pattern fails the test and is
  // printed.
  std::regex line(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} (.*)$)");
  std::vector<std::string> msgs;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    msgs.push_back(m[1]);
  }
  // %q quotes the argument, which is why dev appears in double quotes.
  std::vector<std::string> want = {
      "=== launcher debug session start (pid 4242) ===", "config: env=\"dev\"",
      "=== launcher debug session start (pid 4243) ===", "config: env=\"dev\""};
  EXPECT_EQ(msgs, want);
  struct stat st;
  ASSERT_EQ(stat((d / "launcher-debug.log").c_str(), &st), 0);
  // Init sets the bits with replace, so the result is 0644 whatever the umask.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(DebugLog, LinesFromManyThreadsStayWhole) {
  testutil::TempDir d;
  debuglog::ResetForTest();
  debuglog::Init(true, d.path(), 1);
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([t] {
      for (int i = 0; i < 200; ++i) dbg("thread %d line %d", t, i);
    });
  for (auto& t : ts) t.join();
  debuglog::ResetForTest();
  std::string text = testutil::ReadFile(d / "launcher-debug.log");
  std::istringstream in(text);
  int n = 0;
  for (std::string l; std::getline(in, l);) {
    ++n;
    // Any line cut by another thread's write would fail this pattern.
    EXPECT_TRUE(std::regex_match(l, std::regex(R"(^\S+ \S+ (===.*|thread \d line \d+)$)"))) << l;
  }
  // 4 threads × 200 lines, plus the single session line written by Init: 801.
  EXPECT_EQ(n, 801);
}

}  // namespace
}  // namespace orvane
