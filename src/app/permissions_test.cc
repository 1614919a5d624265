// The write probe and the grant's control flow with the parts replaced: the
// tools are small scripts of the test, the elevation a recording function.
// The cases that need a folder the user may not change run for real, as an
// unprivileged user, in tests/migration (permissions_integration_test); here
// they run only when the tests do not run as root.
#include "app/permissions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "app/migration.h"
#include "testutil/testutil.h"

namespace orvane::app {
namespace {

namespace fs = std::filesystem;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::Tree;
using testutil::WriteFile;

// A program that appends its arguments to log and exits with code.
std::string script(const TempDir& tmp, const std::string& name, int code) {
  // The script appends its arguments, joined by spaces, to <name>.log and exits with the given
  // code. The tests read that log to see how the tool was called.
  const std::string p = tmp / name;
  WriteFile(p, "#!/bin/sh\necho \"$@\" >> \"" + (tmp / (name + ".log")) + "\"\nexit " + std::to_string(code) + "\n");
  fs::permissions(p, fs::perms(0755));
  return p;
}

// Stands in for elevation: it counts calls, runs effect (for example, making the folder writable
// as a grant would), then returns answer.
struct Recorder {
  int calls = 0;
  Status answer;
  std::function<void()> effect;
};

Rights rightsWith(Recorder& rec, bool elevated, const std::string& state) {
  Rights r;
  r.Elevated = [elevated] { return elevated; };
  // The lambda holds rec by reference, so the Recorder must outlive the returned Rights.
  r.RunElevated = [&rec](const std::string&, const std::vector<std::string>&) {
    rec.calls++;
    if (rec.effect) rec.effect();
    return rec.answer;
  };
  r.StateDir = state;
  return r;
}

TEST(CanRename, ARenamePairLeavesTheFileAsItWas) {
  TempDir tmp;
  WriteFile(tmp / "LUpdater.exe", "u");
  ASSERT_TRUE(canRename(tmp.path(), "LUpdater.exe"));
  // The file is back under its own name, and no probe-named file is left behind.
  EXPECT_EQ(Tree(tmp.path()), (std::map<std::string, std::string>{{"LUpdater.exe", "u"}}));
  auto missing = canRename(tmp.path(), "Nothing.exe");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrNotExist));
}

TEST(EnsureWritable, NotElevated) {
  TempDir tmp;
  Recorder rec;
  // A writable folder: one rename pair, no prompt, no tool.
  WriteFile(tmp / "ok/LUpdater.exe", "u");
  // The first probe passes, so RunElevated is never called.
  EXPECT_TRUE(ensureWritable(tmp / "ok", rightsWith(rec, false, tmp / "state")));
  EXPECT_EQ(rec.calls, 0);
  // "LUpdater.exe" gone: a probe failure that is not about permission.
  fs::create_directories(tmp / "gone");
  auto st = ensureWritable(tmp / "gone", rightsWith(rec, false, tmp / "state"));
  ASSERT_FALSE(st);
  EXPECT_EQ(reasonCode(st.error()), "probe-missing");
  EXPECT_EQ(st.error().message(), "probe: rename " + (tmp / "gone/LUpdater.exe") + ": no such file or directory");
  EXPECT_EQ(rec.calls, 0);
  // The failure stops before the marker step, so the state folder is never created.
  EXPECT_FALSE(fs::exists(tmp / "state"));
}

TEST(EnsureWritable, ElevatedGrantsDirectlyWithoutAPrompt) {
  TempDir tmp;
  WriteFile(tmp / "legacy/LUpdater.exe", "u");
  struct Case {
    const char* name;
    int toolExit;       // -1: no tool
    bool userFails;
    std::string want;   // reason, or "ok"
  };
  const Case cases[] = {
      {"the tool succeeds", 0, false, "ok"},
      {"a non-zero exit is accepted (some entries may fail)", 1, false, "ok"},
      {"the tool cannot be run", -1, false, "grant"},
      {"the user's identity cannot be read", 0, true, "grant"},
  };
  for (const Case& c : cases) {
    Recorder rec;
    Rights r = rightsWith(rec, true, tmp / "state");
    // A toolExit of -1 points grantTool at a path that does not exist. RunAndWait then fails to
    // start it, which is not an exit-code error, so the result is "grant".
    const std::string tool = c.toolExit >= 0 ? script(tmp, "setfacl", c.toolExit) : tmp / "no-setfacl";
    fs::remove(tmp / "setfacl.log");
    r.Tools.grantTool = tool;
    // When the identity fails, the result is "grant" before the tool ever runs.
    r.User = [&c]() -> Result<std::string> {
      if (c.userFails) return Fail("no identity");
      return std::string("1234");
    };
    auto st = ensureWritable(tmp / "legacy", r);
    EXPECT_EQ(st ? "ok" : reasonCode(st.error()), c.want) << c.name;
    // On the elevated path, the elevation hook is never used.
    EXPECT_EQ(rec.calls, 0) << c.name;
    if (c.toolExit >= 0 && !c.userFails) {
      // The grant is recursive and gives user 1234 rw plus X on the legacy folder.
      EXPECT_EQ(ReadFile(tmp / "setfacl.log"), "-R -m u:1234:rwX -- " + (tmp / "legacy") + "\n") << c.name;
    }
  }
}

TEST(EnsureWritable, PromptOutcomesForAFolderTheUserCannotChange) {
  // Root may rename regardless of mode bits, so the probe would never be denied.
  if (::geteuid() == 0) GTEST_SKIP() << "root may rename anywhere: see permissions_integration_test";
  TempDir tmp;
  WriteFile(tmp / "legacy/LUpdater.exe", "u");
  // Mode 0555 takes away write access to the folder, so renaming inside it is denied. unlock runs
  // before the expectations so TempDir can clean up.
  auto lock = [&] { fs::permissions(tmp / "legacy", fs::perms(0555)); };
  auto unlock = [&] { fs::permissions(tmp / "legacy", fs::perms(0755)); };
  struct Case {
    const char* name;
    Status answer;
    bool grants;
    std::string want;
    bool marker;
  };
  // "accepted" unlocks the folder through effect, so the second probe passes. An exit-code answer
  // also goes on to the second probe. Accepted but still locked gives readonly-after-grant. A
  // declined prompt writes the marker. Any other error gives "grant".
  const Case cases[] = {
      {"accepted", {}, true, "ok", false},
      {"accepted, tool failed but granted", Fail(Error::FromRecord(exitCodeErr("setfacl", 1))), true, "ok", false},
      {"accepted, nothing granted", {}, false, "readonly-after-grant-denied", false},
      {"declined", Fail(platform::ErrElevationDeclined), false, "readonly-declined", true},
      {"no elevation program", Fail("fork/exec /usr/bin/pkexec: no such file or directory"), false, "grant", false},
  };
  for (const Case& c : cases) {
    TempDir state;
    lock();
    Recorder rec;
    rec.answer = c.answer;
    if (c.grants) rec.effect = unlock;
    // The "VeskOrvane" subfolder does not exist yet, so the decline path must create the state
    // folder before writing the marker.
    auto st = ensureWritable(tmp / "legacy", rightsWith(rec, false, state / "VeskOrvane"));
    unlock();
    EXPECT_EQ(st ? "ok" : reasonCode(st.error()), c.want) << c.name;
    EXPECT_EQ(rec.calls, 1) << c.name;
    EXPECT_EQ(fs::exists(state / "VeskOrvane/migrate-elevation-declined"), c.marker) << c.name;
    if (c.marker) {
      // Declined once: no prompt any more, "readonly" with the probe's error.
      lock();
      // With the marker present, the second call returns before RunElevated, so calls stays at 1.
      auto again = ensureWritable(tmp / "legacy", rightsWith(rec, false, state / "VeskOrvane"));
      unlock();
      ASSERT_FALSE(again);
      EXPECT_EQ(reasonCode(again.error()), "readonly-denied");
      EXPECT_EQ(rec.calls, 1);
    }
  }
}

TEST(ExitCodeErr, TextAndRecognition) {
  Error e = Error::FromRecord(exitCodeErr("setfacl", 259));
  EXPECT_EQ(e.message(), "setfacl exited with 259");
  EXPECT_TRUE(isExitCodeErr(e));
  // Recognition goes by error type through wraps; matching text such as "exit status 3" is not
  // enough.
  EXPECT_TRUE(isExitCodeErr(Error::Wrap("grant", e)));
  EXPECT_FALSE(isExitCodeErr(Error::New("exit status 3")));
  EXPECT_FALSE(isExitCodeErr(platform::ErrElevationDeclined));
}

TEST(RunAndWait, ExitCodesAndTheContextsEnd) {
  TempDir tmp;
  auto ok = platform::RunAndWait(Context::Background(), script(tmp, "zero", 0), {"a b", "c"});
  EXPECT_TRUE(ok);
  // echo joins the two arguments with a space, so "a b" and "c" read back as one line.
  EXPECT_EQ(ReadFile(tmp / "zero.log"), "a b c\n");
  auto three = platform::RunAndWait(Context::Background(), script(tmp, "three", 3), {});
  ASSERT_FALSE(three);
  EXPECT_EQ(three.error().message(), "three exited with 3");
  // A program that does not end is killed when the context ends.
  WriteFile(tmp / "sleeper", "#!/bin/sh\nexec sleep 60\n");
  fs::permissions(tmp / "sleeper", fs::perms(0755));
  // The sleeper would run for 60 seconds; the 200 ms context ends it, and that failure is not an
  // exit-code error.
  auto ctx = WithTimeout(Context::Background(), std::chrono::milliseconds(200));
  auto ended = platform::RunAndWait(ctx, tmp / "sleeper", {});
  ASSERT_FALSE(ended);
  EXPECT_FALSE(isExitCodeErr(ended.error()));
}

TEST(RunElevated, DeclinedPromptAndExitCodes) {
  TempDir tmp;
  platform::ElevationTools tools;
  // An elevator exit of 126 is read as a declined prompt. The log shows the elevator gets the
  // target program first, then its arguments.
  tools.elevator = script(tmp, "declines", 126);
  auto declined = platform::RunElevated(tools, "/usr/bin/setfacl", {"-x"}, std::chrono::seconds(10));
  ASSERT_FALSE(declined);
  EXPECT_TRUE(declined.error().Is(platform::ErrElevationDeclined));
  EXPECT_EQ(ReadFile(tmp / "declines.log"), "/usr/bin/setfacl -x\n");
  tools.elevator = script(tmp, "fails", 4);
  auto failed = platform::RunElevated(tools, "/usr/bin/setfacl", {}, std::chrono::seconds(10));
  ASSERT_FALSE(failed);
  // Another non-zero exit is reported under the target program's base name, not the elevator's.
  EXPECT_EQ(failed.error().message(), "setfacl exited with 4");
  // Still running after the limit: the system's "still active" code.
  WriteFile(tmp / "slow", "#!/bin/sh\nexec sleep 2\n");
  fs::permissions(tmp / "slow", fs::perms(0755));
  tools.elevator = tmp / "slow";
  // A 100 ms limit against a two-second run gives an exit-code error with the code 259.
  auto slow = platform::RunElevated(tools, "/usr/bin/setfacl", {}, std::chrono::milliseconds(100));
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().message(), "setfacl exited with 259");
  tools.elevator = tmp / "missing";
  auto missing = platform::RunElevated(tools, "/usr/bin/setfacl", {}, std::chrono::seconds(10));
  ASSERT_FALSE(missing);
  // An elevator that cannot be started fails with a start error, not an exit code.
  EXPECT_FALSE(isExitCodeErr(missing.error()));
}

}  // namespace
}  // namespace orvane::app
