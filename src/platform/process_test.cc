/*
 * Tests the POSIX process layer in two layers. First come the pure helpers that build argv, merge
 * the environment and turn a wait status into a message. Then come real starts of /bin/sh through
 * runShell, whose output lands in a file, a script held open and run through its descriptor,
 * LookPath's handling of empty PATH entries, and the rule that captured output never goes through
 * a link or into a FIFO.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/process_internal.h"
#include "testutil/testutil.h"

namespace orvane::platform {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;
using Strings = std::vector<std::string>;

// Arguments are passed on verbatim, with no quoting or expansion, so quotes, "$HOME", "*" and
// empty strings come out unchanged after the program.
TEST(ProcessArgv, ProgramFirstThenEachArgumentAsGiven) {
  struct Case {
    std::string program;
    Strings args;
    Strings want;
  } cases[] = {
      {"/bin/sh", {}, {"/bin/sh"}},
      {"/g/client", {"-a", "b c", ""}, {"/g/client", "-a", "b c", ""}},
      {"prog", {"'q'", "\"d\"", "$HOME", "*"}, {"prog", "'q'", "\"d\"", "$HOME", "*"}},
  };
  for (auto& c : cases) {
    Strings argv = internal::buildArgv(c.program, c.args);
    EXPECT_EQ(argv, c.want) << c.program;
    std::vector<char*> ptrs = internal::cStrings(argv);
    ASSERT_EQ(ptrs.size(), argv.size() + 1);
    // The pointers point into argv's own strings, so argv must outlive them, and a null pointer
    // ends the list as exec needs.
    for (size_t i = 0; i < argv.size(); i++) EXPECT_EQ(ptrs[i], argv[i].data());
    EXPECT_EQ(ptrs.back(), nullptr);
  }
}

// A set name removes only inherited entries whose text before "=", or whole text if there is no
// "=", equals it: setting PATH drops "PATH=/bin" but keeps "PATHX=keep". Set entries are appended
// in their given order.
TEST(ProcessEnv, SetNamesReplaceInheritedOnesAndComeLast) {
  const char* base[] = {"HOME=/h", "PATH=/bin", "PATHX=keep", "LANG=C", "BARE", "EQ=a=b", nullptr};
  struct Case {
    const char* name;
    const char* const* base;
    Env set;
    Strings want;
  } cases[] = {
      {"inherited as is", base, {}, {"HOME=/h", "PATH=/bin", "PATHX=keep", "LANG=C", "BARE", "EQ=a=b"}},
      {"one replaced, by its whole name only",
       base,
       {{"PATH", "/opt"}},
       {"HOME=/h", "PATHX=keep", "LANG=C", "BARE", "EQ=a=b", "PATH=/opt"}},
      {"new names appended in order",
       base,
       {{"WINEDLLOVERRIDES", "d3d9=n,b"}, {"A", ""}},
       {"HOME=/h", "PATH=/bin", "PATHX=keep", "LANG=C", "BARE", "EQ=a=b", "WINEDLLOVERRIDES=d3d9=n,b", "A="}},
      {"an entry without '=' is named by all of it",
       base,
       {{"BARE", "1"}, {"EQ", "c"}},
       {"HOME=/h", "PATH=/bin", "PATHX=keep", "LANG=C", "BARE=1", "EQ=c"}},
      {"a name set twice gives both, in order", base, {{"LANG", "x"}, {"LANG", "y"}},
       {"HOME=/h", "PATH=/bin", "PATHX=keep", "BARE", "EQ=a=b", "LANG=x", "LANG=y"}},
      {"no inherited environment", nullptr, {{"A", "1"}}, {"A=1"}},
  };
  for (auto& c : cases) EXPECT_EQ(internal::buildEnv(c.base, c.set), c.want) << c.name;
}

// A clean exit 0 is success, any other exit code is "exit status N", a signal is "signal: " with
// its lower-case description, and any other status, such as a stop, is "wait status" with the raw
// number.
TEST(ProcessWait, OutcomeFromTheWaitStatus) {
  struct Case {
    int status;
    std::string want;  // "" for success
  } cases[] = {
      {W_EXITCODE(0, 0), ""},
      {W_EXITCODE(3, 0), "exit status 3"},
      {W_EXITCODE(255, 0), "exit status 255"},
      {W_EXITCODE(0, SIGTERM), "signal: terminated"},
      {W_EXITCODE(0, SIGKILL), "signal: killed"},
      {W_EXITCODE(0, SIGSEGV), "signal: segmentation fault"},
      {W_STOPCODE(SIGSTOP), "wait status " + std::to_string(W_STOPCODE(SIGSTOP))},
  };
  for (auto& c : cases) {
    Status st = internal::waitOutcome(c.status);
    if (c.want.empty()) {
      EXPECT_TRUE(st) << c.status;
    } else {
      ASSERT_FALSE(st) << c.status;
      EXPECT_EQ(st.error().message(), c.want);
    }
  }
}

// Runs /bin/sh -c script with args, its output appended to a file.
struct ShellRun {
  // The content of out.txt after the run; it is empty if the start failed.
  std::string output;
  // The start error, or else Wait's result.
  Status outcome;
};

// The script follows "-c", so the first entry of args becomes $0 and the rest become $1 and
// onward. For example, {"name", "a b"} gives $0 "name" and $1 "a b".
ShellRun runShell(const testutil::TempDir& d, const std::string& script, const Strings& args, const Env& env = {},
                  const std::string& dir = "") {
  StartSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", script};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.setEnv = env;
  spec.dir = dir;
  // Output is appended, so runs that share d gather their output in one out.txt.
  spec.outputPath = d / "out.txt";
  auto p = Process::Start(spec);
  if (!p) return {"", Fail(p.error())};
  Status st = (*p)->Wait();
  return {testutil::ReadFile(d / "out.txt"), st};
}

TEST(ProcessStart, ShellSeesArgumentsEnvironmentAndFolder) {
  testutil::TempDir d;
  testutil::ScopedEnv inherited("ORVANE_PROC_INHERITED", "from parent");
  testutil::ScopedEnv replaced("ORVANE_PROC_REPLACED", "old");
  // Traced: "$0" and "$@" print "name|a b||'q'|$HOME|", where the empty argument leaves "||". The
  // three variables then print "from parent|new|x=y|" and pwd prints the folder.
  auto r = runShell(d,
                    "printf '%s|' \"$0\" \"$@\"; printf '%s|%s|%s|' \"$ORVANE_PROC_INHERITED\" "
                    "\"$ORVANE_PROC_REPLACED\" \"$ORVANE_PROC_NEW\"; pwd",
                    {"name", "a b", "", "'q'", "$HOME"}, {{"ORVANE_PROC_REPLACED", "new"}, {"ORVANE_PROC_NEW", "x=y"}},
                    d.path());
  ASSERT_TRUE(r.outcome) << r.outcome.error().message();
  EXPECT_EQ(r.output, "name|a b||'q'|$HOME|from parent|new|x=y|" + d.path() + "\n");
}

// Of the five scripts only the third writes anything, so out.txt ends with just its standard
// output and standard error, in that order.
TEST(ProcessStart, OutcomesAndErrors) {
  testutil::TempDir d;
  struct Case {
    const char* script;
    std::string want;
  } cases[] = {
      {"exit 0", ""},
      {"exit 3", "exit status 3"},
      {"echo out; echo err >&2; exit 7", "exit status 7"},
      {"kill -TERM $$", "signal: terminated"},
      {"kill -KILL $$", "signal: killed"},
  };
  for (auto& c : cases) {
    auto r = runShell(d, c.script, {});
    if (c.want.empty()) {
      EXPECT_TRUE(r.outcome) << c.script;
    } else {
      ASSERT_FALSE(r.outcome) << c.script;
      EXPECT_EQ(r.outcome.error().message(), c.want) << c.script;
    }
  }
  // Standard output and error both went to the file, appended.
  EXPECT_EQ(testutil::ReadFile(d / "out.txt"), "out\nerr\n");

  StartSpec missing;
  missing.program = d / "no-such-program";
  auto p = Process::Start(missing);
  ASSERT_FALSE(p);
  // A program that cannot be found makes Start fail with "fork/exec", the path and the lower-case
  // system text.
  EXPECT_EQ(p.error().message(), "fork/exec " + d / "no-such-program" + ": no such file or directory");

  auto r = runShell(d, "exit 0", {}, {}, d / "no-such-folder");
  ASSERT_FALSE(r.outcome);
  // A working folder that does not exist is reported with "chdir" and that folder, not as a
  // failure of the program.
  EXPECT_EQ(r.outcome.error().message(), "chdir " + d / "no-such-folder" + ": no such file or directory");
}

// The held script gets its arguments as $1 and onward and exits with 4. A second Wait is refused,
// and once the file is closed Start refuses the spec.
TEST(ProcessStart, HeldScriptRunsThroughItsDescriptorAndWaitsOnce) {
  testutil::TempDir d;
  testutil::WriteFile(d / "run.sh", "#!/bin/sh\nprintf '%s|' \"$@\" > \"$OUT\"\nexit 4\n");
  auto f = OpenFile::Open(d / "run.sh");
  ASSERT_TRUE(f);
  ASSERT_TRUE((*f)->EnsureOwnerExecutable());
  StartSpec spec;
  spec.program = d / "run.sh";
  spec.file = f->get();
  spec.script = true;
  spec.args = {"one", "two words"};
  spec.setEnv = {{"OUT", d / "args.txt"}};
  auto p = Process::Start(spec);
  ASSERT_TRUE(p) << p.error().message();
  Status st = (*p)->Wait();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "exit status 4");
  EXPECT_EQ(testutil::ReadFile(d / "args.txt"), "one|two words|");
  Status again = (*p)->Wait();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "wait: process already waited for");

  (*f)->Close();
  auto closed = Process::Start(spec);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(), "fork/exec " + d / "run.sh" + ": file already closed");
}

TEST(LookPath, EmptyEntriesAreNotTheCurrentFolder) {
  // A program of the name in the current folder, and another in a listed one.
  testutil::TempDir cwd, listed;
  const std::string prog = "orvane-lookpath-probe";
  for (const std::string& dir : {cwd.path(), listed.path()}) {
    testutil::WriteFile(dir + "/" + prog, "#!/bin/sh\n");
    std::filesystem::permissions(dir + "/" + prog, std::filesystem::perms(0755));
  }
  const auto before = std::filesystem::current_path();
  // With the probe program in the working folder, an empty PATH entry taken as "." would find it;
  // every case but the last two must find nothing.
  std::filesystem::current_path(cwd.path());
  struct Case {
    std::string path;
    std::optional<std::string> want;
  } cases[] = {
      {":/bin", std::nullopt},
      {"/bin:", std::nullopt},
      {"/bin::/usr/bin", std::nullopt},
      {"", std::nullopt},
      {":" + listed.path(), listed / prog},
      {"::/bin:" + listed.path() + ":", listed / prog},
  };
  for (const Case& c : cases) {
    testutil::ScopedEnv path("PATH", c.path);
    EXPECT_EQ(LookPath(prog), c.want) << "PATH=" << c.path;
  }
  // A program from the system is still found; a name with a slash is taken as it is.
  {
    testutil::ScopedEnv path("PATH", ":/bin:/usr/bin");
    auto sh = LookPath("sh");
    ASSERT_TRUE(sh);
    EXPECT_TRUE(sh->starts_with("/")) << *sh;
    // A name containing a slash comes back as given, without any search of PATH.
    EXPECT_EQ(LookPath("./" + prog), "./" + prog);
  }
  std::filesystem::current_path(before);
}

// Each case plants a link, a link to nothing, or a FIFO at the output path. The start must still
// succeed and run the script, which writes ran.txt, and it must leave that node and the file
// outside untouched.
TEST(ProcessStart, OutputIsNeverWrittenThroughALinkOrIntoAFifo) {
  testutil::TempDir d, outside;
  testutil::WriteFile(outside / "victim", "keep\n");
  struct Case {
    const char* name;
    std::function<void()> plant;
  } cases[] = {
      {"link to a file", [&] { std::filesystem::create_symlink(outside / "victim", d / "out.txt"); }},
      {"link to a missing file",
       [&] { std::filesystem::create_symlink(outside / "created", d / "out.txt"); }},
      {"FIFO", [&] { ASSERT_EQ(mkfifo((d / "out.txt").c_str(), 0644), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the node the previous case planted; for a link, the link itself is removed.
    std::filesystem::remove(d / "out.txt");
    c.plant();
    StartSpec spec;
    spec.program = "/bin/sh";
    // "sh" becomes $0 and the ran.txt path becomes $1 of the script.
    spec.args = {"-c", "echo captured; echo ran > \"$1\"", "sh", d / "ran.txt"};
    spec.outputPath = d / "out.txt";
    // The start neither follows the link nor waits for a reader of the FIFO:
    // the client runs, its output uncaptured.
    auto p = Process::Start(spec);
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_TRUE((*p)->Wait());
    EXPECT_EQ(testutil::ReadFile(d / "ran.txt"), "ran\n");
    EXPECT_FALSE(std::filesystem::is_regular_file(std::filesystem::symlink_status(d / "out.txt")));
  }
  EXPECT_EQ(testutil::ReadFile(outside / "victim"), "keep\n");
  EXPECT_FALSE(std::filesystem::exists(outside / "created"));
}

}  // namespace
}  // namespace orvane::platform
