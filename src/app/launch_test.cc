/*
 * Tests the client-start path: guardClient's digest check, Launcher::Launch building the command
 * line and starting the client in the game folder, and Launcher::Play and App::Play holding a slot
 * in a Clients registry that is released on failure or when the client exits. It also covers the
 * Wine route for "MZ" clients and finding running clients by image path. The LaunchTest fixture
 * makes a temporary game folder and a Launcher that reads cfg_ and facts_ through lambdas on each
 * start, so a test can change them between launches of the same Launcher. Most tests install small
 * shell scripts as the client; the scripts write their arguments, folder or output to files that
 * the test reads after waiting.
 */
#include "app/launch.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/engine.h"
#include "core/format.h"
#include "core/sha256.h"
#include "platform/process.h"
#include "testutil/testutil.h"

namespace orvane::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testutil::ReadFile;
using testutil::ScopedEnv;
using testutil::TempDir;
using testutil::WriteFile;

// sha256("hello\n")
constexpr const char* kHelloSHA = "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03";

// Hex digest of the whole file content, for comparison with what the launcher measures and
// reports.
std::string sha256File(const std::string& path) { return Sha256Hex(ReadFile(path)); }

// Splits on '\n' without a trailing empty element, so "a\nb\n" gives {"a","b"} and "a\n\nb" gives
// {"a","","b"}; an empty string gives an empty vector.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < s.size()) {
    size_t nl = s.find('\n', start);
    if (nl == std::string::npos) nl = s.size();
    out.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

// An empty expected digest succeeds with File false and Measured empty, because the file is not
// hashed. An upper-case digest still matches, and Measured is reported in lower case. A wrong
// digest fails with ErrClientModified, and a missing file fails with an open error.
TEST(GuardClient, Cases) {
  TempDir d;
  WriteFile(d / "Client.exe", "hello\n");
  auto none = guardClient(d / "Client.exe", "");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->File);
  EXPECT_EQ(none->Measured, "");

  // Upper-case copy of the expected digest, to show that the comparison ignores case.
  std::string upper = kHelloSHA;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto ok = guardClient(d / "Client.exe", upper);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_TRUE(ok->File);
  EXPECT_EQ(ok->Measured, kHelloSHA);

  // Well-formed 64-digit digest that cannot match the file.
  auto bad = guardClient(d / "Client.exe", std::string(64, 'a'));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Is(ErrClientModified));
  EXPECT_EQ(bad.error().message(),
            "the game files were modified after the update check - run Verify & repair before playing");

  // A missing file fails only when a digest is expected, and the error carries ErrNotExist.
  auto missing = guardClient(d / "Nope.exe", kHelloSHA);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + (d / "Nope.exe") + ": no such file or directory");
  EXPECT_TRUE(missing.error().Is(ErrNotExist));
}

// A game folder with a client script that records its arguments, folder and
// environment, and a launcher over a Config the test changes.
class LaunchTest : public ::testing::Test {
 protected:
  // ScopedEnv with nullopt unsets both variables for the test, so the host's values cannot turn on
  // debug capture or pick a Wine program.
  LaunchTest() : debug_("ORVANE_DEBUG", std::nullopt), wine_("ORVANE_WINE", std::nullopt) {
    cfg_.GameDir = dir_.path();
    cfg_.GameServer = "10.0.0.1";
    cfg_.GamePort = 9010;
    cfg_.StoreURL = "https://play.vesk-orvane.example/store";
  }
  // The lambdas capture this and return copies, so changes to cfg_ and facts_ after this call
  // still reach later launches; notes from the launcher collect in notes_.
  Launcher launcher() {
    return Launcher(Launcher::Deps{
        .Config = [this] { return cfg_; },
        .Facts = [this] { return facts_; },
        .API = nullptr,
        .Note = [this](const std::string& s) { notes_.push_back(s); },
    });
  }
  // A "#!" client without execute permission that logs and exits with code.
  void scriptClient(int code = 0) {
    // cwd.txt and args.txt are relative paths, so they land in dir_ only when the launcher starts
    // the client with the game folder as its working directory; output goes to both streams to
    // test capture.
    WriteFile(dir_ / "Client.exe", "#!/bin/sh\npwd > cwd.txt\n"
                                   "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > args.txt\n"
                                   "echo to-stdout; echo to-stderr >&2\nexit " + std::to_string(code) + "\n");
    // Mode 0644 clears every execute bit; the tests expect the launcher to set the owner bit again
    // because the file starts with "#!".
    fs::permissions(dir_ / "Client.exe", fs::perms(0644));
  }

  TempDir dir_;
  ScopedEnv debug_, wine_;
  config::Config cfg_;
  LaunchFacts facts_;
  std::vector<std::string> notes_;
};

// The launch values are {token, authID, store ticket}: the ticket "tick" becomes "?t=tick" on the
// store address, and authID 42 does not appear in the arguments.
TEST_F(LaunchTest, ScriptClientGetsTheCommandLine) {
  scriptClient();
  auto l = launcher();
  auto p = l.Launch({"tok-123", 42, "tick"});
  ASSERT_TRUE(p) << p.error().message();
  ASSERT_TRUE((*p)->Wait());
  EXPECT_EQ(lines(ReadFile(dir_ / "args.txt")),
            (std::vector<std::string>{"-vad_server", "10.0.0.1", "-p", "9010", "-vad_token", "tok-123",
                                      "-vad_store", "https://play.vesk-orvane.example/store?t=tick"}));
  // pwd prints a trailing newline; the folder is compared by its canonical path.
  EXPECT_EQ(ReadFile(dir_ / "cwd.txt"), fs::canonical(dir_.path()).string() + "\n");
  // The owner execute bit was set; no output captured without ORVANE_DEBUG.
  EXPECT_NE(fs::status(dir_ / "Client.exe").permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_FALSE(fs::exists(dir_ / "game-debug.log"));
  // facts_.ClientSHA is empty, so the client is not hashed and no digest is recorded.
  EXPECT_EQ(l.measuredSHA(), "");  // no manifest read: not hashed
  EXPECT_TRUE(notes_.empty());     // no display-scaling flags here
}

// Plain mode passes only "-i server -p port". With ORVANE_DEBUG=1 both output streams are appended
// to game-debug.log after its earlier content, and a nonzero exit becomes the Wait error "exit
// status 3".
TEST_F(LaunchTest, PlainModeEmptyValuesAndDebugCapture) {
  scriptClient(3);
  ScopedEnv debug("ORVANE_DEBUG", "1");
  WriteFile(dir_ / "game-debug.log", "earlier\n");
  cfg_.PlainLaunch = true;
  auto l = launcher();
  auto p = l.Launch({});
  ASSERT_TRUE(p) << p.error().message();
  auto st = (*p)->Wait();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "exit status 3");
  EXPECT_EQ(lines(ReadFile(dir_ / "args.txt")), (std::vector<std::string>{"-i", "10.0.0.1", "-p", "9010"}));
  EXPECT_EQ(ReadFile(dir_ / "game-debug.log"), "earlier\nto-stdout\nto-stderr\n");

  // The same Launcher picks up the new config. Port 0 drops "-p", while the empty token and empty
  // store address are still passed as empty arguments.
  cfg_.PlainLaunch = false;
  cfg_.GamePort = 0;
  cfg_.StoreURL = "";
  auto p2 = l.Launch({});
  ASSERT_TRUE(p2);
  (void)(*p2)->Wait();
  EXPECT_EQ(lines(ReadFile(dir_ / "args.txt")),
            (std::vector<std::string>{"-vad_server", "10.0.0.1", "-vad_token", "", "-vad_store", ""}));
}

// A real native binary with its execute bits removed: it is not a "#!" script, yet the launcher
// still makes it executable, and it hashes it because a digest is expected.
TEST_F(LaunchTest, NativeExecutableIsCheckedAndStarted) {
  fs::copy_file("/bin/true", dir_ / "Game.bin");
  fs::permissions(dir_ / "Game.bin", fs::perms(0644));
  cfg_.ClientExe = "Game.bin";
  facts_.ClientSHA = sha256File(dir_ / "Game.bin");
  auto l = launcher();
  auto p = l.Launch({"t", 1, ""});
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_TRUE((*p)->Wait());
  EXPECT_EQ(l.measuredSHA(), facts_.ClientSHA);
  EXPECT_NE(fs::status(dir_ / "Game.bin").permissions() & fs::perms::owner_exec, fs::perms::none);

  // The digest is taken again at every start: a changed file is refused.
  WriteFile(dir_ / "Game.bin", "#!/bin/sh\nexit 0\n");
  // The changed file no longer matches facts_.ClientSHA, so the earlier successful check is not
  // reused.
  auto again = l.Launch({"t", 1, ""});
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(ErrClientModified));
}

// Each failing Play must release the reserved slot, checked through reg.Busy after every attempt.
TEST_F(LaunchTest, ModifiedAndMissingClients) {
  Clients reg;
  auto l = launcher();
  // Missing executable.
  auto slot = *reg.Reserve("alice", true);
  // The missing client is reported as "game client not found: stat …" and still matches
  // ErrNotExist.
  auto miss = l.Play(slot, {"t", 1, ""});
  ASSERT_FALSE(miss);
  EXPECT_EQ(miss.error().message(),
            "game client not found: stat " + (dir_ / "Client.exe") + ": no such file or directory");
  EXPECT_TRUE(miss.error().Is(ErrNotExist));
  EXPECT_FALSE(reg.Busy());  // the slot was released

  // A client whose digest differs from the manifest's.
  WriteFile(dir_ / "Client.exe", "hello\n");
  // On a digest mismatch measuredSHA stays empty, while a matching file that then fails to start
  // keeps its measured digest.
  facts_.ClientSHA = std::string(64, 'a');
  slot = *reg.Reserve("alice", true);
  auto mod = l.Play(slot, {"t", 1, ""});
  ASSERT_FALSE(mod);
  EXPECT_TRUE(mod.error().Is(ErrClientModified));
  EXPECT_FALSE(reg.Busy());
  EXPECT_EQ(l.measuredSHA(), "");

  // The right digest but not a program: the start error, slot released, and
  // the measured digest kept.
  facts_.ClientSHA = kHelloSHA;
  slot = *reg.Reserve("alice", true);
  // "hello\n" has no ELF, "#!" or "MZ" start, so its execute bit stays off and the start fails
  // with permission denied.
  auto bad = l.Play(slot, {"t", 1, ""});
  ASSERT_FALSE(bad);
  // Neither ELF nor "#!" nor "MZ": left as it is, so not executable.
  EXPECT_EQ(bad.error().message(), "fork/exec " + (dir_ / "Client.exe") + ": permission denied");
  EXPECT_FALSE(reg.Busy());
  EXPECT_EQ(l.measuredSHA(), kHelloSHA);
}

// The engine's check before the first manifest of the process: against the
// cached manifest when there is one.
TEST_F(LaunchTest, EngineChecksAgainstTheCachedManifest) {
  // The script appends to ran.txt in its working folder, which proves it really ran.
  WriteFile(dir_ / "Client.exe", "#!/bin/sh\necho ran >> ran.txt\n");
  const std::string sha = sha256File(dir_ / "Client.exe");
  TempDir cache;
  cfg_.ManifestURL = "https://cdn.vesk-orvane.example/live/manifest.json";
  // Builds a manifest document listing one file with the given path and digest.
  auto manifestWith = [](const std::string& path, const std::string& digest) {
    return R"({"version": 4, "files": [{"path": ")" + path + R"(", "sha256": ")" + digest +
           R"(", "size": 1, "url": "https://cdn.vesk-orvane.example/f"}]})";
  };
  struct Case {
    const char* name;
    std::optional<std::string> cached;  // the cached document; none: no cached file
    std::optional<std::string> read;    // a manifest read in this process
    bool starts;
  };
  // The rows show that path matching ignores case ("client.EXE" refuses), that a cache that does
  // not parse or does not list the client lets the start go ahead unchecked, and that a manifest
  // noted in this process overrides the cache either way.
  const Case cases[] = {
      {"no manifest at all: unchecked", std::nullopt, std::nullopt, true},
      {"cached digest differs", manifestWith("client.EXE", std::string(64, 'b')), std::nullopt, false},
      {"cached digest matches", manifestWith("Client.exe", sha), std::nullopt, true},
      {"cached copy lists no client", manifestWith("data/x.bin", std::string(64, 'b')), std::nullopt, true},
      {"cached copy does not parse", std::string("{\"files\": 3}"), std::nullopt, true},
      {"the manifest read in this process decides", manifestWith("Client.exe", std::string(64, 'b')),
       manifestWith("Client.exe", sha), true},
      {"the manifest read in this process refuses", manifestWith("Client.exe", sha),
       manifestWith("Client.exe", std::string(64, 'c')), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "ran.txt");
    // A fresh App for each row, so a manifest noted in an earlier row cannot carry over.
    auto app = App::New(cfg_);
    app->Manifests.CacheDir = cache.path();
    auto file = app->Manifests.cacheFile();
    ASSERT_TRUE(file);
    // drop clears the cached copy left by the previous row before this row stores its own, or
    // none.
    file->drop();
    if (c.cached) file->store("\"v4\"", *c.cached);
    if (c.read) {
      auto m = manifest::Parse(*c.read);
      ASSERT_TRUE(m);
      app->NoteManifest(*m);
    }
    auto slot = app->ClientRegistry.Reserve("alice", true);
    ASSERT_TRUE(slot);
    // App::Play returns once the client has started; the registry entry goes away only when the
    // exit is noticed.
    auto rc = app->Play(*slot, {"t", 1, ""});
    if (!c.starts) {
      ASSERT_FALSE(rc);
      EXPECT_TRUE(rc.error().Is(ErrClientModified));
      EXPECT_EQ(rc.error().message(),
                "the game files were modified after the update check - run Verify & repair before playing");
      EXPECT_FALSE(app->ClientRegistry.Busy());
      EXPECT_FALSE(fs::exists(dir_ / "ran.txt"));
      continue;
    }
    ASSERT_TRUE(rc) << rc.error().message();
    // Polls for up to 500 × 10 ms = 5 s until the registry is empty.
    for (int i = 0; i < 500 && app->ClientRegistry.Count() > 0; i++) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(app->ClientRegistry.Count(), 0);
    EXPECT_EQ(ReadFile(dir_ / "ran.txt"), "ran\n");
  }
}

TEST_F(LaunchTest, PlayRegistersAndNoticesTheExit) {
  // The client loops until a "stop" file appears, so it is still running while the registration is
  // checked.
  WriteFile(dir_ / "Client.exe", "#!/bin/sh\nwhile [ ! -e stop ]; do sleep 0.05; done\nexit 0\n");
  Clients reg;
  std::mutex mu;
  std::condition_variable cv;
  std::optional<RunningClient> exited;
  // Called after the client exits; exit code 0 must give no error. The mutex and condition
  // variable hand the entry over to the test thread.
  reg.SetOnExit([&](const RunningClient& rc, const std::optional<Error>& err) {
    EXPECT_FALSE(err);
    std::lock_guard lk(mu);
    exited = rc;
    cv.notify_all();
  });
  auto l = launcher();
  // The account name is trimmed, so " Alice " is stored as "Alice".
  auto slot = *reg.Reserve(" Alice ", false);
  auto rc = l.Play(slot, {"tok", 77, ""});
  ASSERT_TRUE(rc) << rc.error().message();
  EXPECT_EQ(rc->Account, "Alice");
  EXPECT_EQ(rc->AuthID, 77);
  EXPECT_GT(rc->PID, 0);
  EXPECT_EQ(reg.Count(), 1);
  WriteFile(dir_ / "stop", "x");
  std::unique_lock lk(mu);
  // Waits up to 10 s; the predicate guards against spurious wake-ups.
  ASSERT_TRUE(cv.wait_for(lk, 10s, [&] { return exited.has_value(); }));
  EXPECT_EQ(exited->ID, rc->ID);
  EXPECT_EQ(reg.Count(), 0);
}

TEST_F(LaunchTest, WindowsClientGoesThroughWine) {
  // The explicit length keeps the bytes after the embedded NUL; the "MZ" start marks a Windows
  // program.
  WriteFile(dir_ / "Client.exe", std::string("MZ\x90\x00rest-of-a-pe-file", 20));
  // The fake Wine writes its arguments and WINEDLLOVERRIDES to files with absolute paths, because
  // its working folder is not relied on.
  WriteFile(dir_ / "wine.sh", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + (dir_ / "wine-args.txt") +
                                  "\"\nprintf '%s' \"$WINEDLLOVERRIDES\" > \"" + (dir_ / "wine-env.txt") + "\"\n");
  fs::permissions(dir_ / "wine.sh", fs::perms(0755));
  // The override string from the launch facts must reach Wine through its environment.
  facts_.WineDLLOverrides = "d3d9=n,b";
  {
    // ORVANE_WINE names the Wine program only inside this block.
    ScopedEnv wine("ORVANE_WINE", dir_ / "wine.sh");
    auto l = launcher();
    auto p = l.Launch({"tok", 1, ""});
    ASSERT_TRUE(p) << p.error().message();
    ASSERT_TRUE((*p)->Wait());
    // Wine gets the client path first and then the normal arguments; the empty ticket leaves the
    // store address unchanged.
    EXPECT_EQ(lines(ReadFile(dir_ / "wine-args.txt")),
              (std::vector<std::string>{dir_ / "Client.exe", "-vad_server", "10.0.0.1", "-p", "9010",
                                        "-vad_token", "tok", "-vad_store",
                                        "https://play.vesk-orvane.example/store"}));
    EXPECT_EQ(ReadFile(dir_ / "wine-env.txt"), "d3d9=n,b");
  }
  // No Wine anywhere.
  TempDir emptyPath;
  // ORVANE_WINE is unset by the fixture and PATH holds only an empty folder, so no Wine can be
  // found and Launch fails with ErrNoWine.
  ScopedEnv path("PATH", emptyPath.path());
  auto l = launcher();
  auto p = l.Launch({"tok", 1, ""});
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().Is(ErrNoWine));
}

// Matching ignores case in the file name and uses only the part after the last backslash
// ("sub\\Client.exe"). The folder is compared in normalised form, so "/./" is ignored, and an
// empty folder matches any folder.
TEST(GameProcessRunning, MatchesNameAndFolder) {
  TempDir game, other;
  fs::copy_file("/bin/sleep", game / "CLIENT.EXE");
  fs::copy_file("/bin/sleep", other / "Client.exe");
  platform::StartSpec a, b;
  a.program = game / "CLIENT.EXE";
  a.args = {"30"};
  b.program = other / "Client.exe";
  b.args = {"30"};
  // Nothing is started yet, so no such process exists.
  EXPECT_FALSE(gameProcessRunning(game.path(), "Client.exe"));
  auto pa = platform::Process::Start(b);
  ASSERT_TRUE(pa) << pa.error().message();
  // Only a client in another folder runs.
  EXPECT_FALSE(gameProcessRunning(game.path(), "Client.exe"));
  EXPECT_TRUE(gameProcessRunning(other.path() + "/./", "sub\\Client.exe"));
  EXPECT_TRUE(gameProcessRunning("", "Client.exe"));  // no folder: any such process
  auto pb = platform::Process::Start(a);
  ASSERT_TRUE(pb);
  EXPECT_TRUE(gameProcessRunning(game.path(), "client.exe"));
  // imagePath gives the canonical path of the process's executable; an unknown pid fails, as
  // checked at the end.
  auto img = imagePath((*pb)->Pid());
  ASSERT_TRUE(img);
  EXPECT_EQ(*img, fs::canonical(game / "CLIENT.EXE").string());
  ASSERT_TRUE(platform::Terminate((*pa)->Pid()));
  ASSERT_TRUE(platform::Terminate((*pb)->Pid()));
  // A client stopped by Terminate reports "signal: terminated" from Wait.
  EXPECT_EQ((*pa)->Wait().error().message(), "signal: terminated");
  (void)(*pb)->Wait();
  EXPECT_FALSE(gameProcessRunning(game.path(), "Client.exe"));
  EXPECT_FALSE(imagePath(999999999));
}

// Here syncDPICompat gives no notes even when a d3d9.dll is present, and setDPILayer succeeds but
// reports that nothing changed.
TEST(SyncDPICompat, NothingToChangeHere) {
  TempDir d;
  std::vector<std::string> notes;
  auto note = [&](const std::string& s) { notes.push_back(s); };
  syncDPICompat(d / "Client.exe", d.path(), note);
  WriteFile(d / "d3d9.dll", "x");
  syncDPICompat(d / "Client.exe", d.path(), note);
  EXPECT_TRUE(notes.empty());
  auto r = setDPILayer(d / "Client.exe", true);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
}

}  // namespace
}  // namespace orvane::app
