// Killing `vesk update` (SIGKILL) at several points of a run: every file is
// its old or its new content, and the next run completes the update.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <thread>

#include "core/sha256.h"
#include "fixture.h"
#include "manifest/cache.h"
#include "settings/settings.h"

namespace orvane::update_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using servicetest::Bytes;
using servicetest::Child;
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

// A file under way: a temporary file, or the partial download of a whole
// file (kept for the next run until the file is complete).
bool hasTemp(const std::string& dir) {
  std::error_code ec;
  for (auto& e : fs::recursive_directory_iterator(dir, ec)) {
    std::string name = e.path().filename().string();
    if (name.starts_with(".patch-") || name.starts_with(".resume-")) return true;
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
  // `vesk update` on game in the background, its output dropped.
  std::unique_ptr<Child> start(const std::string& game) {
    using Stream = servicetest::SpawnOptions::Stream;
    return std::make_unique<Child>(argv(game),
                                   servicetest::SpawnOptions{.env = env(), .out = Stream::kNull, .err = Stream::kNull});
  }
  // start with the transfer of rel held for 20 s after its first `after`
  // bytes; gives the run once ready() holds (nothing when it does not).
  template <class F>
  std::unique_ptr<Child> startHeld(const std::string& game, const std::string& rel, int after, F ready) {
    store_.Faults(store_.FilePath(rel), {{{"kind", "pause"}, {"after", after}, {"ms", 20000}}});
    auto c = start(game);
    if (!c->ok() || !eventually(ready)) return nullptr;
    return c;
  }
  // Held at data/part7.bin once data/part0.bin is in place.
  std::unique_ptr<Child> startHeldAfterPart0(const std::string& game) {
    return startHeld(game, "data/part7.bin", 1000, [&] {
      return Content(game, "data/part0.bin") == version(2)["data/part0.bin"] && hasTemp(game + "/data");
    });
  }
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
  // The paused file's temporary file exists: the transfer is under way.
  auto c = startHeld(game, "data/part3.bin", 200000, [&] { return hasTemp(game + "/data"); });
  ASSERT_TRUE(c);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(c->Kill());
  checkConsistent(game, "mid-file");
  store_.Clear();
  checkCompletes(game, "mid-file");
  // The killed run's temporary file went with the next run.
  EXPECT_FALSE(hasTemp(game));
}

// The next run asks only for what the killed one had not received.
TEST_F(Crash, KilledMidFileIsContinuedByTheNextRun) {
  std::string game = freshGame("resumed");
  const std::string rel = "data/part3.bin";
  auto c = startHeld(game, rel, 200000, [&] { return hasTemp(game + "/data"); });
  ASSERT_TRUE(c);
  // The held transfer's first bytes reach the partial file.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(c->Kill());
  checkConsistent(game, "resumed");
  std::string path = store_.FilePath(rel);
  checkCompletes(game, "resumed");
  auto log = store_.LogWait(path, 1u);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["range"], "bytes=200000-");
  EXPECT_EQ(log[0]["status"], 206);
  EXPECT_EQ(log[0]["bytes"], static_cast<int64_t>(version(2)[rel].size()) - 200000);
  EXPECT_FALSE(hasTemp(game));
}

TEST_F(Crash, KilledAfterSomeFilesFinished) {
  std::string game = freshGame("some-done");
  auto c = startHeldAfterPart0(game);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->Kill());
  checkConsistent(game, "some-done");
  EXPECT_EQ(Content(game, "data/part7.bin"), version(1)["data/part7.bin"]);
  checkCompletes(game, "some-done");
}

TEST_F(Crash, CtrlCCancelsCleanly) {
  std::string game = freshGame("ctrl-c");
  auto c = startHeldAfterPart0(game);
  ASSERT_TRUE(c);
  int st = c->Signal(SIGINT);
  ASSERT_TRUE(WIFEXITED(st)) << st;
  EXPECT_EQ(WEXITSTATUS(st), 1);
  // No temporary file is left; the finished files are in the saved cache.
  std::error_code ec;
  for (auto& e : fs::recursive_directory_iterator(game, ec)) {
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
  }
  auto recs = manifest::LoadCache(game)->Records();
  EXPECT_EQ(recs["data/part0.bin"].sha, Sha256Hex(version(2)["data/part0.bin"]));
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
    auto c = start(game);
    ASSERT_TRUE(c->ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    c->Kill();
    checkConsistent(game, point);
    checkCompletes(game, point);
  }
}

}  // namespace
}  // namespace orvane::update_test
