// Killing `vesk update` (SIGKILL) at several points of a run: every file is
// its old or its new content, and the next run completes the update.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <thread>

#include "core/sha256.h"
#include "fixture.h"
#include "manifest/cache.h"
#include "settings/settings.h"

extern char** environ;

namespace orvane::update_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using servicetest::Bytes;
using testutil::TempDir;

Files version(int v) {
  Files f;
  f["Client.exe"] = Bytes(1500000, 1);
  for (int i = 0; i < 8; i++) f["data/part" + std::to_string(i) + ".bin"] = Bytes(400000 + i * 50000, 10 + i);
  f["data/small.txt"] = "small";
  if (v == 2) {
    f["Client.exe"].replace(700000, 4000, Bytes(4000, 99));  // a delta
    for (int i = 0; i < 8; i++) f["data/part" + std::to_string(i) + ".bin"] = Bytes(450000 + i * 50000, 20 + i);
    f["data/new.bin"] = Bytes(300000, 30);
  }
  return f;
}

class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    std::vector<std::string> envs;
    for (char** e = environ; *e != nullptr; e++) envs.emplace_back(*e);
    envs.insert(envs.end(), env.begin(), env.end());
    std::vector<char*> av, ev;
    for (auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    for (auto& e : envs) ev.push_back(const_cast<char*>(e.c_str()));
    ev.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, av[0], &fa, nullptr, av.data(), ev.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Child() { Kill(); }
  bool ok() const { return pid_ > 0; }
  // SIGINT (Ctrl-C) and wait; gives the wait status.
  int Interrupt() {
    int st = -1;
    kill(pid_, SIGINT);
    waitpid(pid_, &st, 0);
    pid_ = -1;
    return st;
  }
  // SIGKILL and wait; true when it was still running.
  bool Kill() {
    if (pid_ <= 0) return false;
    bool running = waitpid(pid_, nullptr, WNOHANG) == 0;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return running;
  }

 private:
  pid_t pid_ = -1;
};

bool hasTemp(const std::string& dir) {
  std::error_code ec;
  for (auto& e : fs::recursive_directory_iterator(dir, ec)) {
    if (e.path().filename().string().starts_with(".patch-")) return true;
  }
  return false;
}

class Crash : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(store_.ok());
    ASSERT_TRUE(store_.Publish(version(1), 1));
    auto r = vesk(pristine_.path());
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(store_.Publish(version(2), 2));
  }
  std::vector<std::string> env() {
    return {"XDG_CACHE_HOME=" + (home_ / "cache"), "XDG_CONFIG_HOME=" + (home_ / "config"),
            "ORVANE_MANIFEST_URL=" + store_.manifestURL()};
  }
  std::vector<std::string> argv(const std::string& game) {
    return {servicetest::Program("vesk"), "update", "--game-dir", game};
  }
  servicetest::RunResult vesk(const std::string& game) { return servicetest::Run(argv(game), "", env()); }
  // A copy of the version 1 installation.
  std::string freshGame(const std::string& name) {
    std::string dir = work_ / name;
    fs::copy(pristine_.path(), dir, fs::copy_options::recursive);
    return dir;
  }
  // Every file is its version 1 or version 2 content (or absent when new).
  void checkConsistent(const std::string& game, const std::string& point) {
    auto v1 = version(1), v2 = version(2);
    for (auto& [p, c] : v2) {
      std::string now = Content(game, p);
      bool old = v1.contains(p) ? now == v1[p] : now == "<missing>";
      EXPECT_TRUE(old || now == c) << point << ": " << p << " is neither old nor new (" << now.size() << " bytes)";
    }
    auto rec = settings::Load(game);
    ASSERT_TRUE(rec) << point;
    std::string cv = rec->Get("CVERSION").value_or("");
    EXPECT_TRUE(cv == "1" || cv == "2") << point << ": CVERSION " << cv;
  }
  void checkCompletes(const std::string& game, const std::string& point) {
    store_.Clear();
    auto r = vesk(game);
    ASSERT_EQ(r.status, 0) << point << ": " << r.err;
    for (auto& [p, c] : version(2)) EXPECT_EQ(Content(game, p), c) << point << ": " << p;
    EXPECT_EQ(settings::Load(game)->Get("CVERSION").value_or(""), "2") << point;
  }
  template <class F>
  bool eventually(F pred) {
    for (int i = 0; i < 2000 && !pred(); i++) std::this_thread::sleep_for(5ms);
    return pred();
  }

  Store store_;
  TempDir home_, pristine_, work_;
};

TEST_F(Crash, KilledMidFile) {
  std::string game = freshGame("mid-file");
  store_.Faults(store_.FilePath("data/part3.bin"), {{{"kind", "pause"}, {"after", 200000}, {"ms", 20000}}});
  Child c(argv(game), env());
  ASSERT_TRUE(c.ok());
  // The paused file's temporary file exists: the transfer is under way.
  ASSERT_TRUE(eventually([&] { return hasTemp(game + "/data"); }));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(c.Kill());
  checkConsistent(game, "mid-file");
  store_.Clear();
  checkCompletes(game, "mid-file");
}

TEST_F(Crash, KilledAfterSomeFilesFinished) {
  std::string game = freshGame("some-done");
  store_.Faults(store_.FilePath("data/part7.bin"), {{{"kind", "pause"}, {"after", 1000}, {"ms", 20000}}});
  Child c(argv(game), env());
  ASSERT_TRUE(c.ok());
  auto v2 = version(2);
  ASSERT_TRUE(eventually([&] {
    return Content(game, "data/part0.bin") == v2["data/part0.bin"] && hasTemp(game + "/data");
  }));
  EXPECT_TRUE(c.Kill());
  checkConsistent(game, "some-done");
  EXPECT_EQ(Content(game, "data/part7.bin"), version(1)["data/part7.bin"]);
  checkCompletes(game, "some-done");
}

TEST_F(Crash, CtrlCCancelsCleanly) {
  std::string game = freshGame("ctrl-c");
  store_.Faults(store_.FilePath("data/part7.bin"), {{{"kind", "pause"}, {"after", 1000}, {"ms", 20000}}});
  Child c(argv(game), env());
  ASSERT_TRUE(c.ok());
  auto v2 = version(2);
  ASSERT_TRUE(eventually([&] {
    return Content(game, "data/part0.bin") == v2["data/part0.bin"] && hasTemp(game + "/data");
  }));
  int st = c.Interrupt();
  ASSERT_TRUE(WIFEXITED(st)) << st;
  EXPECT_EQ(WEXITSTATUS(st), 1);
  // No temporary file is left; the finished files are in the saved cache.
  std::error_code ec;
  for (auto& e : fs::recursive_directory_iterator(game, ec)) {
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
  }
  auto recs = manifest::LoadCache(game)->Records();
  EXPECT_EQ(recs["data/part0.bin"].sha, Sha256Hex(v2["data/part0.bin"]));
  EXPECT_EQ(settings::Load(game)->Get("CVERSION").value_or(""), "1");
  checkConsistent(game, "ctrl-c");
  checkCompletes(game, "ctrl-c");
}

TEST_F(Crash, KilledAtTimedPoints) {
  // A slow store (every file's first byte waits) stretches the run so that
  // the kills land in its different steps.
  for (int ms : {30, 120, 300, 600, 1000}) {
    std::string point = "after " + std::to_string(ms) + " ms";
    std::string game = freshGame("t" + std::to_string(ms));
    store_.Clear();
    store_.Faults("/store/*", nlohmann::json::array({{{"kind", "delay"}, {"ms", 150}},
                                                     {{"kind", "delay"}, {"ms", 150}},
                                                     {{"kind", "delay"}, {"ms", 150}},
                                                     {{"kind", "delay"}, {"ms", 150}},
                                                     {{"kind", "delay"}, {"ms", 150}},
                                                     {{"kind", "delay"}, {"ms", 150}}}));
    Child c(argv(game), env());
    ASSERT_TRUE(c.ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    c.Kill();
    checkConsistent(game, point);
    checkCompletes(game, point);
  }
}

}  // namespace
}  // namespace orvane::update_test
